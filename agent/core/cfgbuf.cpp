#include "agent/core/cfgbuf.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/strings.h"

namespace
{
zmMutex g_cfgMutex;
std::optional<std::string> g_text;
uint32_t g_crc = 0;
std::atomic<bool> g_running{false};

// Splits on a one-character delimiter that the escape character before it
// cancels; a trailing delimiter gives no empty last piece.
std::vector<std::string> splitEscaped(const std::string &text, const char *delim)
{
    std::vector<std::string> out;
    zmStringArray arr = nullptr;
    int count = 0;
    char err[ZM_ERR_LEN];
    if (!zmTokenizeString(text.c_str(), delim, '+', &arr, &count, err))
        return out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(arr[i]);
    zmStringArrayFree(arr);
    return out;
}

bool emptyValue(const char *value)
{
    return !value || !*value;
}
} // namespace

void zmCfgBufInit()
{
    zmMutexInit(&g_cfgMutex, "cfg");
    g_text.reset();
    g_crc = 0;
}

void zmCfgBufSetRunning(bool on)
{
    g_running = on;
}

void zmCfgBufUpdate(const char *text)
{
    zmMutexLock(&g_cfgMutex, "zmCfgBufUpdate");
    bool running = g_running;
    if (running) {
        zmDebugLog(&zmDbgAgent, "WE RECEIVED A NEW CONFIGURATION...\n");
        zmDebugLog(&zmDbgCollection, "WE RECEIVED A NEW CONFIGURATION...\n");
    }
    if (text)
        g_text = std::string(text);
    else
        g_text.reset();
    g_crc = text ? zmStringCrc32(text) : 0;
    if (running) {
        zmDebugLog(&zmDbgAgent, "New Config Chksum: %lu\n", (unsigned long)g_crc);
        zmDebugLog(&zmDbgCollection, "New Config Chksum: %lu\n", (unsigned long)g_crc);
    }
    zmMutexUnlock(&g_cfgMutex, "zmCfgBufUpdate");
}

int zmCfgBufGet(std::optional<std::string> *text, uint32_t *lastCrc)
{
    zmMutexLock(&g_cfgMutex, "zmCfgBufGet");
    int changed = g_crc != *lastCrc;
    if (changed) {
        *text = g_text;
        *lastCrc = g_crc;
    }
    zmMutexUnlock(&g_cfgMutex, "zmCfgBufGet");
    return changed;
}

uint32_t zmCfgBufCrc()
{
    zmMutexLock(&g_cfgMutex, "zmCfgBufGet");
    uint32_t crc = g_crc;
    zmMutexUnlock(&g_cfgMutex, "zmCfgBufGet");
    return crc;
}

int zmCfgLoad(const char *name)
{
    std::string text;
    int ok = zmGetConfiguration(name, &text, 1, 1);
    zmCfgBufUpdate(ok ? text.c_str() : nullptr);
    return ok;
}

int zmGetConfiguration(const char *name, std::string *text, int relative, int log)
{
    std::string path = relative ? zmHomePath(name) : std::string(name);
    char err[ZM_ERR_LEN] = "";
    char *buf = zmFileReadAlloc(path.c_str(), err);
    if (!buf) {
        if (log)
            zmDebugLog(&zmDbgAgent, "zmGetConfiguration(): Failed to get file '%s'. %s\n", path.c_str(), err);
        text->clear();
        return 0;
    }
    *text = buf;
    zmFreeMemory(buf);
    return 1;
}

std::string zmGetCwd()
{
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20))
            return "";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::vector<std::string> zmCfgSplitLines(const std::string &text)
{
    return splitEscaped(text, "\n");
}
std::vector<std::string> zmCfgSplitFields(const std::string &value)
{
    return splitEscaped(value, "\t");
}

void zmCfgForEachSetting(const std::string &text, const std::function<void(const std::string &line)> &fn)
{
    for (const std::string &line : zmCfgSplitLines(text)) {
        if (line == ZM_CFG_EXT_SEPARATOR || line == ZM_CFG_PATCH_SEPARATOR)
            break;
        if (line.size() <= 3 || line[2] != ':' || line.rfind("//", 0) == 0 || line[0] == '#')
            continue;
        fn(line);
    }
}

int zmCfgToInt(const char *value)
{
    if (emptyValue(value))
        return -1;
    long v = std::strtol(value, nullptr, 10);
    return int(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

long zmCfgToLong(const char *value)
{
    if (emptyValue(value))
        return -1;
    return std::strtol(value, nullptr, 10);
}

float zmCfgToFloat(const char *value)
{
    if (emptyValue(value))
        return -1;
    return std::strtof(value, nullptr);
}

int zmCfgToBool(const char *value)
{
    if (emptyValue(value))
        return 0;
    return std::strcmp(value, "1") == 0 || strcasecmp(value, "true") == 0;
}

void zmCfgTrendOverrideParse(const char *value, int *enabled, int *seconds)
{
    if (emptyValue(value))
        return;
    std::vector<std::string> f = zmCfgSplitFields(value);
    if (f.size() != 2)
        return;
    if (!f[0].empty() && f[0][0] == '1')
        *enabled = 1;
    *seconds = zmCfgToInt(f[1].c_str());
    if (*seconds <= 0)
        *enabled = 0;
}
