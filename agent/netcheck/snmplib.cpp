#include "agent/netcheck/snmplib.h"

#include "zm/platform/dynlib.h"

#ifndef ZM_NETSNMP_SONAME
#define ZM_NETSNMP_SONAME "libnetsnmp.so"
#endif

namespace
{
void fill(zmSnmpLibApi *api, const ZmDynLibFind &find)
{
#define ZM_SNMP_LIB_FIND(name) api->name = reinterpret_cast<decltype(api->name)>(find(#name));
    ZM_SNMP_LIB_FUNCTIONS(ZM_SNMP_LIB_FIND)
    ZM_SNMP_LIB_OIDS(ZM_SNMP_LIB_FIND)
#undef ZM_SNMP_LIB_FIND
}

// The library's sessions and settings are process-wide: it stays loaded.
ZmDynLib<zmSnmpLibApi> &lib()
{
    static ZmDynLib<zmSnmpLibApi> l("The SNMP library", ZM_NETSNMP_SONAME, fill);
    return l;
}
} // namespace

bool zmSnmpLibLoad(const char *file, zmSnmpLibApi *api, std::string *err)
{
    return lib().load(file, api, err);
}

const zmSnmpLibApi *zmSnmpLib()
{
    return lib().get();
}

const std::string &zmSnmpLibError()
{
    return lib().error();
}

void zmSnmpLibHide(bool hidden)
{
    lib().hide(hidden);
}
