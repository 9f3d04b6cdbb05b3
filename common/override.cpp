#include "common/override.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/strings.h"
#include "zm/platform/platform.h"

namespace
{

std::string overridePath(const char *name, bool txt)
{
    return zmHomePath(std::string("override" ZM_PATH_SEP_STR) + name + (txt ? ".txt" : ""));
}

// The file that makes the override exist: the ".txt" form first.
bool findOverride(const char *name, std::string *path)
{
    if (!zmOverrideNameValid(name))
        return false;
    for (bool txt : {true, false}) {
        std::string p = overridePath(name, txt);
        if (zmPathExists(p.c_str())) {
            *path = p;
            return true;
        }
    }
    return false;
}

int writeEmpty(const std::string &path)
{
    zmPlatMakeDirs(zmHomePath("override"));
    return zmFileWriteText(path.c_str(), "", 0);
}

// The value of `name` read as a number and kept within [low, high]; a value
// below 1 or no value at all gives the default. Logs when the result differs
// from what *cap held before.
int clampedOverride(const char *name, int *cap, int byDefault, int low, int high, const char *logFormat)
{
    int local = 0;
    if (!cap)
        cap = &local;
    int before = *cap;
    int n = 0;
    int result = byDefault;
    if (zmOverrideReadInt(name, &n) && n >= 1)
        result = n < low ? low : n > high ? high : n;
    *cap = result;
    if (result != before)
        zmDebugLog(&zmDbgAgent, logFormat, result);
    return result;
}

// The number of a non-empty value, with negative numbers raised to `floor`.
int flooredOverride(const char *name, int *value, int floor)
{
    int n = 0;
    if (!value || !zmOverrideReadInt(name, &n))
        return 0;
    *value = n < 0 ? floor : n;
    return 1;
}

} // namespace

// Names come from configurations and servers too ("ext-%s-%s"): one that
// holds a separator or is a dot name would reach outside the override folder.
bool zmOverrideNameValid(const char *name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return !std::strpbrk(name, "/\\");
}

int zmOverrideExists(const char *name, int del)
{
    std::string path;
    if (!findOverride(name, &path))
        return 0;
    if (del)
        zmFileDelete(path.c_str());
    return 1;
}

int zmOverrideRead(const char *name, char *out, std::string *why)
{
    if (!out)
        return 0;
    out[0] = '\0';
    std::string path;
    if (!findOverride(name, &path))
        return 0;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 1; // exists, but its value cannot be read: ""
    // One byte more than the value holds, to see a line that does not fit.
    std::string line;
    for (int c; line.size() < ZM_OVERRIDE_LEN && (c = std::fgetc(f)) != EOF && c != '\n';)
        line += static_cast<char>(c);
    std::fclose(f);
    line.resize(std::strcspn(line.c_str(), "\r"));
    if (line.size() >= ZM_OVERRIDE_LEN) {
        // Cut, the value would be another one: a URL, a name, an id.
        std::string text = std::string("the first line of override '") + name + "' is longer than " +
                           std::to_string(ZM_OVERRIDE_LEN - 1) + " characters";
        if (why)
            *why = text;
        else
            zmDebugLog(&zmDbgAgent, "zmOverrideRead(): The value is not taken: %s.\n", text.c_str());
        return 1;
    }
    std::memcpy(out, line.c_str(), line.size() + 1);
    return 1;
}

int zmOverrideReadInt(const char *name, int *value)
{
    char text[ZM_OVERRIDE_LEN];
    if (!zmOverrideRead(name, text) || !text[0])
        return 0;
    int n = 0;
    if (std::sscanf(text, "%d", &n) != 1)
        n = 0;
    if (value)
        *value = n;
    return 1;
}

int zmOverrideSet(const char *name, int on)
{
    if (!zmOverrideNameValid(name))
        return 0;
    std::string path = overridePath(name, true);
    return on ? writeEmpty(path) : zmFileDelete(path.c_str());
}

int zmOverrideCreate(const char *name)
{
    if (!zmOverrideNameValid(name))
        return 0;
    return writeEmpty(overridePath(name, false));
}

int zmOverrideAdvLog()
{
    return zmOverrideExists("advlog", 0);
}
int zmOverrideMemChk()
{
    return zmOverrideExists("memchk", 0);
}
int zmOverrideMutexChk()
{
    return zmOverrideExists("mutexchk", 0);
}
int zmOverrideSendCfgChk()
{
    return zmOverrideExists("sendcfgchk", 1);
}
int zmOverrideSendMeta()
{
    return zmOverrideExists("sendmeta", 1);
}
int zmOverrideSendTrend()
{
    return zmOverrideExists("sendtrend", 1);
}
int zmOverrideSendProfile()
{
    return zmOverrideExists("sendprofile", 1);
}

int zmOverrideMaxDps(int *cap)
{
    return clampedOverride("maxdps", cap, 100, 20, 200,
                           "zmOverrideMaxDps(): Max Store and Forward DPs : %d\n");
}

int zmOverrideUpdateSize(int *kb)
{
    return clampedOverride("maxupdatekb", kb, 10000, 5000, 20000,
                           "zmOverrideUpdateSize(): Max Updater Size: %d KB\n");
}

int zmOverrideIpAddress(char *out, size_t size)
{
    char text[ZM_OVERRIDE_LEN];
    if (!out || !zmOverrideRead("ipaddress", text) || !text[0])
        return 0;
    if (std::strlen(text) >= size) {
        zmDebugLog(&zmDbgAgent,
                   "zmOverrideIpAddress(): The value is not taken: longer than %zu characters.\n", size - 1);
        return 0;
    }
    zmStrCopyN(out, text, size);
    return 1;
}

int zmOverrideRebootDelay(int *seconds)
{
    return flooredOverride("rebootdelay", seconds, 0);
}

int zmOverrideUrlThreads(int *value)
{
    if (!flooredOverride("urlthreads", value, 1))
        return 0;
    zmDebugLog(&zmDbgAgent, "zmOverrideUrlThreads(): Overriding number of URL threads to %d.\n", *value);
    return 1;
}

int zmOverrideEventLogTrend(int *value)
{
    if (!flooredOverride("eventLogTrend", value, 1))
        return 0;
    zmDebugLog(&zmDbgAgent, "zmOverrideEventLogTrend(): Overriding number of EventLog Trend to %d.\n",
               *value);
    return 1;
}
