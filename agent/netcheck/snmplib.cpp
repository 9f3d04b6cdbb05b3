#include "agent/netcheck/snmplib.h"

#include "zm/platform/dynlib.h"

#ifndef ZM_NETSNMP_SONAME
#define ZM_NETSNMP_SONAME "libnetsnmp.so"
#endif

namespace
{
ZmDynLib<zmSnmpLibApi> &lib()
{
    static ZmDynLib<zmSnmpLibApi> l(ZM_NETSNMP_SONAME, zmSnmpLibLoad);
    return l;
}
} // namespace

bool zmSnmpLibLoad(const char *file, zmSnmpLibApi *api, std::string *err)
{
    // The library's sessions and settings are process-wide: it stays loaded.
    zmSnmpLibApi got;
    auto fill = [&](const ZmDynLibFind &find) {
#define ZM_SNMP_LIB_FIND(name) got.name = reinterpret_cast<decltype(got.name)>(find(#name));
        ZM_SNMP_LIB_FUNCTIONS(ZM_SNMP_LIB_FIND)
        ZM_SNMP_LIB_OIDS(ZM_SNMP_LIB_FIND)
#undef ZM_SNMP_LIB_FIND
    };
    if (!zmDynLibLoad("The SNMP library", file, fill, err))
        return false;
    *api = got;
    return true;
}

const zmSnmpLibApi *zmSnmpLib()
{
    return lib().get();
}

const std::string &zmSnmpLibError()
{
    return lib().error();
}
