#include "managers/agentmanager/agenthome.h"

#include <dirent.h>

std::string zmFindAgentHome(const ZmRegistryForm &registry)
{
    for (const char *set : {"CurrentControlSet", "ControlSet001", "ControlSet002"}) {
        std::string home = registry.zmRegistryGet(
            ZM_ROOT_LOCAL_MACHINE, std::string("SYSTEM\\") + set + "\\Services\\" ZM_AGENT_SERVICE,
            "home_dir");
        if (home != ZM_REG_ERROR)
            return home;
    }
    return "";
}

bool zmAgentExePresent(const std::string &home)
{
    // The name must read exactly so: the listing is compared, not a lookup.
    DIR *dir = opendir(home.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent *e = readdir(dir)) {
        if (std::string(e->d_name) == ZM_AGENT_EXE && e->d_type != DT_DIR) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string zmReadAgentType(const ZmRegistryForm &registry)
{
    std::string type = registry.zmRegistryGet(
        ZM_ROOT_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" ZM_AGENT_SERVICE, "agent_type");
    return type.empty() || type == ZM_REG_ERROR ? "StandardServer" : type;
}

std::string zmAgentManagerTitle(const std::string &agentType)
{
    return ZM_AGENT_MANAGER_TITLE " (" + agentType + ") - v" ZM_AGENT_MANAGER_VERSION;
}

std::string zmAgentPath(const std::string &home, const char *name)
{
    return home + ZM_PATH_SEP_STR + name;
}
