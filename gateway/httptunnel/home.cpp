#include "gateway/httptunnel/home.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/logger.h"
#include "zm/platform/registry.h"

namespace
{
constexpr char kModule[] = "tunnelclient";
constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6D1C0B5E-94A2-4F3B-8C7E-2A95D04E17B3}";

struct Key {
    ZmHkey h = nullptr;
    ~Key()
    {
        if (h)
            zmRegCloseKey(h);
    }
};

bool setText(ZmHkey key, const char *name, const std::string &text)
{
    return zmRegSetValueEx(key, name, ZM_REG_SZ, reinterpret_cast<const uint8_t *>(text.c_str()),
                           static_cast<ZmDword>(text.size() + 1)) == ZM_ERROR_SUCCESS;
}
} // namespace

void getBaseDir(std::string *home)
{
    Key key;
    if (zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, ZM_GW_KEY, ZM_KEY_ALL_ACCESS, &key.h, nullptr) !=
        ZM_ERROR_SUCCESS) {
        std::printf("Could not create the registry key.");
        return;
    }
    ZmDword type = 0, size = 0;
    ZmLong rc = zmRegQueryValueEx(key.h, "pwd", &type, nullptr, &size);
    if (rc != ZM_ERROR_SUCCESS) {
        std::printf("Could not find the registry key for length. Error:%d\n", static_cast<int>(rc));
        return;
    }
    std::vector<uint8_t> data(size + 1, 0);
    rc = zmRegQueryValueEx(key.h, "pwd", &type, data.data(), &size);
    std::string text(reinterpret_cast<const char *>(data.data()));
    if (rc == ZM_ERROR_SUCCESS && text.size() > ZM_GW_HOME_MAX)
        rc = ZM_ERROR_MORE_DATA;
    if (rc != ZM_ERROR_SUCCESS || (type != ZM_REG_SZ && type != ZM_REG_EXPAND_SZ)) {
        std::printf("Could not find the registry key for path. Error:%d\n",
                    rc != ZM_ERROR_SUCCESS ? static_cast<int>(rc) : static_cast<int>(ZM_ERROR_INVALID_DATA));
        return;
    }
    *home = text;
}

void storeWorkingDir()
{
    char cwd[ZM_GW_HOME_MAX + 1];
    Key key;
    if (zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, ZM_GW_KEY, ZM_KEY_ALL_ACCESS, &key.h, nullptr) !=
        ZM_ERROR_SUCCESS) {
        std::printf("Could not create the registry key.");
        return;
    }
    if (!getcwd(cwd, sizeof cwd) || !setText(key.h, "pwd", cwd))
        std::printf("Could not set working dir in registry.");
}

void setDisplayVersion(const std::string &version)
{
    Key key;
    if (zmRegCreateKeyEx(ZM_HKEY_LOCAL_MACHINE, kUninstallKey, ZM_KEY_ALL_ACCESS, &key.h, nullptr) !=
        ZM_ERROR_SUCCESS) {
        ZM_GWLOG(kModule, "Could not create the registry key for version.");
        return;
    }
    if (!setText(key.h, "DisplayVersion", version))
        ZM_GWLOG(kModule, "Could not set version in registry.");
}

unsigned gatewayMaxConnections(std::string *note)
{
    note->clear();
    ZmRegValue v;
    if (zmRegGet(ZM_GW_SETTINGS_KEY, "GatewayMaxConnections", &v) != ZM_ERROR_SUCCESS)
        return ZM_GW_MAX_CONNECTIONS_DEFAULT;
    ZmDword n = 0;
    if (v.type == ZM_REG_DWORD && v.data.size() == sizeof n)
        std::memcpy(&n, v.data.data(), sizeof n);
    if (n == 0) {
        *note = "GatewayMaxConnections under HKLM\\SOFTWARE\\Brightfold\\Zemra is not a number above 0; " +
                std::to_string(ZM_GW_MAX_CONNECTIONS_DEFAULT) + " connections are served at once.";
        return ZM_GW_MAX_CONNECTIONS_DEFAULT;
    }
    return n;
}
