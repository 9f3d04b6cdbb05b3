#include "updaters/core/apimeta.h"

#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/home.h"
#include "zm/platform/platform.h"

namespace
{

bool empty(const char *text)
{
    return !text || !*text;
}

bool oneLine(const char *text)
{
    return !std::strpbrk(text, "\r\n");
}

// A name from the program itself, still kept inside the api folder.
bool plainName(const char *name)
{
    return !empty(name) && !std::strpbrk(name, "/\\") && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

} // namespace

std::string zmApiMetaPath(const std::string &home, const char *name)
{
    std::string path = home;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += ZM_PATH_SEP_STR;
    return path + "api" ZM_PATH_SEP_STR + (name ? name : "") + ".mi";
}

int zmApiMetaWriteFile(const char *path, const char *column, const char *value)
{
    if (empty(path) || empty(column) || empty(value) || !oneLine(column) || !oneLine(value))
        return 0;
    std::string text = std::string("col=") + column + "\nval=" + value + "\n";
    return zmFileWriteText(path, text.c_str(), 0);
}

int zmApiMetaWrite(const char *column, const char *value, const char *name)
{
    if (!plainName(name))
        return 0;
    return zmApiMetaWriteFile(zmApiMetaPath(zmHomeGet(), name).c_str(), column, value);
}

int zmApiMetaInternalAlert(const std::string &home, const char *component, int64_t kb, int limitKb)
{
    char value[256];
    std::snprintf(value, sizeof value, "Restarting %s due to potential memory leak (%d > %d kb)",
                  component ? component : "", static_cast<int>(kb), limitKb);
    return zmApiMetaWriteFile(zmApiMetaPath(home, ZM_META_ALERT_NAME).c_str(), ZM_META_ALERT_COLUMN, value);
}

int zmApiMetaUpdaterVersion(const char *version)
{
    return zmApiMetaWrite(ZM_META_VERSION_COLUMN, version, ZM_META_VERSION_NAME);
}

int zmApiMetaUpdated(int inSync)
{
    return zmApiMetaWrite(ZM_META_UPDATED_COLUMN, inSync ? "1" : "0", ZM_META_UPDATED_NAME);
}
