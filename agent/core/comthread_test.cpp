// The communication thread's parts that need no server: meta input files,
// the virtual-agent list, the pairing list, the time shift, and the
// schedules under a fake clock (packets go to stdout, so nothing connects).
#include "agent/core/comthread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "agent/core/alarmsent.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/cfgcheck.h"
#include "agent/core/comrec.h"
#include "agent/core/meta.h"
#include "agent/core/netlink.h"
#include "agent/core/runflags.h"
#include "agent/core/upload.h"
#include "agent/core/valist.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/override.h"
#include "common/spool.h"
#include "common/strings.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

namespace
{
class ComTest : public ::testing::Test
{
protected:
    static constexpr time_t kStart = 1704164645;

    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        zmHomeSet(home.path().c_str());
        zmPlatClockFake(kStart);
        zmRunFlagsReset();
        zmCfgBufInit();
        zmComRecReset();
        zmAgentIdentReset();
        zmLogIdInit();
        zmDpQueueInit();
        zmLinkInit();
        zmVaListInit();
        zmServerTimeOffsetSet(0);
        g_zmAgent.clientId = "CID1";
        g_zmAgent.varId = "VAR1";
    }
    void TearDown() override
    {
        zmRunFlagsReset();
        zmPlatClockReal();
        zmServerTimeOffsetSet(0);
    }

    // Payloads of the meta data points queued, in id order.
    std::vector<std::string> metas()
    {
        std::vector<std::string> out;
        for (const std::string &name : zmDpQueueList(ZM_DP_FOLDER)) {
            std::vector<zmDpRecord> dps;
            if (zmDpFileRead(ZM_DP_FOLDER, name.c_str(), dps, nullptr))
                for (const zmDpRecord &d : dps)
                    if (d.type == 'm')
                        out.push_back(d.payload);
        }
        return out;
    }

    ZmTempDir home;
};

TEST_F(ComTest, MetaInputFilesBecomeDataPoints)
{
    struct Case {
        const char *content;
        const char *payload; // nullptr: no data point
        bool stays;
    } cases[] = {
        {"col=Foo\nval=Bar\n", "CID1\nVAR1\nFoo\nBar\n", false},
        {"col=A\ncol=B\nval=1\n", "CID1\nVAR1\nA\n1\n", false},
        {"col=A\nval=1\ncol=B\nval=2\n", "CID1\nVAR1\nA\n1\nB\n2\n", false},
        {"col=Foo\n", nullptr, true},
        {"col=X\nval=\n", nullptr, false},
        {"val=1\ncol=A\n", nullptr, false},
        {"col=A\r\nval=1\r\n", "CID1\nVAR1\nA\n1\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        zmPlatMakeDirs(home.sub("data"));
        std::filesystem::remove_all(home.sub("data"));
        ASSERT_TRUE(zmTestWriteFile(home.sub("api/x.mi"), c.content));
        zmApi();
        std::vector<std::string> got = metas();
        if (c.payload)
            EXPECT_EQ(got, std::vector<std::string>{c.payload});
        else
            EXPECT_TRUE(got.empty());
        EXPECT_EQ(zmPathExists(home.sub("api/x.mi").c_str()) != 0, c.stays);
        std::filesystem::remove(home.sub("api/x.mi"));
    }
}

TEST_F(ComTest, LongMetaInputIsSplitNotCut)
{
    std::string text, big(1500, 'v');
    for (int i = 0; i < 5; i++)
        text += "col=C" + std::to_string(i) + "\nval=" + big + "\n";
    text += "col=huge\nval=" + std::string(5000, 'h') + "\n";
    ASSERT_TRUE(zmTestWriteFile(home.sub("api/big.mi"), text));
    zmApi();
    std::vector<std::string> got = metas();
    ASSERT_EQ(got.size(), 3u);
    size_t pairs = 0;
    for (const std::string &p : got) {
        EXPECT_LE(p.size(), ZM_META_MAX);
        EXPECT_EQ(p.rfind("CID1\nVAR1\n", 0), 0u);
        pairs += std::count(p.begin(), p.end(), '\n') / 2 - 1;
    }
    EXPECT_EQ(pairs, 5u); // the pair that fits no data point alone is refused
}

TEST_F(ComTest, VirtualAgentListRefusesIdsThatLeaveTheFolder)
{
    int taken = zmVaListParse("VA1\th1\ts1\tc1\nVA2\th2\ts2\n..\th\ts\na/b\th\ts\nx\\\\y\th\ts\nbad\tonly\n");
    EXPECT_EQ(taken, 2);
    auto &list = zmVaListEntries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->community, ZM_VA_DEFAULT_COMMUNITY);
    list[0]->crc = 77;
    zmVaListParse("VA2\th2\ts2\n");
    EXPECT_TRUE(list[0]->removed);
    EXPECT_EQ(list[0]->crc, ZM_VA_CRC_REMOVED);
    zmVaListParse("VA1\th1\ts1\n");
    EXPECT_FALSE(list[0]->removed);
    EXPECT_EQ(list.size(), 2u);
}

std::vector<std::string> g_printed;
void recordPrint(const char *label)
{
    g_printed.push_back(label);
}

// A long list prints the configuration once for all the devices it adds,
// not once for each.
TEST_F(ComTest, VirtualAgentListPrintsTheConfigurationOncePerParseThatAdds)
{
    g_printed.clear();
    zmVaListSetPrintHook(recordPrint);
    struct Case {
        const char *list;
        size_t prints;
    } cases[] = {
        {"VA1\th\ts\nVA2\th\ts\nVA3\th\ts\n", 1},
        {"VA1\th\ts\nVA2\th\ts\nVA3\th\ts\n", 0}, // nothing new
        {"VA2\th\ts\nVA4\th\ts\n", 1},
        {"VA1\th\ts\n", 0}, // an entry that comes back is no new one
        {"", 0},
    };
    for (const Case &c : cases) {
        g_printed.clear();
        zmVaListParse(c.list);
        EXPECT_EQ(g_printed, std::vector<std::string>(c.prints, "zmVaCfgAddWithIps")) << c.list;
    }
    zmVaListSetPrintHook(nullptr);
}

TEST_F(ComTest, AlarmSentPairing)
{
    EXPECT_EQ(zmAlarmSentUpdate("20240101000001D.dat", 'c', "ZMAGENT"), 0);
    zmAlarmSentUpdate("20240101000001A.dat", 'a', "ZMAGENT");
    EXPECT_EQ(zmAlarmSentUpdate("20240101000001D.dat", 'c', "ZMAGENT"), 1);
    EXPECT_EQ(zmAlarmSentUpdate("20240101000001D.dat", 'c', "ext1"), 0);
    zmAlarmSentUpdate("20240101000001D.dat", 'd', "ZMAGENT");
    EXPECT_EQ(zmAlarmSentUpdate("20240101000001D.dat", 'c', "ZMAGENT"), 0);
    EXPECT_EQ(zmAlarmSentUpdate("20240101000001D.dat", 'q', "ZMAGENT"), 0);
    zmAlarmSentReset();
}

TEST_F(ComTest, FakeDiagnosticCarriesTheLastAlarmsOwnIdAndType)
{
    g_zmPacketsToStdout = 1;
    struct Case {
        char alarm;
        const char *payload;
        const char *type, *pkt; // what the fake diagnostic's block shows
    } cases[] = {
        {'A', "First\nVAR1\n20240101000001\nx\n", "D", "pkt:  'First\nVAR1\n20240101000001\n"},
        {'g', "Boot\nVAR1\n20240101000002\n", "D", "pkt:  'Boot\nVAR1\n20240101000002\n"},
        {'a', "Ext\nVAR1\n20240101000003\n", "i", "pkt:  'Ext\nVAR1\n20240101000003\n"},
        // An extension's id longer than ours goes whole, not as the id of another alarm.
        {'a', "Ext\nVAR1\n20240101000004.disk-c\n", "i", "pkt:  'Ext\nVAR1\n20240101000004.disk-c\n"},
        // Too short for an id: nothing of the alarm before it.
        {'A', "short\n", "D", "pkt:  '\nVAR1\n\n"},
    };
    for (const Case &c : cases) {
        zmRememberSentDp(c.payload, c.alarm);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zmSendFakeDP(&g_zmComRec, c.alarm), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("cmd:  ") + c.type + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.pkt), std::string::npos) << c.payload << out;
    }
    zmLastSentReset();
}

TEST_F(ComTest, TimeShiftRewritesTheStampAfterTheHead)
{
    zmServerTimeOffsetSet(3600);
    struct Case {
        char type;
        const char *in, *out;
    } cases[] = {
        {'A', "c\nv\nid\n20240102030405\n20240102030405\nrest\n",
         "c\nv\nid\n20240102030405\n20240102040405\nrest\n"},
        {'T', "c\nv\nid\n20240102030405\nrest\n", "c\nv\nid\n20240102040405\nrest\n"},
        {'m', "c\nv\nid\n20240102030405\n20240102030405\n", "c\nv\nid\n20240102030405\n20240102030405\n"},
        {'A', "c\nv\nid\nshort\n", "c\nv\nid\nshort\n"},
        // Text that is no time stamp stays as it is.
        {'T', "c\nv\nid\nxxxxxxxxxxxxxxxxxxxx\n", "c\nv\nid\nxxxxxxxxxxxxxxxxxxxx\n"},
    };
    for (const Case &c : cases) {
        zmDpRecord dp{kStart, c.type, c.in};
        zmAdjustForServerTime(&dp);
        EXPECT_EQ(dp.payload, c.out) << c.type;
    }
}

TEST_F(ComTest, ConfigCheckRunsAtItsRateWithItsFloor)
{
    g_zmPacketsToStdout = 1;
    zmCfgComParse("CC:60\n");
    EXPECT_EQ(g_zmComRec.cfgCheckRate, 180);
    time_t due = -1, prev = 0;
    auto printed = [&] {
        testing::internal::CaptureStdout();
        checkCfgWrapper(&due, &prev);
        return testing::internal::GetCapturedStdout() == "Config checked.\n";
    };
    EXPECT_TRUE(printed());
    EXPECT_TRUE(zmFirstCheckDone());
    zmPlatClockAdvance(100 * 1000);
    EXPECT_FALSE(printed());
    zmPlatClockAdvance(80 * 1000);
    EXPECT_TRUE(printed());
    // The clock set back does not stall the schedule.
    zmPlatClockSetWall(zmPlatNow() - 50);
    EXPECT_TRUE(printed());
    g_zmRun.qaMode = 1;
    zmPlatClockAdvance(1000 * 1000);
    EXPECT_FALSE(printed());
}

TEST_F(ComTest, ConfigBackupsKeepTheNewestSavesWhateverTheClockDid)
{
    ASSERT_TRUE(std::filesystem::create_directories(home.sub("tmp/saveCfg")));
    auto save = [&](int version) {
        ASSERT_TRUE(zmTestWriteFile(home.sub("ks.cfg"), "version " + std::to_string(version) + "\n"));
        ASSERT_EQ(zmCfgBackup(), 1);
        zmPlatClockAdvance(60 * 1000);
    };
    for (int v = 0; v < 10; v++)
        save(v);
    // The clock was an hour ahead and is put right.
    zmPlatClockSetWall(zmPlatNow() - 3600);
    for (int v = 10; v < 13; v++)
        save(v);
    std::vector<std::string> kept;
    for (const auto &e : std::filesystem::directory_iterator(home.sub("tmp/saveCfg")))
        kept.push_back(zmTestReadFile(e.path().string()));
    std::sort(kept.begin(), kept.end(), [](const std::string &a, const std::string &b) {
        return std::stoi(a.substr(8)) < std::stoi(b.substr(8));
    });
    std::vector<std::string> want;
    for (int v = 3; v < 13; v++)
        want.push_back("version " + std::to_string(v) + "\n");
    EXPECT_EQ(kept, want);
    // The names stay "ks." and a 14-digit stamp, ordered as the saves were.
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(home.sub("tmp/saveCfg")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        EXPECT_TRUE(n.size() == 17 && n.rfind("ks.", 0) == 0 &&
                    n.find_first_not_of("0123456789", 3) == std::string::npos)
            << n;
    EXPECT_EQ(zmTestReadFile(home.sub("tmp/saveCfg/" + names.back())), "version 12\n");
}

TEST_F(ComTest, OneShotOverridesQueueMetaAndStatus)
{
    static int statusCalls;
    statusCalls = 0;
    zmComSetAlarmStatusFn([] { statusCalls++; });
    time_t metaDue = zmPlatNow() + 3600, metaPrev = zmPlatNow() - 1;
    time_t statusDue = zmPlatNow() + 3600, statusPrev = zmPlatNow() - 1;
    zmPlatClockAdvance(1000);
    zmMetaWrapper(&metaDue, &metaPrev);
    doAlarmStatusWrapper(&statusDue, &statusPrev);
    EXPECT_TRUE(metas().empty());
    EXPECT_EQ(statusCalls, 0);

    zmOverrideCreate("sendmeta");
    zmOverrideCreate("sendstatus");
    zmPlatClockAdvance(1000);
    zmMetaWrapper(&metaDue, &metaPrev);
    doAlarmStatusWrapper(&statusDue, &statusPrev);
    EXPECT_EQ(metas().size(), 1u);
    EXPECT_EQ(statusCalls, 1);
    EXPECT_FALSE(zmOverrideExists("sendmeta", 0));
    EXPECT_FALSE(zmOverrideExists("sendstatus", 0));
    EXPECT_EQ(metaDue, zmPlatNow() + 3600);
    EXPECT_TRUE(zmPathExists(home.sub("state/sentmeta.sta").c_str()));
    zmComSetAlarmStatusFn(nullptr);
}

TEST_F(ComTest, QaModeReloadsOnChange)
{
    time_t seen = -2;
    ASSERT_TRUE(zmTestWriteFile(home.sub("qa.cfg"), "CC:900\n// qa configuration text\n"));
    testing::internal::CaptureStdout();
    zmQaCfgReload(&seen);
    zmQaCfgReload(&seen);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::to_string(zmFileMTime(home.sub("qa.cfg").c_str())) + " QA New Cfg\n");
    EXPECT_EQ(g_zmComRec.cfgCheckRate, 900);
    EXPECT_EQ(zmCfgBufCrc(), zmStringCrc32("CC:900\n// qa configuration text\n"));

    ASSERT_TRUE(zmTestWriteFile(home.sub("qa.cfg"), "CC:1200\n// a newer qa configuration\n"));
    std::filesystem::last_write_time(
        home.sub("qa.cfg"), std::filesystem::last_write_time(home.sub("qa.cfg")) + std::chrono::seconds(5));
    testing::internal::CaptureStdout();
    zmQaCfgReload(&seen);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_zmComRec.cfgCheckRate, 1200);
}

TEST_F(ComTest, RunFlagsOfTheConsoleVariants)
{
    EXPECT_TRUE(zmRunFlagsForOption("nsd"));
    EXPECT_TRUE(g_zmPacketsToStdout && g_zmRun.noQueueFlush && !g_zmRun.storeOnly);
    EXPECT_TRUE(zmRunFlagsForOption("nd"));
    EXPECT_TRUE(g_zmRun.storeOnly && !g_zmPacketsToStdout && zmFirstCheckDone());
    EXPECT_TRUE(zmRunFlagsForOption("qand"));
    EXPECT_TRUE(g_zmRun.qaMode && g_zmRun.storeOnly && g_zmRun.noQueueFlush);
    EXPECT_FALSE(zmRunFlagsForOption("N"));
    zmAgentTypeApply("StandardClient");
    EXPECT_FALSE(g_zmRun.serverType);
    zmAgentTypeApply("GatewayServer");
    EXPECT_TRUE(g_zmRun.serverType && g_zmRun.gateway);
}
} // namespace
