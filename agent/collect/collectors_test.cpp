// The collectors of the poll on fixture trees of /proc.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <sys/statvfs.h>

#include "agent/collect/poll.h"
#include "agent/collect/trend.h"
#include "agent/core/runflags.h"
#include "sysinfo/disks.h"
#include "sysinfo/memory.h"
#include "sysinfo/netstat.h"
#include "sysinfo/pdh.h"
#include "sysinfo/processes.h"
#include "sysinfo/procroot_fixture.h"
#include "zm/platform/nettable.h"
#include "zm/platform/sysmem.h"

namespace
{

class CollectorsTest : public ZmProcRootTest
{
protected:
    void SetUp() override
    {
        ZmProcRootTest::SetUp();
        overlay("proc-poll-1");
        zmPollForget();
        zmPdhSetSource({proc(""), sys(), proc("no-utmp")});
    }
    void TearDown() override
    {
        zmPdhUnload();
        zmPdhSetSource({});
        g_zmServerStats = 0;
        zmRunFlagsReset();
        ZmProcRootTest::TearDown();
    }
    // The second fixture: 70 s later, process 300 gone.
    void later()
    {
        overlay("proc-poll-2");
        std::filesystem::remove_all(proc("300"));
        zmPlatClockAdvance(70000);
    }
};

TEST_F(CollectorsTest, CpuAndServerCountersFromTwoSamples)
{
    for (int server : {1, 0}) {
        SCOPED_TRACE(server);
        zmPdhUnload();
        // The counters follow the server type, not the statistics switch.
        zmAgentTypeApply(server ? "StandardServer" : "StandardClient");
        g_zmServerStats = 1;
        zmPdhValues v;
        zmPdhValuesInit(&v);
        v.contextSwitches = 12.5;
        ASSERT_EQ(zmPdhLoadCounters(0), 1);
        ASSERT_EQ(zmPdhCollect(&v), 1);
        // Rate counters need two samples; the uptime does not.
        EXPECT_EQ(v.cpu, -1.0);
        EXPECT_EQ(v.uptime, 5000);
        overlay("proc-poll-2");
        zmPlatClockAdvance(10000);
        ASSERT_EQ(zmPdhCollect(&v), 1);
        // 800 busy of 1000 ticks (I/O wait counts as idle).
        EXPECT_DOUBLE_EQ(v.cpu, 80.0);
        EXPECT_EQ(v.uptime, 5070);
        if (server) {
            EXPECT_DOUBLE_EQ(v.contextSwitches, 700.0);
            EXPECT_EQ(v.processes, 4);
        } else {
            // A client reads only the first four counters.
            EXPECT_EQ(zmPdhCounterTable()[4].available, 0);
            EXPECT_DOUBLE_EQ(v.contextSwitches, 12.5);
            EXPECT_EQ(v.activeSessions, -1);
        }
        overlay("proc-poll-1");
    }
}

TEST_F(CollectorsTest, UptimeKeepsMinusOneWhileTheCounterHasNoValue)
{
    std::filesystem::remove(proc("uptime"));
    zmPdhValues v;
    zmPdhValuesInit(&v);
    ASSERT_EQ(zmPdhLoadCounters(0), 1);
    zmPdhCollect(&v);
    zmPlatClockAdvance(1000);
    zmPdhCollect(&v);
    EXPECT_EQ(v.uptime, -1);
}

TEST_F(CollectorsTest, ProcessPairGivesCpuAndIoRatesOverMoreThanAMinute)
{
    zmProcessList list;
    zmProcessListInit(&list);
    ASSERT_EQ(zmProcessGetList(&list), 1);
    EXPECT_EQ(list.count, 3);
    zmProcessRec *py = zmProcessFindByPid(&list, 200);
    ASSERT_NE(py, nullptr);
    EXPECT_STREQ(py->name, "python3");
    EXPECT_EQ(py->measured, 0);
    EXPECT_EQ(py->cpu, 0.0);
    ASSERT_NE(py->owner, nullptr);
    EXPECT_TRUE(std::string(py->owner).ends_with("\\root")) << py->owner;

    later();
    ASSERT_EQ(zmProcessGetList(&list), 1);
    // 35 s user + 7 s kernel in 70 s; an interval taken modulo one minute
    // would read 10 s and report 100 %.
    EXPECT_EQ(py->measured, 1);
    EXPECT_NEAR(py->cpu, 60.0, 1e-9);
    EXPECT_EQ(py->io, (700000u + 70000u) / 70u);
    EXPECT_EQ(py->memory, 3072);
    EXPECT_EQ(py->threads, 6);
    zmProcessRec *gone = zmProcessFindByPid(&list, 300);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->active, 0);
    EXPECT_EQ(gone->reusable, 1);
    zmProcessRec *fresh = zmProcessFindByPid(&list, 301);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->measured, 0);
    EXPECT_EQ(list.count, 3);
    // The new process shows its counts from its second snapshot on.
    EXPECT_EQ(list.totalThreads, 1u + 6u + 0u);
    EXPECT_EQ(list.topCpu[0], py);
    EXPECT_EQ(list.topIo[0], py);

    // Scaled to the machine's CPU of the same poll: python3 is the only
    // process that used any.
    zmPlatClockAdvance(10000);
    list.systemCpu = 30.0;
    std::filesystem::remove_all(proc("301"));
    ASSERT_EQ(zmProcessGetList(&list), 1);
    EXPECT_EQ(py->cpu, 0.0);
    zmProcessListFree(&list);
}

// A process that has ended but is not yet reaped (a zombie, as the kernel
// shows it: no resident pages, one thread) is no running process: neither in
// the poll's list, its count and top tables, nor found by name for its memory.
TEST_F(CollectorsTest, EndedButUnreapedProcessesAreNoRunningOnes)
{
    auto zombie = [&](uint32_t pid, const char *name) {
        std::string id = std::to_string(pid);
        zmTestWriteFile(proc(id + "/stat"), id + " (" + name + ") Z 1 " + id + " " + id +
                                                " 0 -1 4227148 500 0 3 0 2000 100 0 0 20 0 1 0 900 0 0 "
                                                "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
        zmTestWriteFile(proc(id + "/status"), "Name:\t" + std::string(name) + "\nTgid:\t" + id + "\nPid:\t" +
                                                  id + "\nUid:\t0\t0\t0\t0\nThreads:\t1\n");
        std::filesystem::remove(proc(id + "/io"));
    };
    // An ended copy of the agent updater, ahead of the one that runs.
    zombie(250, "ksagupdater");
    zmProcessList list;
    zmProcessListInit(&list);
    ASSERT_EQ(zmProcessGetList(&list), 1);
    EXPECT_EQ(list.count, 3);
    zmProcessRec *ended = zmProcessFindByPid(&list, 250);
    EXPECT_TRUE(!ended || !ended->active);
    EXPECT_EQ(zmProcessMemoryKb("ksagupdater"), 8192);

    // python3 ends between two polls and stays unreaped.
    zmProcessRec *py = zmProcessFindByPid(&list, 200);
    ASSERT_NE(py, nullptr);
    zombie(200, "python3");
    zmPlatClockAdvance(10000);
    ASSERT_EQ(zmProcessGetList(&list), 1);
    EXPECT_EQ(py->active, 0);
    EXPECT_EQ(py->reusable, 1);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(zmProcessInList(&list, "python3"), 0);
    for (zmProcessRec *const *table :
         {list.topCpu, list.topMem, list.topIo, list.topHandles, list.topThreads})
        for (int i = 0; i < ZM_TOP_N; i++)
            EXPECT_NE(table[i], py);
    zmProcessListFree(&list);
}

TEST_F(CollectorsTest, IdTakenByAnotherProcessStartsItsRecordOver)
{
    zmProcessList list;
    zmProcessListInit(&list);
    ASSERT_EQ(zmProcessGetList(&list), 1);
    // Another program under id 200, started later, with smaller counters.
    zmTestWriteFile(proc("200/stat"),
                    "200 (other) S 1 200 200 0 -1 4194304 500 0 3 0 10 10 0 0 20 0 1 0 4000 "
                    "123456789 321 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    zmTestWriteFile(proc("200/io"), "rchar: 5\nwchar: 5\n");
    zmPlatClockAdvance(10000);
    ASSERT_EQ(zmProcessGetList(&list), 1);
    zmProcessRec *r = zmProcessFindByPid(&list, 200);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "other");
    EXPECT_EQ(r->measured, 0);
    EXPECT_EQ(r->io, 0u);
    zmProcessListFree(&list);
}

// A new id takes over the record of an ended process, so that the list no
// longer runs in id order; every process still finds its own record.
TEST_F(CollectorsTest, RecordsOutOfIdOrderAreFoundAgain)
{
    zmProcessList list;
    zmProcessListInit(&list);
    ASSERT_EQ(zmProcessGetList(&list), 1);
    later();
    ASSERT_EQ(zmProcessGetList(&list), 1); // 300 has ended, 301 is new
    zmProcessRec *ended = zmProcessFindByPid(&list, 300);
    ASSERT_NE(ended, nullptr);
    zmTestWriteFile(proc("150/stat"), "150 (late) S 1 150 150 0 -1 4194304 500 0 3 0 10 10 0 0 20 0 1 0 6000 "
                                      "123456789 64 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    zmTestWriteFile(proc("150/io"), "rchar: 1\nwchar: 1\n");
    for (int poll = 0; poll < 2; poll++) {
        zmPlatClockAdvance(10000);
        ASSERT_EQ(zmProcessGetList(&list), 1);
    }
    std::vector<uint32_t> order;
    for (zmListNode *n = list.list.head; n; n = n->next)
        order.push_back(static_cast<zmProcessRec *>(n->data)->pid);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 200, 150, 301}));
    EXPECT_STREQ(ended->name, "late");
    for (zmListNode *n = list.list.head; n; n = n->next) {
        auto *r = static_cast<zmProcessRec *>(n->data);
        EXPECT_EQ(r->measured, 1) << r->pid;
    }
    EXPECT_EQ(list.count, 4);
    zmProcessListFree(&list);
}

TEST_F(CollectorsTest, SnapshotsWithinOneMillisecondReadAgainAfterThreeSeconds)
{
    zmProcessList list;
    zmProcessListInit(&list);
    ASSERT_EQ(zmProcessGetList(&list), 1);
    sleeps.clear();
    ASSERT_EQ(zmProcessGetList(&list), 1);
    EXPECT_EQ(sleeps, std::vector<int64_t>{3000});
    EXPECT_EQ(list.count, 3);
    zmProcessListFree(&list);
}

TEST_F(CollectorsTest, TcpAndUdpRowsToAddressesPortsAndStates)
{
    zmNetstatInit();
    ASSERT_EQ(zmNetstatGet(), 1);
    struct Row {
        int proto;
        const char *local;
        int lport;
        const char *remote;
        int rport;
        const char *state;
    };
    const Row want[] = {
        {ZM_NETSTAT_TCP, "0.0.0.0", 22, "0.0.0.0", 0, "LISTEN"},
        {ZM_NETSTAT_TCP, "10.0.2.15", 22, "10.0.2.2", 50000, "ESTABLISHED"},
        {ZM_NETSTAT_TCP, "10.0.2.15", 40960, "216.90.192.46", 443, "TIME_WAIT"},
        {ZM_NETSTAT_TCP, "127.0.0.1", 8080, "127.0.0.1", 54321, "CLOSE_WAIT"},
        {ZM_NETSTAT_UDP, "0.0.0.0", 68, "0.0.0.0", 0, "LISTEN"},
        {ZM_NETSTAT_UDP, "127.0.0.1", 53, "0.0.0.0", 0, "LISTEN"},
    };
    auto rows = [] {
        std::vector<const zmNetstatRec *> out;
        for (zmListNode *n = g_zmNetstatList.head; n; n = n->next)
            if (static_cast<zmNetstatRec *>(n->data)->inUse)
                out.push_back(static_cast<zmNetstatRec *>(n->data));
        return out;
    };
    ASSERT_EQ(rows().size(), std::size(want));
    for (const Row &w : want) {
        SCOPED_TRACE(std::string(w.local) + ":" + std::to_string(w.lport));
        zmNetstatRec *r =
            zmNetstatFindConn(w.proto, inet_addr(w.local), w.lport, inet_addr(w.remote), w.rport);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(zmNetstatStateName(r->state), w.state);
    }
    // A refresh fills the rows it has; a row gone is no longer in use.
    std::filesystem::remove(proc("net/udp"));
    ASSERT_EQ(zmNetstatGet(), 1);
    EXPECT_EQ(rows().size(), 4u);
    size_t total = 0;
    for (zmListNode *n = g_zmNetstatList.head; n; n = n->next)
        total++;
    EXPECT_EQ(total, std::size(want));
}

TEST(TcpStateIndex, EveryStateOfTheSystemTable)
{
    const int want[] = {0, 7, 10, 2, 3, 1, 4, 5, 8, 11, 9, 6, 0, 0};
    for (ZmDword s = 0; s < std::size(want); s++)
        EXPECT_EQ(zmTcpStateIndex(s), want[s]) << s;
}

TEST_F(CollectorsTest, DiskTableFromMountinfoWithTypesAndSizes)
{
    zmList disks;
    zmListInit(&disks);
    ASSERT_EQ(zmDiskListRefresh(&disks), 1);
    std::vector<std::string> roots;
    for (zmListNode *n = disks.head; n; n = n->next)
        roots.push_back(static_cast<zmDiskRec *>(n->data)->mountPoint);
    // Network, CD-like images and kernel filesystems are no disks.
    EXPECT_EQ(roots, (std::vector<std::string>{"/dev/shm", "/"}));
    zmDiskRec *root = zmDiskFind(&disks, "/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->driveType, 3);
    EXPECT_EQ(zmDiskFind(&disks, "/dev/shm")->driveType, 6);
    struct statvfs vfs;
    ASSERT_EQ(statvfs("/", &vfs), 0);
    uint64_t total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    EXPECT_EQ(root->size, double(total >> 20));
    // df's Avail and Use%, a root reserve left out of what is free; the disk
    // may change a little between the two reads.
    double availMb = double((uint64_t(vfs.f_bavail) * vfs.f_frsize) >> 20);
    double inUse = root->size - double((uint64_t(vfs.f_bfree) * vfs.f_frsize) >> 20);
    EXPECT_NEAR(root->free, availMb, root->size / 100);
    EXPECT_NEAR(root->used, inUse / (inUse + availMb) * 100.0, 1.0);
    EXPECT_EQ(root->active, 1);
    EXPECT_EQ(root->present, 1);
    EXPECT_EQ(root->isNew, 0);

    // A disk that shows up later is new; one that goes stays, inactive.
    std::string extra = path("data");
    std::filesystem::create_directories(extra);
    std::string mi = zmTestReadFile(proc("self/mountinfo"));
    zmTestWriteFile(proc("self/mountinfo"), mi + "40 28 8:2 / " + extra + " rw - ext4 /dev/sda2 rw\n");
    zmPollRec rec;
    zmPollRecClear(&rec);
    rec.disks = &disks;
    zmPollRecReset(&rec);
    zmDiskListRefresh(&disks);
    zmDiskRec *added = zmDiskFind(&disks, extra.c_str());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->isNew, 1);
    zmTestWriteFile(proc("self/mountinfo"), mi);
    zmPollRecReset(&rec);
    zmDiskListRefresh(&disks);
    EXPECT_EQ(added->active, 0);
    EXPECT_EQ(added->present, 1);
    EXPECT_EQ(added->isNew, 0);
    zmDiskListFree(&disks);
}

TEST_F(CollectorsTest, ADiskWithoutFiguresIsNeverNew)
{
    zmList disks;
    zmListInit(&disks);
    ASSERT_EQ(zmDiskListRefresh(&disks), 1);
    // A fixed disk without figures (its mount point gives no statvfs):
    // inactive, not present, and no addition on any later scan.
    std::string gone = path("unmounted");
    std::string mi = zmTestReadFile(proc("self/mountinfo"));
    zmTestWriteFile(proc("self/mountinfo"), mi + "41 28 8:3 / " + gone + " rw - ext4 /dev/sda3 rw\n");
    zmPollRec rec;
    zmPollRecClear(&rec);
    rec.disks = &disks;
    for (int scan = 0; scan < 2; scan++) {
        zmPollRecReset(&rec);
        zmDiskListRefresh(&disks);
        zmDiskRec *tiny = zmDiskFind(&disks, gone.c_str());
        ASSERT_NE(tiny, nullptr);
        EXPECT_EQ(tiny->active + tiny->present + tiny->isNew, 0) << scan;
    }
    zmDiskListFree(&disks);
}

TEST_F(CollectorsTest, MemoryFigures)
{
    double phys = -1, virt = -1, freeMb = -1;
    ASSERT_EQ(zmMemoryWin32(&phys, &virt, &freeMb), 1);
    EXPECT_DOUBLE_EQ(phys, 75.0);
    EXPECT_DOUBLE_EQ(freeMb, 2048.0);
    ZmMemoryStatus ms;
    ASSERT_TRUE(zmGlobalMemoryStatusEx(&ms));
    EXPECT_DOUBLE_EQ(virt, (1.0 - double(ms.availVirtual) / ms.totalVirtual) * 100.0);
    EXPECT_GT(virt, 0.0);
    // Without meminfo the figures stay as they were.
    std::filesystem::remove(proc("meminfo"));
    phys = 5;
    ASSERT_EQ(zmMemoryWin32(&phys, &virt, &freeMb), 1);
    EXPECT_EQ(phys, 5);
}

} // namespace
