// The system profile: the readers of its switches, the change check and its
// packet, the profile packet and its summary, state/system.sta, and the collection
// thread's profile step on the fake clock.
#include "agent/collect/profile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/collect/apps.h"
#include "agent/collect/packets.h"
#include "agent/collect/profile_fixture.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "sysinfo/profilerec_fixture.h"
#include "zm/platform/registry.h"

namespace
{

std::string valueOf(const zmProfileEntry &e)
{
    return e.value ? e.value : "(none)";
}

// The readers the profile switches ask for, on a fixture /proc.
using ProfileReaders = ZmProfileFactsTest;

TEST_F(ProfileReaders, AReaderThatFailsIsLogged)
{
    // No meminfo: the memory switch's reader fails and the entries stay unknown.
    zmProfileCfgRec cfg{1, 1, 0, 0, 0};
    EXPECT_EQ(getProfileWin32(&cfg, &rec_, 1), 1);
    EXPECT_EQ(valueOf(rec_.physicalMemory), "(none)");
    EXPECT_NE(entries("log/profile.dbg").find("Call to getMemoryInfo() returned failure.\n"),
              std::string::npos);
}

TEST(ProfileStateField, EscapesWhatWouldBreakALine)
{
    struct {
        const char *text, *specials, *escaped;
    } cases[] = {
        {"plain", "|", "plain"},
        {"a|b", "|", "a\\174b"},
        {"C:\\Windows", "", "C:\\Windows"}, // a backslash that reads as nothing else stays
        {"x\\123y", "", "x\\134123y"},      // one that would read as an escape is escaped
        {"l1\nl2\r", "", "l1\\012l2\\015"}, // line ends always
        {"/mnt/my disk", " \t", "/mnt/my\\040disk"},
    };
    for (const auto &c : cases) {
        std::string escaped = zmStateFieldEscape(c.text, c.specials);
        EXPECT_EQ(escaped, c.escaped) << c.text;
        EXPECT_EQ(zmStateFieldUnescape(escaped), c.text) << c.text;
    }
}

TEST_F(ProfileTest, ChangePacketByteForByteAndEachDiskChangeCountsOnce)
{
    set(&zmProfileRec::osVersion, "6.1.7601  (Build 7601)");
    set(&zmProfileRec::cpuCount, "2");
    set(&zmProfileRec::systemName, "host");
    set(&zmProfileRec::osVersion, "6.2.9200  (Build 9200)");
    set(&zmProfileRec::cpuCount, "4");
    disk("/", 1000, 1, 1, 1);
    disk("/data", 500, 0, 1, 0);
    disk("/old", 200, 0, 0, 0); // removed before: no change
    EXPECT_EQ(change(1), 1);
    std::string head = std::string("CLIENT1\nVAR1\n") + stamp() + "\n" + stamp() + "\n" + stamp() + "\n";
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].type, 'g');
    EXPECT_EQ(dps[0].payload, head + "H\nOS Version\n46.1.7601  (Build 7601)\n56.2.9200  (Build 9200)\n\n"
                                     "H\nCPU Count\n42\n54\n\n"
                                     "H\nDisk added\n2/ 1000\n\n\n"
                                     "H\nDisk removed\n3/data 500\n\n\n");
    EXPECT_EQ(dps[1].type, 'D');
    EXPECT_EQ(dps[1].file, std::string(stamp()) + "D.dat");
    EXPECT_NE(entries("log/alarm.dbg").find("INITIAL DIAG:\n"), std::string::npos);

    // The entries' changes are this run's; the disk flags are consumed.
    for (zmProfileEntry *e : {&rec_.osVersion, &rec_.cpuCount})
        e->changed = 0;
    EXPECT_EQ(change(1), 0);
    EXPECT_TRUE(take().empty());

    // Without the alarm switch the same change is counted, and sends nothing.
    disk("/usb", 64, 1, 1, 1);
    EXPECT_EQ(change(0), 1);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(change(0), 0);
}

TEST_F(ProfileTest, ExcludeObjectsAreThePartsNames)
{
    struct {
        const char *object;
        int counted;
    } cases[] = {{"OS Manufacture", 0}, {"OS Manufacturer", 1}};
    for (const auto &c : cases) {
        zmExcludeListReset();
        zmExcludeListParse(
            (std::string("H\t") + c.object + "\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0").c_str());
        zmProfileFree(&rec_);
        rec_.disks = &disks_;
        set(&zmProfileRec::osManufacturer, "Microsoft Corporation");
        set(&zmProfileRec::osManufacturer, "Other Corporation");
        EXPECT_EQ(change(1), c.counted) << c.object;
        EXPECT_EQ(take().size(), c.counted ? 2u : 0u) << c.object;
    }
    // A disk excluded by its mount point is consumed without a report.
    zmExcludeListReset();
    zmExcludeListParse("H\t/usb.*\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0");
    rec_.osManufacturer.changed = 0;
    zmDiskRec *usb = disk("/usb1", 64, 1, 1, 1);
    EXPECT_EQ(change(1), 0);
    EXPECT_EQ(usb->isNew, 0);
    EXPECT_TRUE(take().empty());
}

TEST_F(ProfileTest, ProfilePacketAndSummaryByteForByte)
{
    set(&zmProfileRec::physicalMemory, "2048");
    set(&zmProfileRec::virtualMemory, "4096");
    set(&zmProfileRec::cpuCount, "4");
    set(&zmProfileRec::cpuId, "Pentium IV");
    set(&zmProfileRec::systemName, "host");
    set(&zmProfileRec::osName, "Microsoft Windows Vista, Professional ");
    disk("C:\\", 1000, 1, 1, 0);
    disk("D:\\", 500, 1, 1, 0);
    disk("E:\\", 300, 0, 0, 0); // gone: the machine has no E:\ any more
    app("Tool", "2.5", 1);
    app("Old Tool", "1.0", 0);
    ASSERT_TRUE(write("state/publishedApps.sta", "P\nCitrix Word\n\n"));
    zmProfileCfgRec cfg{3600, 1, 1, 1, 1};
    char *pkt = buildProfilePkt(&cfg, &rec_, "20240115120000", "20240115120001");
    ASSERT_NE(pkt, nullptr);
    EXPECT_EQ(std::string(pkt), "CLIENT1\nVAR1\n20240115120000\n20240115120001\n"
                                "M\nPHYS\n72048\n\nM\nVIRT\n74096\n\n"
                                "D\nC:\\\n71000\n\nD\nD:\\\n7500\n\n"
                                "S\n\n?CPU ID\nPentium IV\n?CPU Count\n4\n?OS Name\nMicrosoft Windows Vista, "
                                "Professional \n?System Name\nhost\nP\nCitrix Word\n\n\n"
                                "A\nTool\n12.5\n\n"
                                "u\n\n14\n2C:\\\tD:\\\n410.1.1.1\n");
    zmFreeMemory(pkt);

    // The summary alone: five lines with two disks and no agent-ping peers.
    char *summary = buildProfileSummaryPkt(&rec_);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(std::string(summary), "u\n\n14\n2C:\\\tD:\\\n410.1.1.1\n");
    zmFreeMemory(summary);
    // Peers follow the server, each after a TAB.
    zmAgentPingLock("test");
    zmListAppend(&g_zmAgentPingList, zmAgentPingRecAllocate("peer", "10.1.1.7"));
    zmAgentPingUnlock("test");
    summary = buildProfileSummaryPkt(&rec_);
    EXPECT_EQ(std::string(summary), "u\n\n14\n2C:\\\tD:\\\n410.1.1.1\t10.1.1.7\n");
    zmFreeMemory(summary);

    // Nothing switched on: no packet.
    zmProfileCfgRec off{3600, 0, 0, 0, 0};
    EXPECT_EQ(buildProfilePkt(&off, &rec_, "t", "t"), nullptr);
}

TEST_F(ProfileTest, SystemStateRoundTrip)
{
    set(&zmProfileRec::systemName, "host");
    set(&zmProfileRec::windowsDirectory, "C:\\Windows");
    set(&zmProfileRec::pageFileLocation, "/swap file 2047 2047");
    set(&zmProfileRec::platform, "odd\nvalue");
    disk("/", 1000, 1, 1, 0);
    disk("/mnt/my disk", 500, 0, 0, 0);
    zmProfileState(&rec_);
    EXPECT_EQ(read("state/system.sta"), "System Name: host\nPage File Location: /swap file 2047 2047\n"
                                        "Windows Directory: C:\\Windows\nPlatform: odd\\012value\nDisks:\n"
                                        "/ 1000 1\n/mnt/my\\040disk 500 0\nEOF");
    // The next write keeps the one before as system.prev.
    zmProfileState(&rec_);
    EXPECT_EQ(read("state/system.prev"), read("state/system.sta"));

    zmProfileRec back;
    zmProfileInit(&back);
    zmList disks;
    zmListInit(&disks);
    back.disks = &disks;
    int sys = 0, apps = 0;
    zmProfileBaselineLoad(&back, &sys, &apps);
    EXPECT_EQ(sys, 1);
    EXPECT_EQ(apps, 0);
    for (size_t i = 0; i < ZM_PROFILE_ENTRIES; i++) {
        const zmProfileEntry &a = rec_.*g_zmProfileEntries[i].field, &b = back.*g_zmProfileEntries[i].field;
        EXPECT_EQ(valueOf(a), valueOf(b)) << g_zmProfileEntries[i].name;
        EXPECT_EQ(b.changed, 0);
    }
    zmDiskRec *spaced = zmDiskFind(&disks, "/mnt/my disk");
    ASSERT_NE(spaced, nullptr);
    EXPECT_EQ(spaced->size, 500);
    EXPECT_EQ(spaced->present, 0);
    zmDiskRec *root = zmDiskFind(&disks, "/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->present, 1);
    EXPECT_EQ(root->active, 0); // not seen by a scan yet
    zmDiskListFree(&disks);
    zmProfileFree(&back);

    // Without system.sta the copy before it is the baseline; without both none.
    std::filesystem::remove(path("state/system.sta"));
    zmProfileInit(&back);
    zmProfileBaselineLoad(&back, &sys, &apps);
    EXPECT_EQ(sys, 1);
    EXPECT_EQ(valueOf(back.systemName), "host");
    zmProfileFree(&back);
    std::filesystem::remove(path("state/system.prev"));
    zmProfileBaselineLoad(&back, &sys, &apps);
    EXPECT_EQ(sys, 0);
}

TEST_F(ProfileTest, IpAddressesInAnotherOrderAreNoChange)
{
    static std::vector<std::string> table;
    zmHostFactsSetAddrTable([](std::vector<std::string> *out, std::string *) {
        *out = table;
        return 1;
    });
    zmProfileCfgRec cfg{3600, 0, 0, 1, 0};
    struct {
        std::vector<std::string> addrs;
        int changed;
        bool canceled; // the log says why it is no change
    } runs[] = {{{"10.0.0.1", "10.0.0.2"}, 0, false},
                {{"10.0.0.2", "10.0.0.1"}, 0, true},
                {{"10.0.0.2", "10.0.0.3"}, 1, false},
                {{"10.0.0.2"}, 1, false}};
    for (const auto &r : runs) {
        table = r.addrs;
        zmGetProfile(&cfg, &rec_);
        EXPECT_EQ(rec_.ipAddress.changed, r.changed) << r.addrs.size() << " " << r.addrs[0];
        EXPECT_EQ(entries("log/profile.dbg")
                          .find("IP Address change canceled since same values, just in a "
                                "different order.\n") != std::string::npos,
                  r.canceled);
    }
}

TEST_F(ProfileTest, RunLogsItsConfigurationAndTheProfile)
{
    zmProfileCfgRec cfg{3600, 1, 0, 0, 0};
    set(&zmProfileRec::systemName, "host");
    set(&zmProfileRec::pageSize, "4096");
    set(&zmProfileRec::pageFileLocation, "/swap");
    disk("/", 1000, 1, 1, 0);
    app("Tool", "2.5", 1);
    ASSERT_TRUE(write("proc/meminfo", "MemTotal: 1048576 kB\nSwapTotal: 0 kB\n"));
    setenv("ZM_PROC_ROOT", path("proc").c_str(), 1);
    zmGetProfile(&cfg, &rec_);
    unsetenv("ZM_PROC_ROOT");
    EXPECT_EQ(entries("log/profile.dbg"),
              "Start of profile.\nCurrent profile configuration:\n"
              "  Memory information is enabled.\n  Disk information is disabled.\n"
              "  System information is disabled.\nApplication information is disabled.\n"
              "Current System Profile:\n   System Name: host\n"
              " Total Phy Mem: 1024\n Total Vir Mem: " +
                  valueOf(rec_.virtualMemory) +
                  "\n Page File Loc: /swap\n Page File Tot: 1025\n"
                  "Page File Size: 4096\n         Disks:\n            / 1000\n"
                  "          Apps:\n            Tool -> 2.5\nEnd of profile.\n");
    zmProfileDisabledLog();
    EXPECT_EQ(entries("log/profile.dbg"), "Profiling is currently disabled.\n");
}

// The collection thread's step: the shared disk list, the pass's copy of it
// and the facts of fixture trees.
class ProfileStepTest : public ProfileTest
{
protected:
    void SetUp() override
    {
        ProfileTest::SetUp();
        openLog(&zmDbgCollection, "collection.dbg");
        ASSERT_TRUE(zmTestWriteFile(proc_.sub("meminfo"), "MemTotal: 2097152 kB\nSwapTotal: 0 kB\n"));
        ASSERT_TRUE(zmTestWriteFile(proc_.sub("cpuinfo"), "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                                          "cpu family\t: 6\nmodel\t\t: 8\nstepping\t: 3\n"
                                                          "cpu MHz\t\t: 800.0\n"));
        setenv("ZM_PROC_ROOT", proc_.path().c_str(), 1);
        setenv("ZM_SYS_ROOT", sys_.path().c_str(), 1);
        zmHostFactsSetAddrTable([](std::vector<std::string> *out, std::string *) {
            *out = {"10.0.0.5"};
            return 1;
        });
        zmPollInit();
        zmDiskListFree(&g_zmDiskList);
        zmProfileStepReset();
        g_zmProfileCfg = zmProfileCfgRec{3600, 1, 1, 1, 1};
        g_zmAlarmCfg.alarmingEnabled = 1;
        g_zmAlarmCfg.alarmOnProfile = 1;
        shared("/", 1000);
        shared("/data", 500);
    }
    void TearDown() override
    {
        zmProfileStepReset();
        zmDiskListFree(&g_zmDiskList);
        unsetenv("ZM_PROC_ROOT");
        unsetenv("ZM_SYS_ROOT");
        zmRegFlushCache();
        ProfileTest::TearDown();
    }
    zmDiskRec *shared(const char *mount, double size)
    {
        zmDiskRec *d = diskAllocateRecord();
        d->mountPoint = zmStrDup(mount);
        d->size = size;
        d->active = d->present = 1;
        zmListAppend(&g_zmDiskList, d);
        return d;
    }
    // One pass's profile step at t, with the pass's copy of the disk list.
    std::string pass(time_t t, int clockBack = 0)
    {
        zmDiskListCopy(&disks_, &g_zmDiskList);
        trend_.disks = &disks_;
        char text[ZM_DP_ID_LEN];
        zmTimeText(t, text);
        zmProfileStep(t, clockBack, text, &g_zmTrendCfg, trend_, &procs_, t);
        std::string types;
        for (const ZmQueuedDp &dp : take())
            types += dp.type;
        return types;
    }

    ZmTempDir proc_, sys_;
};

TEST_F(ProfileStepTest, FirstStartWritesTheBaselineAndSendsTheProfileWithoutAChange)
{
    zmProfileStepStart();
    EXPECT_EQ(pass(kStart), "F");
    std::string sta = read("state/system.sta");
    EXPECT_NE(sta.find("CPU ID: Pentium III (Coppermine)\n"), std::string::npos) << sta;
    EXPECT_NE(sta.find("Disks:\n/ 1000 1\n/data 500 1\nEOF"), std::string::npos) << sta;
    EXPECT_EQ(read("state/apps.sta"), "EOF");
    EXPECT_EQ(read("state/profile.sta"), std::to_string(kStart + 86400));
    EXPECT_FALSE(read("state/sentprofile.sta").empty());
    EXPECT_EQ(pass(kStart + 10), "");
    EXPECT_EQ(agentLog().find("PROFILE HAS CHANGED"), std::string::npos);

    // After a restart the baseline holds what the run found: no change, and
    // the daily packet is not due yet.
    zmProfileStepReset();
    zmProfileStepStart();
    EXPECT_EQ(pass(kStart + 20), "");
}

// The daily due time from profile.sta is kept while it stands within a day;
// further ahead it was written under a clock that has gone back since, and
// the packet is due now.
TEST_F(ProfileStepTest, AStoredDueTimeMoreThanADayAheadIsDueNow)
{
    zmProfileStepStart();
    ASSERT_EQ(pass(kStart), "F");
    for (auto [ahead, sent] : {std::pair{86400 - 600, ""}, std::pair{86400 + 600, "F"}}) {
        SCOPED_TRACE(ahead);
        ASSERT_TRUE(write("state/profile.sta", std::to_string(kStart + 20 + ahead)));
        zmProfileStepReset();
        zmProfileStepStart();
        EXPECT_EQ(pass(kStart + 20), sent);
    }
}

TEST_F(ProfileStepTest, ADiskThatGoesIsReportedOnceWithAnExtraProfile)
{
    for (int a9 : {1, 0}) {
        zmProfileStepReset();
        zmDiskListFree(&g_zmDiskList);
        std::filesystem::remove_all(path("state"));
        shared("/", 1000);
        zmDiskRec *gone = shared("/data", 500);
        g_zmAlarmCfg.alarmOnProfile = a9;
        zmProfileStepStart();
        ASSERT_EQ(pass(kStart), "F");
        // As the scan leaves a disk that is gone: inactive, still present.
        gone->active = 0;
        EXPECT_EQ(pass(kStart + 10), a9 ? "gDF" : "F") << a9;
        EXPECT_EQ(gone->present, 0);
        EXPECT_EQ(pass(kStart + 20), "") << a9;
        EXPECT_NE(agentLog().find("collectionThread(): PROFILE HAS CHANGED.\n"), std::string::npos);
        EXPECT_NE(read("state/system.sta").find("/data 500 0\n"), std::string::npos);
    }
}

TEST_F(ProfileStepTest, DailyWhateverTheRateOnRequestAndAfterAClockStepBack)
{
    zmProfileStepStart();
    ASSERT_EQ(pass(kStart), "F");
    EXPECT_EQ(pass(kStart + 3600), "");
    EXPECT_EQ(pass(kStart + 86399), "");
    EXPECT_EQ(pass(kStart + 86400), "F");

    ASSERT_TRUE(write("override/sendprofile", ""));
    EXPECT_EQ(pass(kStart + 86410), "F");
    EXPECT_FALSE(std::filesystem::exists(path("override/sendprofile")));
    EXPECT_NE(entries("log/collection.dbg").find("collectionThread(): PROFILE OVERRIDE SET FOR THIS RUN.\n"),
              std::string::npos);

    EXPECT_EQ(pass(kStart + 86000, 1), "F");

    // Rate 0: profiling is off, unless the override asks for one.
    g_zmProfileCfg.rate = 0;
    EXPECT_EQ(pass(kStart + 3 * 86400), "");
    EXPECT_EQ(entries("log/profile.dbg"), "Profiling is currently disabled.\n");
    ASSERT_TRUE(write("override/sendprofile.txt", ""));
    EXPECT_EQ(pass(kStart + 3 * 86400 + 10), "F");
}

} // namespace
