#include "common/levellog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/override.h"

namespace
{
std::atomic<int> g_level{0};
} // namespace

void zmLog(zmDebugRec **rec, int level, const char *format, ...)
{
    // Formatting costs more than the checks: skip it for a line that is not written.
    if (level > g_level.load() || !rec || !*rec || !format || (*rec)->fd < 0)
        return;
    va_list ap, copy;
    va_start(ap, format);
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, ap);
        text.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    if (!text.empty())
        zmDebugWrite(rec, text.data(), text.size(), ZM_LOG_ROTATE_AFTER, "zmLog");
}

void zmLogSetLevel(int level)
{
    g_level = level;
}

int zmLogGetLevel()
{
    return g_level.load();
}

int zmLogLevelFromOverride()
{
    char value[ZM_OVERRIDE_LEN];
    if (!zmOverrideRead("loglevel", value))
        return 0;
    char *end = nullptr;
    long n = std::strtol(value, &end, 10);
    if (end == value || n < 0 || n > 1000000)
        return 0;
    return static_cast<int>(n);
}
