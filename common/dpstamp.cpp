#include "common/dpstamp.h"

#include <cstdlib>
#include <ctime>

std::string zmStampNextSecond(const std::string &stamp)
{
    if (stamp.size() < 14)
        return stamp;
    auto num = [&](size_t pos, size_t n) { return std::atoi(stamp.substr(pos, n).c_str()); };
    struct tm tmv = {};
    tmv.tm_year = num(0, 4) - 1900;
    tmv.tm_mon = num(4, 2) - 1;
    tmv.tm_mday = num(6, 2);
    tmv.tm_hour = num(8, 2);
    tmv.tm_min = num(10, 2);
    tmv.tm_sec = num(12, 2) + 1;
    time_t flat = timegm(&tmv);
    struct tm out;
    char buf[32];
    if (flat == static_cast<time_t>(-1) || !gmtime_r(&flat, &out) ||
        std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &out) != 14)
        return stamp;
    return buf;
}
