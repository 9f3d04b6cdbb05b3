#include "common/hostfacts.h"

#include <gtest/gtest.h>

#include "common/home.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

namespace
{
const char *const kVer = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char *const kService = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent";

class HostFactsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmHomeSet(home.path().c_str());
        zmPlatClockFake(1700000000);
        zmPlatClockOnSleep([this](int64_t ms) { sleptMs += ms; });
        zmLocalIpAlertReset();
        alerts().clear();
        zmHostFactsSetAlertHook([](const char *t) { alerts().push_back(t); });
    }
    void TearDown() override
    {
        zmHostFactsSetAddrTable(nullptr);
        zmHostFactsSetAlertHook(nullptr);
        zmPlatClockOnSleep(nullptr);
        zmPlatClockReal();
    }
    static std::vector<std::string> &alerts()
    {
        static std::vector<std::string> a;
        return a;
    }
    static std::vector<std::string> &table()
    {
        static std::vector<std::string> t;
        return t;
    }
    static void useTable(std::vector<std::string> t)
    {
        table() = std::move(t);
        zmHostFactsSetAddrTable([](std::vector<std::string> *out, std::string *) {
            *out = table();
            return 1;
        });
    }
    ZmTestPlatformRoot root;
    ZmTempDir home;
    int64_t sleptMs = 0;
};

ZmOsVersionInfo version(ZmDword platform, ZmDword major, ZmDword minor, uint8_t product)
{
    ZmOsVersionInfo v;
    v.platformId = platform;
    v.major = major;
    v.minor = minor;
    v.productType = product;
    return v;
}

TEST(OsIdMapping, FollowsTheVersionTable)
{
    const ZmDword nt = ZM_VER_PLATFORM_WIN32_NT;
    const uint8_t ws = ZM_VER_NT_WORKSTATION, srv = ZM_VER_NT_SERVER, dc = ZM_VER_NT_DOMAIN_CONTROLLER;
    struct {
        ZmOsVersionInfo v;
        const char *id;
    } cases[] = {
        {version(ZM_VER_PLATFORM_WIN32_WINDOWS, 4, 10, ws), "Unknown"},
        {version(nt, 3, 51, ws), "Win32_NT"},
        {version(nt, 4, 0, srv), "Win32_NT"},
        {version(nt, 5, 0, ws), "Win32_2000"},
        {version(nt, 5, 1, ws), "Win32_XP"},
        {version(nt, 5, 2, srv), "Win32_2003"},
        {version(nt, 5, 3, ws), "Unknown"},
        {version(nt, 6, 0, ws), "Win32_Vista"},
        {version(nt, 6, 0, srv), "Win32_2008"},
        {version(nt, 6, 1, ws), "Win32_7"},
        {version(nt, 6, 1, srv), "Win32_2008"},
        {version(nt, 6, 1, dc), "Win32_2008"},
        {version(nt, 6, 2, ws), "Unknown"},
        {version(nt, 7, 0, srv), "Win32_7"},
        {version(nt, 10, 0, ws), "Unknown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmOsIdFromVersion(c.v), c.id)
            << c.v.major << "." << c.v.minor << " type " << int(c.v.productType);
}

TEST_F(HostFactsTest, OsIdFileWinsOverTheDetectedVersion)
{
    ASSERT_EQ(zmRegSet(kVer, "CurrentVersion", zmRegValueSz("5.2")), ZM_ERROR_SUCCESS);
    std::string id;
    ASSERT_EQ(zmOsIdRead(&id), 1);
    EXPECT_EQ(id, "Win32_2003");

    zmTestWriteFile(home.sub("osid.txt"), "Win32_Custom\nsecond line\n");
    ASSERT_EQ(zmOsIdRead(&id), 1);
    EXPECT_EQ(id, "Win32_Custom");

    // "osid" comes first; its CR LF is not part of the id.
    zmTestWriteFile(home.sub("osid"), "Win32_XP\r\n");
    ASSERT_EQ(zmOsIdRead(&id), 1);
    EXPECT_EQ(id, "Win32_XP");

    // An empty file names nothing: the next source decides.
    zmTestWriteFile(home.sub("osid"), "\n");
    ASSERT_EQ(zmOsIdRead(&id), 1);
    EXPECT_EQ(id, "Win32_Custom");

    // The id goes on the wire: valid UTF-8, a long line cut to 2047 bytes on
    // a character boundary.
    std::string umlauts;
    for (int i = 0; i < 1100; i++)
        umlauts += "ü";
    const struct {
        std::string line, id;
    } cases[] = {
        {"Win32_Caf\xe9", "Win32_Caf\xEF\xBF\xBD"},
        {umlauts, umlauts.substr(0, 2046)},
        {std::string(3000, 'x'), std::string(2047, 'x')},
    };
    for (const auto &c : cases) {
        zmTestWriteFile(home.sub("osid"), c.line + "\n");
        ASSERT_EQ(zmOsIdRead(&id), 1);
        EXPECT_EQ(id, c.id) << c.line.size();
    }
}

TEST_F(HostFactsTest, OsIdFailsWhenTheVersionCannotBeRead)
{
    ASSERT_EQ(zmRegSet(kVer, "CurrentVersion", zmRegValueSz("garbage")), ZM_ERROR_SUCCESS);
    std::string id = "before";
    EXPECT_EQ(zmOsIdRead(&id), 0);
    EXPECT_EQ(id, "before");
}

TEST_F(HostFactsTest, AddressTableDropsLoopbackNoneAndRepeats)
{
    useTable({"127.0.0.1", "10.0.0.5", "0.0.0.0", "127.0.1.1", "10.0.0.5", "192.168.7.2"});
    std::string err;
    EXPECT_EQ(zmGetLocalIps(&err), (std::vector<std::string>{"10.0.0.5", "192.168.7.2"}));
    std::string text;
    zmLocalIpText(&text);
    EXPECT_EQ(text, "10.0.0.5;192.168.7.2");
    EXPECT_TRUE(alerts().empty());
}

// The TCP/IP settings as Windows keeps them: adapter names (quoted) in
// Linkage "Route", each adapter's addresses under one of two keys.
void writeTcpipRegistry()
{
    const std::string svc = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
    ASSERT_EQ(zmRegSet(svc + "Tcpip\\Linkage", "Route",
                       zmRegValueMulti({"\"{A1}\"", "\"el90x1\"", "\"{GONE}\"", "\"{DHCP}\""})),
              ZM_ERROR_SUCCESS);
    const std::string ifs = svc + "Tcpip\\Parameters\\Interfaces\\";
    ASSERT_EQ(zmRegSet(ifs + "{A1}", "IPAddress", zmRegValueMulti({"0.0.0.0", "10.1.1.1", "10.1.1.2"})),
              ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(ifs + "{A1}", "DhcpIPAddress", zmRegValueSz("10.9.9.9")), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(svc + "el90x1\\Parameters\\Tcpip", "IPAddress", zmRegValueMulti({"10.1.1.1"})),
              ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(ifs + "{DHCP}", "IPAddress", zmRegValueMulti({"0.0.0.0"})), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(ifs + "{DHCP}", "DhcpIPAddress", zmRegValueSz("172.16.0.9")), ZM_ERROR_SUCCESS);
}

TEST_F(HostFactsTest, RegistryServesWhenTheTableHasOnlyLoopback)
{
    useTable({"127.0.0.1", "0.0.0.0"});
    writeTcpipRegistry();
    std::string err;
    // Registry addresses are not de-duplicated; DHCP counts only without static ones.
    EXPECT_EQ(zmGetLocalIps(&err),
              (std::vector<std::string>{"10.1.1.1", "10.1.1.2", "10.1.1.1", "172.16.0.9"}));
}

TEST_F(HostFactsTest, TableFailureIsReportedAndTheRegistryServes)
{
    zmHostFactsSetAddrTable([](std::vector<std::string> *, std::string *err) {
        *err = "GetIpAddrTable failed with error 8\n";
        return 0;
    });
    writeTcpipRegistry();
    std::string err;
    EXPECT_EQ(zmGetLocalIps(&err).size(), 4u);
    EXPECT_EQ(err, "GetIpAddrTable failed with error 8\n");
}

TEST_F(HostFactsTest, NoAddressGivesLoopbackAndOneAlert)
{
    useTable({"127.0.0.1"});
    std::string text;
    zmLocalIpText(&text);
    EXPECT_EQ(text, "127.0.0.1");
    zmLocalIpText(&text);
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Could not detect local ip addresses."}));

    // Once addresses are back, every call raises the closing (empty) alert.
    useTable({"10.4.4.4"});
    zmLocalIpText(&text);
    zmLocalIpText(&text);
    EXPECT_EQ(text, "10.4.4.4");
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Could not detect local ip addresses.", "", ""}));
}

TEST_F(HostFactsTest, HomeDirReadsTextAndExpandableText)
{
    std::string dir;
    ASSERT_EQ(zmRegSet(kService, "home_dir", zmRegValueSz("/opt/agent")), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegGetHomeDir(&dir), 1);
    EXPECT_EQ(dir, "/opt/agent");
    ASSERT_EQ(zmRegSet(kService, "home_dir", zmRegValueSz("/srv/ks agent", ZM_REG_EXPAND_SZ)),
              ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegGetHomeDir(&dir), 1);
    EXPECT_EQ(dir, "/srv/ks agent");
    EXPECT_EQ(sleptMs, 0);

    // A number is no home: 4 attempts, 1 s apart, then none.
    ASSERT_EQ(zmRegSet(kService, "home_dir", zmRegValueDword(7)), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegGetHomeDir(&dir), 0);
    EXPECT_EQ(sleptMs, 3000);
}

TEST_F(HostFactsTest, HomeDirOfAnotherService)
{
    const char *gwKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Kestrune Gateway Updater";
    ASSERT_EQ(zmRegSet(gwKey, "home_dir", zmRegValueSz("/opt/gateway")), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(kService, "home_dir", zmRegValueSz("/opt/agent")), ZM_ERROR_SUCCESS);
    struct Case {
        const char *service;
        int ok;
        const char *home;
    };
    const Case cases[] = {
        {"Kestrune Gateway Updater", 1, "/opt/gateway"},
        {"Kestrune Agent", 1, "/opt/agent"},
        {"Kestrune Gateway Updater\\..\\Kestrune Agent", 0, ""}, // names one service only
        {"", 0, ""},
        {nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service ? c.service : "(null)");
        std::string home;
        EXPECT_EQ(zmRegGetServiceHomeDir(c.service, &home), c.ok);
        EXPECT_EQ(home, c.home);
    }
}

TEST_F(HostFactsTest, AgentTypeDefaultsToStandardServer)
{
    EXPECT_EQ(zmRegGetAgentType(), "StandardServer");
    ASSERT_EQ(zmRegSet(kService, "agent_type", zmRegValueSz("GatewayServer")), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegGetAgentType(), "GatewayServer");
    ASSERT_EQ(zmRegSet(kService, "agent_type", zmRegValueSz(std::string(300, 'x'))), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmRegGetAgentType(), "StandardServer");
}

TEST_F(HostFactsTest, RegistryWritesNeedTheKeyAndRetry)
{
    EXPECT_EQ(zmRegSetHomeDir("/opt/agent"), 0);
    EXPECT_EQ(sleptMs, 3000);
    ASSERT_EQ(zmRegSet(kService, "agent_type", zmRegValueSz("StandardServer")), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSetHomeDir("/opt/agent"), 1);
    ZmRegValue v;
    ASSERT_EQ(zmRegGet(kService, "home_dir", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.type, ZM_REG_EXPAND_SZ);
    EXPECT_EQ(std::string(v.data.begin(), v.data.end()), std::string("/opt/agent\0", 11));

    ASSERT_EQ(
        zmRegSetInt(ZM_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent", "n", 513),
        1);
    EXPECT_EQ(
        zmRegGetDword(ZM_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent", "n"),
        513u);
    EXPECT_EQ(
        zmRegGetDword(ZM_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent", "x"), 0u);
}

TEST(MultiSzText, JoinsDropsQuotesAndCutsTo7Bits)
{
    const uint8_t data[] = {'"', 'a', '"', 0, 'b', 0xC3, 0, 0, 'z', 0};
    EXPECT_EQ(zmMultiSzToText(data, sizeof data), "a bC");
    // 0x80 cuts to a zero byte: it neither splits nor ends the strings.
    const uint8_t high[] = {'a', 0x80, 'b', 0, 'c', 0, 0};
    EXPECT_EQ(zmMultiSzToText(high, sizeof high), "ab c");
    std::vector<uint8_t> big(300, 'q');
    EXPECT_EQ(zmMultiSzToText(big.data(), big.size()).size(), 255u);
}
} // namespace
