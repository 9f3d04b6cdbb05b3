// The SNMP library, loaded when the first SNMP session is made (dynlib.h):
// most agents never ask a device anything, and the library with what it
// pulls in would otherwise be mapped, and partly resident, in every agent.
//   zmSnmpLibApi     the library's functions and protocol OIDs the client uses
//   zmSnmpLibLoad    one loading of a library file into a table
//   zmSnmpLib        the process's table, loaded on the first call; null when
//                    the library cannot be loaded, and then
//   zmSnmpLibError   says why
//   zmSnmpLibHide    tests: the process as one without the library
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>

#define ZM_SNMP_LIB_FUNCTIONS(X)                                                                             \
    X(generate_Ku)                                                                                           \
    X(init_snmp)                                                                                             \
    X(netsnmp_config_remember)                                                                               \
    X(netsnmp_ds_set_boolean)                                                                                \
    X(netsnmp_ds_set_string)                                                                                 \
    X(read_objid)                                                                                            \
    X(snmp_add_null_var)                                                                                     \
    X(snmp_enable_filelog)                                                                                   \
    X(snmp_errstring)                                                                                        \
    X(snmp_fix_pdu)                                                                                          \
    X(snmp_free_pdu)                                                                                         \
    X(snmp_oid_compare)                                                                                      \
    X(snmp_out_toggle_options)                                                                               \
    X(snmp_pdu_create)                                                                                       \
    X(snmp_sess_close)                                                                                       \
    X(snmp_sess_init)                                                                                        \
    X(snmp_sess_open)                                                                                        \
    X(snmp_sess_synch_response)                                                                              \
    X(snprint_objid)                                                                                         \
    X(sprint_realloc_variable)

#define ZM_SNMP_LIB_OIDS(X) X(usmDESPrivProtocol) X(usmHMACMD5AuthProtocol) X(usmHMACSHA1AuthProtocol)

struct zmSnmpLibApi {
#define ZM_SNMP_LIB_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
    ZM_SNMP_LIB_FUNCTIONS(ZM_SNMP_LIB_FUNCTION_MEMBER)
#undef ZM_SNMP_LIB_FUNCTION_MEMBER
#define ZM_SNMP_LIB_OID_MEMBER(name) oid *name = nullptr;
    ZM_SNMP_LIB_OIDS(ZM_SNMP_LIB_OID_MEMBER)
#undef ZM_SNMP_LIB_OID_MEMBER
};

// Loads `file` and fills *api with every entry of the table; false with the
// reason in *err (nothing stays loaded) when the file or an entry is missing.
bool zmSnmpLibLoad(const char *file, zmSnmpLibApi *api, std::string *err);

const zmSnmpLibApi *zmSnmpLib();
const std::string &zmSnmpLibError();
void zmSnmpLibHide(bool hidden);
