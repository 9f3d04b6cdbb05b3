#include "common/statefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "common/files.h"
#include "common/home.h"
#include "common/memory.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{

std::string zmStatePath(const std::string &file)
{
    std::string dir = zmHomePath("state");
    zmPlatMakeDirs(dir);
    return dir + ZM_PATH_SEP_STR + file;
}

const char *zmDueTimeFile(char type)
{
    switch (type) {
    case 'T':
        return "trend.sta";
    case 'F':
        return "profile.sta";
    case 'E':
        return "trendEventLog.sta";
    default:
        return nullptr;
    }
}

// The last time each heartbeat file's caller passed: every thread touches a
// file of its own, and the spreading of calls within one second is kept per
// thread, so that one thread's touch never holds back another's pass.
std::mutex gHeartbeatLock;
std::map<std::string, time_t> gHeartbeatLast;

} // namespace

std::string zmStateStampText(time_t t)
{
    // Fixed English names: other programs read these files whatever the locale.
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tmv;
    if (!localtime_r(&t, &tmv))
        return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %s %02d, %d at %02d:%02d:%02d", days[tmv.tm_wday % 7],
                  months[tmv.tm_mon % 12], tmv.tm_mday, tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min,
                  tmv.tm_sec);
    return buf;
}

int zmStateStamp(const char *name)
{
    if (!name || !*name || std::strpbrk(name, "/\\") || std::strstr(name, ".."))
        return 0;
    std::string text = zmStateStampText(zmPlatNow());
    if (text.empty())
        return 0;
    return zmFileWriteText(zmStatePath(std::string(name) + ".sta").c_str(), text.c_str(), 0);
}

int zmDueTimeWrite(time_t due, char type)
{
    const char *file = zmDueTimeFile(type);
    if (!file)
        return 0;
    // Written whole: a shorter number must not leave digits of the last one.
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(due));
    return zmFileWriteText(zmStatePath(file).c_str(), text, 0);
}

time_t zmDueTimeRead(char type)
{
    const char *file = zmDueTimeFile(type);
    if (!file)
        return 0;
    char buf[64];
    if (!zmFileReadInto(zmStatePath(file).c_str(), buf, sizeof buf))
        return 0;
    return static_cast<time_t>(std::strtoll(buf, nullptr, 10));
}

int zmHeartbeatFileTouch(time_t *next, const char *path)
{
    if (!next || !path || !*path)
        return 0;
    std::string full = zmHomePath(path);
    time_t last;
    {
        std::lock_guard<std::mutex> lock(gHeartbeatLock);
        last = gHeartbeatLast[full];
    }
    time_t now = zmTimeAfter(last);
    int touched = 0;
    if (now >= *next || *next == -1 || now <= last) {
        zmCheckHeapAndAbort("Before Update Heartbeat");
        char dir[4096];
        if (zmPathGetDir(full.c_str(), dir, sizeof dir) && *dir)
            zmPlatMakeDirs(dir);
        touched = zmFileWriteText(full.c_str(), "touched", 0);
        zmCheckHeapAndAbort("After Update Heartbeat");
        *next = now + 60;
    }
    std::lock_guard<std::mutex> lock(gHeartbeatLock);
    gHeartbeatLast[full] = now;
    return touched;
}

void zmHeartbeatReset()
{
    std::lock_guard<std::mutex> lock(gHeartbeatLock);
    gHeartbeatLast.clear();
}
