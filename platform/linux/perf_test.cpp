#include "zm/platform/perf.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utmp.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/collect_test_support.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"
#include "zm/platform/process.h"

namespace
{

struct Counter {
    const char *path;
    ZmDword format;
    bool rate;
    double expected; // after the second sample (proc-collect-2), 2 s later
};

// Values worked out by hand from the two fixture samples.
const Counter kCounters[] = {
    {"\\System\\System Up Time", ZM_PDH_FMT_LONG, false, 12345},
    {"\\System\\Processes", ZM_PDH_FMT_LONG, false, 3},
    {"\\Processor(_Total)\\% Processor Time", ZM_PDH_FMT_DOUBLE, true, 800.0 / 1500 * 100},
    {"\\Processor(_Total)\\% Processor Time", ZM_PDH_FMT_LONG, true, 53},
    {"\\Processor(0)\\% Processor Time", ZM_PDH_FMT_DOUBLE, true, 500.0 / 600 * 100},
    {"\\Processor(1)\\% Processor Time", ZM_PDH_FMT_DOUBLE, true, 300.0 / 900 * 100},
    // Only sda and sdb count: not the partition, the loop device or sr0.
    {"\\System\\File Read Bytes/sec", ZM_PDH_FMT_LARGE, true, 4000 * 512 / 2},
    {"\\System\\File Write Bytes/sec", ZM_PDH_FMT_LONG, true, 2000 * 512 / 2},
    {"\\System\\Context Switches/sec", ZM_PDH_FMT_DOUBLE, true, 1250},
    {"\\Memory\\Pages/sec", ZM_PDH_FMT_DOUBLE, true, 200},
    {"\\PhysicalDisk(_Total)\\% Idle Time", ZM_PDH_FMT_DOUBLE, true, 75},
    {"\\PhysicalDisk(_Total)\\% Disk Time", ZM_PDH_FMT_DOUBLE, true, 100},
    {"\\PhysicalDisk(_Total)\\% Disk Time", ZM_PDH_FMT_DOUBLE | ZM_PDH_FMT_NOCAP100, true, 150},
    {"\\Terminal Services\\Active Sessions", ZM_PDH_FMT_LONG, false, 1},
    {"\\Terminal Services\\Inactive Sessions", ZM_PDH_FMT_LONG, false, 1},
    {"\\terminal services\\total sessions", ZM_PDH_FMT_LONG, false, 2},
};

double valueOf(const ZmPdhFmtCounterValue &v, ZmDword format)
{
    if (format & ZM_PDH_FMT_LONG)
        return v.longValue;
    if (format & ZM_PDH_FMT_LARGE)
        return static_cast<double>(v.largeValue);
    return v.doubleValue;
}

// utmp with one live login (pid 42), one live login prompt (pid 1234), a
// login whose process is gone and a logged-out terminal.
std::string utmpFixture()
{
    std::string data;
    auto add = [&](short type, pid_t pid, const char *line) {
        struct utmp u;
        std::memset(&u, 0, sizeof u);
        u.ut_type = type;
        u.ut_pid = pid;
        std::strncpy(u.ut_line, line, sizeof u.ut_line - 1);
        data.append(reinterpret_cast<const char *>(&u), sizeof u);
    };
    add(USER_PROCESS, 42, "pts/0");
    add(LOGIN_PROCESS, 1234, "tty1");
    add(USER_PROCESS, 999, "pts/1");
    add(DEAD_PROCESS, 1, "pts/2");
    return data;
}

class PerfTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmCollectCopyFixture("proc-collect-1", proc_.path());
        zmTestWriteFile(proc_.sub("utmp"), utmpFixture());
        source_ = {proc_.path(), zmCollectFixture("proc-collect-sys"), proc_.sub("utmp")};
        zmPlatClockFake(1700000000);
    }
    void TearDown() override { zmPlatClockReal(); }
    void secondSample()
    {
        zmCollectCopyFixture("proc-collect-2", proc_.path());
        zmPlatClockAdvance(2000);
    }

    ZmTempDir proc_;
    ZmPerfSource source_;
};

} // namespace

TEST_F(PerfTest, RateCountersNeedTwoSamplesOthersOne)
{
    if (!zmCollectLittleEndian())
        GTEST_SKIP() << "fixtures are little-endian";
    ZmPdhHQuery q = nullptr;
    ASSERT_EQ(zmPdhOpenQueryAt(source_, &q), ZM_PDH_CSTATUS_VALID_DATA);
    std::vector<ZmPdhHCounter> handles;
    for (const Counter &c : kCounters) {
        ZmPdhHCounter h = nullptr;
        ASSERT_EQ(zmPdhAddCounter(q, c.path, 0, &h), ZM_PDH_CSTATUS_VALID_DATA) << c.path;
        handles.push_back(h);
    }
    ASSERT_EQ(zmPdhCollectQueryData(q), ZM_PDH_CSTATUS_VALID_DATA);
    for (size_t i = 0; i < handles.size(); ++i) {
        const Counter &c = kCounters[i];
        ZmPdhFmtCounterValue v;
        ZmPdhStatus st = zmPdhGetFormattedCounterValue(handles[i], c.format, nullptr, &v);
        if (c.rate) {
            EXPECT_EQ(st, ZM_PDH_INVALID_DATA) << c.path;
            EXPECT_EQ(v.cStatus, ZM_PDH_CSTATUS_INVALID_DATA) << c.path;
        } else {
            EXPECT_EQ(st, ZM_PDH_CSTATUS_VALID_DATA) << c.path;
            EXPECT_DOUBLE_EQ(valueOf(v, c.format), c.expected) << c.path;
        }
    }
    secondSample();
    ASSERT_EQ(zmPdhCollectQueryData(q), ZM_PDH_CSTATUS_VALID_DATA);
    for (size_t i = 0; i < handles.size(); ++i) {
        const Counter &c = kCounters[i];
        ZmPdhFmtCounterValue v;
        ASSERT_EQ(zmPdhGetFormattedCounterValue(handles[i], c.format, nullptr, &v), ZM_PDH_CSTATUS_VALID_DATA)
            << c.path;
        EXPECT_EQ(v.cStatus, ZM_PDH_CSTATUS_VALID_DATA);
        EXPECT_NEAR(valueOf(v, c.format), c.expected, 1e-9) << c.path;
    }
    // A counter added now has one sample only, whatever the query had before.
    ZmPdhHCounter late = nullptr;
    ASSERT_EQ(zmPdhAddCounter(q, "\\System\\Context Switches/sec", 0, &late), ZM_PDH_CSTATUS_VALID_DATA);
    zmPlatClockAdvance(1000);
    ASSERT_EQ(zmPdhCollectQueryData(q), ZM_PDH_CSTATUS_VALID_DATA);
    ZmPdhFmtCounterValue v;
    EXPECT_EQ(zmPdhGetFormattedCounterValue(late, ZM_PDH_FMT_DOUBLE, nullptr, &v), ZM_PDH_INVALID_DATA);
    // Nothing moved in that second: the older counter reads a rate of 0.
    EXPECT_EQ(zmPdhGetFormattedCounterValue(handles[8], ZM_PDH_FMT_DOUBLE, nullptr, &v),
              ZM_PDH_CSTATUS_VALID_DATA);
    EXPECT_EQ(v.doubleValue, 0.0);
    EXPECT_EQ(zmPdhCloseQuery(q), ZM_PDH_CSTATUS_VALID_DATA);
}

TEST_F(PerfTest, PathsThatAreNotOfferedFailToAdd)
{
    struct Case {
        const char *path;
        ZmPdhStatus status;
    } cases[] = {
        {"\\Nothing\\% Processor Time", ZM_PDH_CSTATUS_NO_OBJECT},
        {"\\Server\\Server Sessions", ZM_PDH_CSTATUS_NO_OBJECT},
        {"\\System\\Nothing", ZM_PDH_CSTATUS_NO_COUNTER},
        {"\\Memory\\% Processor Time", ZM_PDH_CSTATUS_NO_COUNTER},
        {"\\Processor\\% Processor Time", ZM_PDH_CSTATUS_NO_INSTANCE},
        {"\\Processor(x1)\\% Processor Time", ZM_PDH_CSTATUS_NO_INSTANCE},
        {"\\PhysicalDisk(0 C:)\\% Idle Time", ZM_PDH_CSTATUS_NO_INSTANCE},
        {"\\System(_Total)\\Processes", ZM_PDH_CSTATUS_NO_INSTANCE},
        {"System\\Processes", ZM_PDH_CSTATUS_BAD_COUNTERNAME},
        {"\\System\\", ZM_PDH_CSTATUS_BAD_COUNTERNAME},
        {"\\System\\Processes\\More", ZM_PDH_CSTATUS_BAD_COUNTERNAME},
        {"\\Processor(_Total\\% Processor Time", ZM_PDH_CSTATUS_BAD_COUNTERNAME},
        {"\\\\otherhost\\System\\Processes", ZM_PDH_CSTATUS_NO_MACHINE},
    };
    ZmPdhHQuery q = nullptr;
    ASSERT_EQ(zmPdhOpenQueryAt(source_, &q), ZM_PDH_CSTATUS_VALID_DATA);
    for (const Case &c : cases) {
        ZmPdhHCounter h = nullptr;
        EXPECT_EQ(zmPdhAddCounter(q, c.path, 0, &h), c.status) << c.path;
        EXPECT_EQ(h, nullptr) << c.path;
    }
    // Nothing was added, so there is nothing to collect.
    EXPECT_EQ(zmPdhCollectQueryData(q), ZM_PDH_NO_DATA);
    EXPECT_EQ(zmPdhCollectQueryData(nullptr), ZM_PDH_INVALID_HANDLE);
    EXPECT_FALSE(zmPdhStatusText(ZM_PDH_CSTATUS_NO_COUNTER).empty());
    zmPdhCloseQuery(q);
}

TEST_F(PerfTest, MissingFilesAndProcessorsMakeOnlyTheirCountersInvalid)
{
    ZmTempDir empty;
    ZmPdhHQuery q = nullptr;
    ASSERT_EQ(zmPdhOpenQueryAt({empty.path(), empty.path(), empty.sub("utmp")}, &q),
              ZM_PDH_CSTATUS_VALID_DATA);
    ZmPdhHCounter uptime, pages, procs, sessions, idle;
    ASSERT_EQ(zmPdhAddCounter(q, "\\System\\System Up Time", 0, &uptime), 0u);
    ASSERT_EQ(zmPdhAddCounter(q, "\\Memory\\Pages/sec", 0, &pages), 0u);
    ASSERT_EQ(zmPdhAddCounter(q, "\\System\\Processes", 0, &procs), 0u);
    ASSERT_EQ(zmPdhAddCounter(q, "\\Terminal Services\\Total Sessions", 0, &sessions), 0u);
    ASSERT_EQ(zmPdhAddCounter(q, "\\PhysicalDisk(_Total)\\% Idle Time", 0, &idle), 0u);
    for (int i = 0; i < 2; ++i) {
        zmPlatClockAdvance(1000);
        ASSERT_EQ(zmPdhCollectQueryData(q), ZM_PDH_CSTATUS_VALID_DATA);
    }
    ZmPdhFmtCounterValue v;
    EXPECT_EQ(zmPdhGetFormattedCounterValue(uptime, ZM_PDH_FMT_LONG, nullptr, &v), ZM_PDH_INVALID_DATA);
    EXPECT_EQ(zmPdhGetFormattedCounterValue(pages, ZM_PDH_FMT_DOUBLE, nullptr, &v), ZM_PDH_INVALID_DATA);
    EXPECT_EQ(zmPdhGetFormattedCounterValue(idle, ZM_PDH_FMT_DOUBLE, nullptr, &v), ZM_PDH_INVALID_DATA);
    ASSERT_EQ(zmPdhGetFormattedCounterValue(procs, ZM_PDH_FMT_LONG, nullptr, &v), 0u);
    EXPECT_EQ(v.longValue, 0);
    ASSERT_EQ(zmPdhGetFormattedCounterValue(sessions, ZM_PDH_FMT_LONG, nullptr, &v), 0u);
    EXPECT_EQ(v.longValue, 0);
    zmPdhCloseQuery(q);

    // A processor that the machine does not have.
    ASSERT_EQ(zmPdhOpenQueryAt(source_, &q), 0u);
    ZmPdhHCounter cpu7;
    ASSERT_EQ(zmPdhAddCounter(q, "\\Processor(7)\\% Processor Time", 0, &cpu7), 0u);
    zmPdhCollectQueryData(q);
    secondSample();
    zmPdhCollectQueryData(q);
    EXPECT_EQ(zmPdhGetFormattedCounterValue(cpu7, ZM_PDH_FMT_DOUBLE, nullptr, &v), ZM_PDH_INVALID_DATA);
    EXPECT_EQ(v.cStatus, ZM_PDH_CSTATUS_NO_INSTANCE);
    zmPdhCloseQuery(q);
}

// The disks counted are the whole disks of each collection: one that comes
// is counted from its first listing on, one that goes is not, and a name
// that comes back is looked at anew (here without hardware behind it); while
// <sys>/block is missing the disk counters have no data.
TEST_F(PerfTest, DisksThatComeAndGoBetweenCollections)
{
    ZmTempDir sys;
    zmCollectCopyFixture("proc-collect-sys", sys.path());
    source_.sysRoot = sys.path();
    ZmPdhHQuery q = nullptr;
    ASSERT_EQ(zmPdhOpenQueryAt(source_, &q), ZM_PDH_CSTATUS_VALID_DATA);
    ZmPdhHCounter idle = nullptr, read = nullptr;
    ASSERT_EQ(zmPdhAddCounter(q, "\\PhysicalDisk(_Total)\\% Idle Time", 0, &idle), ZM_PDH_CSTATUS_VALID_DATA);
    ASSERT_EQ(zmPdhAddCounter(q, "\\System\\File Read Bytes/sec", 0, &read), ZM_PDH_CSTATUS_VALID_DATA);
    const std::string base = "   8       0 sda 100 0 2000 50 200 0 4000 100 0 1000 1500\n"
                             "   8      16 sdb 10 0 500 10 20 0 100 20 0 500 600\n";
    const ZmPdhStatus valid = ZM_PDH_CSTATUS_VALID_DATA, none = ZM_PDH_CSTATUS_INVALID_DATA;
    struct Step {
        const char *what;
        std::string sdc; // its diskstats line, if listed
        bool device;     // <sys>/block/sdc/device
        bool folder;     // <sys>/block
        ZmPdhStatus idle, read;
        double readBytes; // a second, 512 bytes a sector
    } steps[] = {
        {"sda and sdb", "", false, true, none, none, 0},
        {"sdc comes", "   8      32 sdc 5 0 1000 5 0 0 0 0 0 100 100\n", true, true,
         ZM_PDH_CALC_NEGATIVE_VALUE, valid, 1000 * 512},
        {"sdc reads", "   8      32 sdc 5 0 3000 5 0 0 0 0 0 100 100\n", true, true, valid, valid,
         2000 * 512},
        {"sdc goes", "", false, true, ZM_PDH_CALC_NEGATIVE_VALUE, ZM_PDH_CALC_NEGATIVE_VALUE, 0},
        {"sdc comes back as no disk", "   8      32 sdc 5 0 9000 5 0 0 0 0 0 100 100\n", false, true, valid,
         valid, 0},
        {"<sys>/block goes", "", false, false, none, none, 0},
        {"<sys>/block comes back", "", false, true, none, none, 0},
        {"a collection later", "", false, true, valid, valid, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        std::filesystem::remove_all(sys.sub("block/sdc"));
        if (step.device) {
            ASSERT_TRUE(zmTestWriteFile(sys.sub("block/sdc/device"), ""));
        }
        ASSERT_TRUE(zmTestWriteFile(proc_.sub("diskstats"), base + step.sdc));
        if (!step.folder)
            std::filesystem::rename(sys.sub("block"), sys.sub("away"));
        zmPlatClockAdvance(1000);
        ASSERT_EQ(zmPdhCollectQueryData(q), ZM_PDH_CSTATUS_VALID_DATA);
        if (!step.folder)
            std::filesystem::rename(sys.sub("away"), sys.sub("block"));
        ZmPdhFmtCounterValue v;
        zmPdhGetFormattedCounterValue(idle, ZM_PDH_FMT_DOUBLE, nullptr, &v);
        EXPECT_EQ(v.cStatus, step.idle);
        zmPdhGetFormattedCounterValue(read, ZM_PDH_FMT_DOUBLE, nullptr, &v);
        EXPECT_EQ(v.cStatus, step.read);
        EXPECT_EQ(v.doubleValue, step.readBytes);
    }
    zmPdhCloseQuery(q);
}

// A poll counts the processes and then reads the process table: one listing
// serves both, and only the next usage snapshot of that root.
TEST(PerfProcesses, CountAndNextUsageSnapshotShareOneListing)
{
    ZmTempDir proc;
    zmCollectCopyFixture("proc-basic", proc.path());
    ZmPdhHQuery q = nullptr;
    ASSERT_EQ(zmPdhOpenQueryAt({proc.path(), proc.path(), proc.sub("utmp")}, &q), ZM_PDH_CSTATUS_VALID_DATA);
    ZmPdhHCounter procs = nullptr;
    ASSERT_EQ(zmPdhAddCounter(q, "\\System\\Processes", 0, &procs), ZM_PDH_CSTATUS_VALID_DATA);
    ASSERT_EQ(zmPdhCollectQueryData(q), ZM_PDH_CSTATUS_VALID_DATA);
    ZmPdhFmtCounterValue v;
    ASSERT_EQ(zmPdhGetFormattedCounterValue(procs, ZM_PDH_FMT_LONG, nullptr, &v), ZM_PDH_CSTATUS_VALID_DATA);
    EXPECT_EQ(v.longValue, 10); // the unreadable 500 and the thread 201 are entries too
    // Started after the count: the snapshot of this poll does not see it, the next one does.
    std::filesystem::copy(proc.sub("400"), proc.sub("600"), std::filesystem::copy_options::recursive);
    auto pids = [&] {
        std::vector<ZmProcInfo> snap;
        std::vector<uint32_t> ids;
        EXPECT_EQ(zmPlatProcSnapshot(&snap, nullptr, proc.path(), nullptr, ZmProcDetail::Usage), 1);
        for (const ZmProcInfo &p : snap)
            ids.push_back(p.pid);
        return ids;
    };
    std::vector<uint32_t> counted{1, 2, 37, 100, 200, 201, 300, 400, 501}, later = counted;
    later.push_back(600);
    EXPECT_EQ(pids(), counted);
    EXPECT_EQ(pids(), later);
    zmPdhCloseQuery(q);
}

TEST(PerfNames, IndexesAndNamesGoBothWays)
{
    std::string list = zmPdhCounterNames();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.substr(list.size() - 2), std::string("\0\0", 2));
    std::vector<std::string> strings;
    for (size_t i = 0; i < list.size() && list[i];) {
        strings.emplace_back(list.c_str() + i);
        i += strings.back().size() + 1;
    }
    ASSERT_EQ(strings.size() % 2, 0u);
    for (const char *name :
         {"System", "System Up Time", "Processor", "% Processor Time", "File Read Bytes/sec",
          "Terminal Services", "Memory", "Pages/sec", "PhysicalDisk", "% Idle Time"}) {
        auto it = std::find(strings.begin(), strings.end(), name);
        ASSERT_NE(it, strings.end()) << name;
        ASSERT_EQ((it - strings.begin()) % 2, 1) << name;
        std::string back;
        ASSERT_EQ(zmPdhLookupPerfNameByIndex(static_cast<ZmDword>(std::stoul(*(it - 1))), &back), 0u);
        EXPECT_EQ(back, name);
    }
    std::string none;
    EXPECT_EQ(zmPdhLookupPerfNameByIndex(99999, &none), ZM_PDH_INVALID_ARGUMENT);
}

TEST(PerfMachine, ProcessorTimeAndUptimeOfThisMachine)
{
    ZmPdhHQuery q = nullptr;
    ASSERT_EQ(zmPdhOpenQuery(nullptr, 0, &q), 0u);
    ZmPdhHCounter cpu, up;
    ASSERT_EQ(zmPdhAddCounter(q, "\\Processor(_Total)\\% Processor Time", 0, &cpu), 0u);
    ASSERT_EQ(zmPdhAddCounter(q, "\\System\\System Up Time", 0, &up), 0u);
    ASSERT_EQ(zmPdhCollectQueryData(q), 0u);
    // The kernel counts processor time in ticks of 10 ms or so.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(zmPdhCollectQueryData(q), 0u);
    ZmPdhFmtCounterValue v;
    ASSERT_EQ(zmPdhGetFormattedCounterValue(cpu, ZM_PDH_FMT_DOUBLE, nullptr, &v), 0u);
    EXPECT_GE(v.doubleValue, 0.0);
    EXPECT_LE(v.doubleValue, 100.0);
    ASSERT_EQ(zmPdhGetFormattedCounterValue(up, ZM_PDH_FMT_LONG, nullptr, &v), 0u);
    EXPECT_GT(v.longValue, 0);
    zmPdhCloseQuery(q);
}
