#include "managers/gatewaymanager/gwhome.h"

std::string zmFindGatewayHome(const ZmRegistryForm &registry)
{
    for (const char *set : {"CurrentControlSet", "ControlSet001", "ControlSet002"}) {
        std::string home = registry.zmRegistryGet(
            ZM_ROOT_LOCAL_MACHINE, std::string("SYSTEM\\") + set + "\\Services\\" ZM_GWUP_SERVICE,
            "home_dir");
        if (home == ZM_REG_ERROR)
            continue;
        while (home.size() > 1 && (home.back() == '/' || home.back() == '\\'))
            home.pop_back();
        return home;
    }
    return "";
}

std::string zmGwPath(const std::string &home, const char *name)
{
    return home + ZM_PATH_SEP_STR + name;
}
