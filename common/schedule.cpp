#include "common/schedule.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"

namespace
{

// A decimal number as the schedule texts have always been read: leading
// blanks and a sign allowed, anything else ends it, no digits read as 0.
// Out-of-range values saturate instead of overflowing.
int zmSchedNumber(std::string_view s)
{
    std::string copy(s);
    long v = std::strtol(copy.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// Sets flags[low..high] from one field: "*...", or a comma list of numbers
// and ranges a-b. A range sets what lies within the limits (it is clipped),
// so no value of the text can reach outside the array.
void zmSchedParseField(std::string_view field, int *flags, int low, int high)
{
    if (field.empty())
        return;
    if (field[0] == '*') {
        for (int i = low; i <= high; i++)
            flags[i] = 1;
        return;
    }
    size_t start = 0;
    while (start < field.size()) {
        size_t comma = field.find(',', start);
        std::string_view item =
            field.substr(start, comma == std::string_view::npos ? field.npos : comma - start);
        size_t dash = item.find('-');
        if (dash != std::string_view::npos && dash + 1 < item.size()) {
            int a = zmSchedNumber(item.substr(0, dash));
            int b = zmSchedNumber(item.substr(dash + 1));
            if (a < b)
                for (int i = std::max(a, low); i <= std::min(b, high); i++)
                    flags[i] = 1;
        } else {
            int n = zmSchedNumber(item);
            if (n >= low && n <= high)
                flags[n] = 1;
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
}

void zmSchedClearFlags(zmSchedule *s)
{
    std::memset(s->minute, 0, sizeof s->minute);
    std::memset(s->hour, 0, sizeof s->hour);
    std::memset(s->dayOfMonth, 0, sizeof s->dayOfMonth);
    std::memset(s->month, 0, sizeof s->month);
    std::memset(s->dayOfWeek, 0, sizeof s->dayOfWeek);
}

} // namespace

void zmSchedInit(zmSchedule *sched)
{
    zmSchedClearFlags(sched);
    sched->lastDueKey.clear();
    sched->text.clear();
}

int zmSchedParse(const char *text, zmSchedule *sched)
{
    if (!text)
        text = "";
    if (sched->text == text)
        return 1;
    zmStringArray fields = nullptr;
    int count = 0;
    char err[ZM_ERR_LEN];
    if (!zmTokenizeString(text, " ", 0, &fields, &count, err) || count < 5) {
        zmStringArrayFree(fields);
        zmDebugLog(&zmDbgAgent, "zmSchedParse(): Invalid schedule string: '%s'.\n", text);
        return 0;
    }
    zmSchedClearFlags(sched);
    zmSchedParseField(fields[0], sched->minute, 0, 59);
    zmSchedParseField(fields[1], sched->hour, 0, 23);
    zmSchedParseField(fields[2], sched->dayOfMonth, 1, 31);
    zmSchedParseField(fields[3], sched->month, 0, 11);
    zmSchedParseField(fields[4], sched->dayOfWeek, 0, 6);
    zmStringArrayFree(fields);
    sched->text = text;
    return 1;
}

int zmSchedTimeSplit(time_t t, zmSchedTime *out)
{
    struct tm tmv;
    if (!localtime_r(&t, &tmv))
        return 0;
    out->second = tmv.tm_sec;
    out->minute = tmv.tm_min;
    out->hour = tmv.tm_hour;
    out->dayOfMonth = tmv.tm_mday;
    out->month = tmv.tm_mon;
    out->dayOfWeek = tmv.tm_wday;
    return 1;
}

int zmSchedIsDue(int second, int minute, int hour, int dayOfMonth, int month, int dayOfWeek,
                 zmSchedule *sched)
{
    (void)second;
    auto in = [](int v, int low, int high) { return v >= low && v <= high; };
    if (!in(minute, 0, 59) || !in(hour, 0, 23) || !in(dayOfMonth, 1, 31) || !in(month, 0, 11) ||
        !in(dayOfWeek, 0, 6))
        return 0;
    if (!sched->minute[minute] || !sched->hour[hour] || !sched->dayOfMonth[dayOfMonth] ||
        !sched->month[month] || !sched->dayOfWeek[dayOfWeek])
        return 0;
    std::string key = std::to_string(minute) + " " + std::to_string(hour) + " " + std::to_string(dayOfMonth) +
                      " " + std::to_string(month) + " " + std::to_string(dayOfWeek);
    if (key == sched->lastDueKey)
        return 0;
    sched->lastDueKey = key;
    return 1;
}
