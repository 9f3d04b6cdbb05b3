#include "agent/netcheck/snmplib.h"

#include <dlfcn.h>
#include <mutex>

#ifndef ZM_NETSNMP_SONAME
#define ZM_NETSNMP_SONAME "libnetsnmp.so"
#endif

namespace
{
std::once_flag g_loadOnce;
zmSnmpLibApi g_api;
bool g_loaded = false;
std::string g_error;
} // namespace

bool zmSnmpLibLoad(const char *file, zmSnmpLibApi *api, std::string *err)
{
    void *lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        *err =
            std::string("The SNMP library ") + file + " cannot be loaded: " + (why ? why : "unknown error");
        return false;
    }
    zmSnmpLibApi got;
    std::string missing;
    auto find = [&](const char *name) {
        void *p = dlsym(lib, name);
        if (!p)
            missing += std::string(missing.empty() ? "" : ", ") + name;
        return p;
    };
#define ZM_SNMP_LIB_FIND(name) got.name = reinterpret_cast<decltype(got.name)>(find(#name));
    ZM_SNMP_LIB_FUNCTIONS(ZM_SNMP_LIB_FIND)
    ZM_SNMP_LIB_OIDS(ZM_SNMP_LIB_FIND)
#undef ZM_SNMP_LIB_FIND
    if (!missing.empty()) {
        dlclose(lib);
        *err = std::string("The SNMP library ") + file + " lacks " + missing;
        return false;
    }
    // The library stays loaded for the life of the process: its sessions
    // and settings are process-wide.
    *api = got;
    return true;
}

const zmSnmpLibApi *zmSnmpLib()
{
    std::call_once(g_loadOnce, [] { g_loaded = zmSnmpLibLoad(ZM_NETSNMP_SONAME, &g_api, &g_error); });
    return g_loaded ? &g_api : nullptr;
}

const std::string &zmSnmpLibError()
{
    return g_error;
}
