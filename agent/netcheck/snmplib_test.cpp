#include "agent/netcheck/snmplib.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/netcheck/snmp.h"

namespace
{

TEST(SnmpLib, AMissingLibraryIsRefusedWithItsNameAndLeavesTheTableEmpty)
{
    zmSnmpLibApi api;
    std::string err;
    EXPECT_FALSE(zmSnmpLibLoad("libzm-no-such-snmp.so.0", &api, &err));
    EXPECT_NE(err.find("The SNMP library libzm-no-such-snmp.so.0 cannot be loaded: "), std::string::npos)
        << err;
    EXPECT_EQ(api.snmp_sess_open, nullptr);
    // A library without the client's entries (the C library has none of them).
    err.clear();
    EXPECT_FALSE(zmSnmpLibLoad("libc.so.6", &api, &err));
    EXPECT_NE(err.find("lacks generate_Ku, init_snmp"), std::string::npos) << err;
    EXPECT_EQ(api.init_snmp, nullptr);
}

TEST(SnmpLib, TheInstalledLibraryIsLoadedWithEveryEntryAndStartsTheClient)
{
    const zmSnmpLibApi *api = zmSnmpLib();
    ASSERT_NE(api, nullptr) << zmSnmpLibError();
#define ZM_SNMP_LIB_EXPECT(name) EXPECT_NE(api->name, nullptr) << #name;
    ZM_SNMP_LIB_FUNCTIONS(ZM_SNMP_LIB_EXPECT)
    ZM_SNMP_LIB_OIDS(ZM_SNMP_LIB_EXPECT)
#undef ZM_SNMP_LIB_EXPECT
    EXPECT_EQ(zmSnmpInit(), 1);
    EXPECT_EQ(zmSnmpUnavailable(), nullptr);
}

} // namespace
