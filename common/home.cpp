#include "common/home.h"

#include <mutex>

#include "zm/platform/platform.h"

namespace
{
std::mutex homeLock;
std::string home;
} // namespace

void zmHomeSet(const char *dir)
{
    std::lock_guard<std::mutex> g(homeLock);
    home = dir ? dir : "";
    // "<home>/" and "<home>" name the same folder; keep one form.
    while (home.size() > 1 && (home.back() == '/' || home.back() == '\\'))
        home.pop_back();
}

std::string zmHomeGet()
{
    std::lock_guard<std::mutex> g(homeLock);
    return home;
}

std::string zmHomePath(const std::string &rel)
{
    std::string h = zmHomeGet();
    if (h.empty() || (!rel.empty() && rel[0] == ZM_PATH_SEP))
        return rel;
    if (h.back() == ZM_PATH_SEP)
        return h + rel;
    return h + ZM_PATH_SEP_STR + rel;
}
