#include "agent/core/comrec.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "agent/core/coretest_support.h"

#include "agent/core/agentmeta.h"
#include "agent/core/cfgbuf.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "common/strings.h"
#include "common/wire/wirekey.h"
#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{
class ComRecTest : public ZmAgentCoreTest
{
protected:
    void SetUp() override
    {
        ZmAgentCoreTest::SetUp();
        zmLogSetCap(ZM_LOG_CAP_DEFAULT);
        zmMemCheckSet(0);
    }
    bool restartRequested() const { return std::filesystem::exists(home.sub("override/restartagent")); }
    void clearRestart() { std::filesystem::remove(home.sub("override/restartagent")); }
};

struct SectionCase {
    const char *name;
    const char *text;
    int pingRate, hbRate, lanRate, cfgCheckRate, pingEnabled;
    int lanPingThreads, lanPingPort, vaThreads, rebootDelay, transient;
    int64_t logCap;
};

const SectionCase kSections[] = {
    {"Defaults", "", 60, 10, 60, 180, 0, 0, 0, 1, 300, 0, ZM_LOG_CAP_DEFAULT},
    {"Rates", "PR:120\nHB:15\nhb:45\nCC:600\nA8:1\nRD:90\n", 120, 15, 45, 600, 1, 0, 0, 1, 90, 0,
     ZM_LOG_CAP_DEFAULT},
    {"CheckRateFloor", "CC:60\n", 60, 10, 60, 180, 0, 0, 0, 1, 300, 0, ZM_LOG_CAP_DEFAULT},
    {"TransientFloor", "CC:60\nCT:1\n", 60, 10, 60, 300, 0, 0, 0, 1, 300, 1, ZM_LOG_CAP_DEFAULT},
    {"TransientKeepsHigher", "CC:900\nCT:true\n", 60, 10, 60, 900, 0, 0, 0, 1, 300, 1, ZM_LOG_CAP_DEFAULT},
    {"PingSwitch", "A8:0yes\n", 60, 10, 60, 180, 0, 0, 0, 1, 300, 0, ZM_LOG_CAP_DEFAULT},
    {"PingSwitchAnyOther", "A8:x\n", 60, 10, 60, 180, 1, 0, 0, 1, 300, 0, ZM_LOG_CAP_DEFAULT},
    {"PoolClamps", "Si:500\nPi:5555\nNV:0\n", 60, 10, 60, 180, 0, 100, 5555, 1, 300, 0, ZM_LOG_CAP_DEFAULT},
    {"PoolClampHigh", "Si:7\nNV:500\n", 60, 10, 60, 180, 0, 7, 0, 100, 300, 0, ZM_LOG_CAP_DEFAULT},
    {"LogCapMb", "LS:20\n", 60, 10, 60, 180, 0, 0, 0, 1, 300, 0, 20 << 20},
    {"LogCapZero", "LS:0\n", 60, 10, 60, 180, 0, 0, 0, 1, 300, 0, ZM_LOG_CAP_DEFAULT},
    // Past 2047 MB a 32-bit count would turn negative or wrap.
    {"LogCapLarge", "LS:5000\n", 60, 10, 60, 180, 0, 0, 0, 1, 300, 0, int64_t(5000) << 20},
    // Keys compare on their two case-sensitive letters; the main part ends
    // at the extension separator.
    {"KeysAndSeparator", "HB:20\nhb:30\npr:1\n// PR:2\nZM_EXT_SEPARATOR\nPR:3\n", 60, 20, 30, 180, 0, 0, 0, 1,
     300, 0, ZM_LOG_CAP_DEFAULT},
    {"BadNumbers", "PR:abc\nCC:\nHB:-5\n", 0, -5, 60, 180, 0, 0, 0, 1, 300, 0, ZM_LOG_CAP_DEFAULT},
};

TEST_F(ComRecTest, SectionsGiveTheirRatesFloorsAndClamps)
{
    for (const SectionCase &c : kSections) {
        SCOPED_TRACE(c.name);
        zmComRecReset();
        zmAgentIdentReset();
        zmCfgComParse(c.text);
        EXPECT_EQ(g_zmComRec.pingRate, c.pingRate);
        EXPECT_EQ(g_zmComRec.hbRate, c.hbRate);
        EXPECT_EQ(g_zmComRec.lanRate, c.lanRate);
        EXPECT_EQ(g_zmComRec.cfgCheckRate, c.cfgCheckRate);
        EXPECT_EQ(g_zmComRec.pingEnabled, c.pingEnabled);
        EXPECT_EQ(g_zmAgent.lanPingThreads, c.lanPingThreads);
        EXPECT_EQ(g_zmAgent.lanPingPort, c.lanPingPort);
        EXPECT_EQ(g_zmAgent.vaThreads, c.vaThreads);
        EXPECT_EQ(g_zmAgent.rebootDelay, c.rebootDelay);
        EXPECT_EQ(g_zmAgent.transient, c.transient);
        EXPECT_EQ(zmLogGetCap(), c.logCap);
        EXPECT_EQ(g_zmAgent.firstParse, 0);
        EXPECT_FALSE(restartRequested());
    }
}

TEST_F(ComRecTest, AbsentRatesKeepTheirValues)
{
    zmCfgComParse("PR:120\nLS:20\n");
    zmCfgComParse("HB:30\n");
    EXPECT_EQ(g_zmComRec.pingRate, 120);
    EXPECT_EQ(g_zmComRec.hbRate, 30);
    EXPECT_EQ(zmLogGetCap(), ZM_LOG_CAP_DEFAULT); // an absent LS is the default
}

TEST_F(ComRecTest, RestartIsRequestedOnlyWhenAPoolOrThePortChangesLater)
{
    zmCfgComParse("Si:4\nPi:7000\nNV:3\nPR:60\n");
    EXPECT_FALSE(restartRequested()); // the first parse sets what is in force
    zmCfgComParse("Si:4\nPi:7000\nNV:3\nPR:90\n");
    EXPECT_FALSE(restartRequested()); // a rate alone needs no restart

    // An absent NV is the one worker of its default.
    const char *changes[] = {"Si:5\nPi:7000\nNV:3\n", "Si:4\nPi:7001\nNV:3\n", "Si:4\nPi:7000\nNV:4\n",
                             "Pi:7000\nNV:3\n", "Si:4\nPi:7000\n"};
    for (const char *c : changes) {
        zmComRecReset();
        zmAgentIdentReset();
        g_zmAgent.firstParse = 0;
        g_zmAgent.lanPingThreads = 4;
        g_zmAgent.lanPingPort = 7000;
        g_zmAgent.vaThreads = 3;
        zmCfgComParse(c);
        EXPECT_TRUE(restartRequested()) << c;
        clearRestart();
    }
}

TEST_F(ComRecTest, MemoryCheckOnlyFromTheFirstParse)
{
    zmCfgComParse("MC:1\n");
    EXPECT_EQ(zmMemCheckGet(), 1);
    zmMemCheckSet(0);
    zmCfgComParse("MC:1\n");
    EXPECT_EQ(zmMemCheckGet(), 0);

    zmComRecReset();
    zmAgentIdentReset();
    ASSERT_TRUE(zmTestWriteFile(home.sub("override/memchk.txt"), ""));
    zmCfgComParse("MC:0\n");
    EXPECT_EQ(zmMemCheckGet(), 1);
}

TEST_F(ComRecTest, MaxLogSizeOverrideWins)
{
    ASSERT_TRUE(zmTestWriteFile(home.sub("override/maxlogsize.txt"), "3\n"));
    zmCfgComParse("LS:20\n");
    EXPECT_EQ(zmLogGetCap(), 3 << 20);
    ASSERT_TRUE(zmTestWriteFile(home.sub("override/maxlogsize.txt"), "0\n"));
    zmCfgComParse("LS:20\n");
    EXPECT_EQ(zmLogGetCap(), 20 << 20);
}

TEST_F(ComRecTest, ConnectionTypeChangeSendsMetaAfterTheFirstParse)
{
    zmLogIdInit();
    zmDpQueueInit();
    zmCfgComParse("CT:1\n");
    EXPECT_EQ(g_zmAgent.metaSent, 0);
    zmCfgComParse("CT:1\n");
    EXPECT_EQ(g_zmAgent.metaSent, 0);
    zmCfgComParse("CT:0\n");
    EXPECT_EQ(g_zmAgent.metaSent, 1);
    EXPECT_EQ(zmDpQueueList(ZM_DP_FOLDER).size(), 1u);
}

TEST_F(ComRecTest, DumpNamesTheRecordButNotThePassword)
{
    g_zmComRec.clientId = "agent-7";
    g_zmComRec.server = "gw.example";
    g_zmComRec.port = 29080;
    g_zmAgent.varId = "VAR1";
    g_zmAgent.customerId = "CUST";
    g_zmAgent.computerName = std::string(600, 'c'); // no line is cut short
    ASSERT_EQ(zmComGeneratePwd(0), 1);
    zmConsoleReset();
    std::string out = home.sub("print.txt");
    zmComRecPrint(g_zmComRec, out.c_str());
    EXPECT_EQ(zmTestReadFile(out), "Communication Record:\n"
                                   "   ClientID:          agent-7\n"
                                   "   VarID:             VAR1\n"
                                   "   CustomerID:        CUST\n"
                                   "   Computer Name:     " +
                                       std::string(600, 'c') +
                                       "\n"
                                       "   Gateway:           gw.example\n"
                                       "   Gateway Port:      29080\n"
                                       "   Ping Enabled:      0\n"
                                       "   Ping Rate:         60\n"
                                       "   HB Rate:           10\n"
                                       "   LAN Rate:          60\n"
                                       "   Config Check Rate: 180\n");

    zmDebugRecAllocate("agent.dbg", &zmDbgAgent);
    zmDebugOpen(&zmDbgAgent, 1);
    zmComRecDump(g_zmComRec, &zmDbgAgent);
    zmDebugClose(&zmDbgAgent, 1);
    std::string log = zmTestReadFile(home.sub("log/agent.dbg"));
    EXPECT_NE(log.find("   Gateway Port:      29080\n"), std::string::npos);
    EXPECT_NE(log.find("Max Log Size: 10485760\n"), std::string::npos);
    EXPECT_EQ(log.find("7-tnega"), std::string::npos);
}

// The rule, written out here: the id, then the id reversed, each byte XOR
// the key byte at its position modulo 13.
std::vector<uint8_t> expectedPassword(const std::string &id, const std::vector<uint8_t> &key)
{
    std::string plain = id + std::string(id.rbegin(), id.rend());
    std::vector<uint8_t> out;
    for (size_t i = 0; i < plain.size(); ++i)
        out.push_back(uint8_t(plain[i]) ^ key[i % 13]);
    return out;
}

TEST_F(ComRecTest, SessionPasswordFollowsTheRule)
{
    const std::vector<uint8_t> key = {'a', 0x01, 0x7F, 0x80, 0xFF, 'Q', 'z',
                                      '0', 0x10, 0x20, 0x33, 0x44, 'k'};
    ZmRegValue v;
    v.type = ZM_REG_BINARY;
    v.data = key;
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "PasswordKey", v), ZM_ERROR_SUCCESS);
    zmWireKeysReload();

    g_zmComRec.clientId = "abcde";
    ASSERT_EQ(zmComGeneratePwd(0), 1);
    EXPECT_EQ(g_zmComRec.password, (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'e', 'd', 'c', 'b', 'a'}));

    // The first byte meets its own value in the key: a NUL inside, the
    // length still twice the id's.
    g_zmComRec.clientId = "a00-1A-2B-3C-4D";
    ASSERT_EQ(zmComGeneratePwd(1), 1);
    EXPECT_EQ(g_zmComRec.password.size(), 30u);
    EXPECT_EQ(g_zmComRec.password[0], 0);
    EXPECT_EQ(g_zmComRec.password, expectedPassword("a00-1A-2B-3C-4D", key));

    g_zmComRec.clientId.clear();
    EXPECT_EQ(zmComGeneratePwd(1), 0);
    EXPECT_EQ(g_zmComRec.errText, "zmComGeneratePwd(): ID is empty.\n");

    const uint8_t text[] = {'a', 'b'};
    EXPECT_EQ(zmKeyXor(text, 2), (std::vector<uint8_t>{0, 'b' ^ 0x01, 0}));
    EXPECT_TRUE(zmKeyXor(nullptr, 3).empty());
    zmWireKeysReload();
}
} // namespace
