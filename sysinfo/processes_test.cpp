// The five sorts of the process list: highest first, equal values in the
// order the reports have always shown them.
#include "sysinfo/processes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/strings.h"
#include "sysinfo/procroot_fixture.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winname.h"

namespace
{

// A list of records whose memory, handles, threads, CPU and I/O are the
// given values; the record's name is its place in the list.
class ValueList
{
public:
    explicit ValueList(const std::vector<int> &values)
    {
        zmProcessListInit(&list);
        for (size_t i = 0; i < values.size(); i++) {
            zmProcessRec *r = zmProcessRecAllocate();
            r->pid = static_cast<uint32_t>(100 + i);
            r->name = zmStrDup(std::to_string(i).c_str());
            r->memory = r->handles = r->threads = values[i];
            r->cpu = values[i] / 4.0;
            r->io = static_cast<uint64_t>(values[i]) << 33;
            zmListAppend(&list.list, r);
        }
    }
    ~ValueList() { zmProcessListFree(&list); }
    std::vector<int> order() const
    {
        std::vector<int> out;
        for (zmListNode *n = list.list.head; n; n = n->next)
            out.push_back(std::stoi(static_cast<zmProcessRec *>(n->data)->name));
        return out;
    }
    zmProcessList list;
};

// The order the reports have shown: each place takes, by exchanges, the
// highest value of the places after it (ties left where they stand).
std::vector<int> shownOrder(const std::vector<int> &values, std::vector<int> order)
{
    for (size_t i = 0; i < order.size(); i++)
        for (size_t j = i + 1; j < order.size(); j++)
            if (values[order[i]] < values[order[j]])
                std::swap(order[i], order[j]);
    return order;
}

using SortFn = int (*)(zmProcessList *);
const SortFn kSorts[] = {zmProcessSortByCpu, zmProcessSortByMem, zmProcessSortByIo, zmProcessSortByHandles,
                         zmProcessSortByThreads};

TEST(ProcessSorts, EqualValuesKeepTheOrderTheReportsShow)
{
    struct Case {
        std::vector<int> values;
        std::vector<int> order;
    } cases[] = {
        {{}, {}},
        {{7}, {0}},
        {{2, 2, 2}, {0, 1, 2}},
        {{1, 2, 3}, {2, 1, 0}},
        // A higher value passed over ties turns them around.
        {{1, 2, 2, 3}, {3, 2, 1, 0}},
        {{1, 3, 1, 2, 1, 2, 2, 2}, {1, 3, 5, 6, 7, 2, 0, 4}},
        {{2, 2, 1, 2, 3, 3, 1, 1}, {4, 5, 3, 0, 1, 2, 6, 7}},
        {{3, 3, 2, 1, 3, 2, 3, 3}, {0, 1, 4, 6, 7, 2, 5, 3}},
    };
    for (SortFn sort : kSorts) {
        for (const Case &c : cases) {
            ValueList l(c.values);
            EXPECT_EQ(sort(&l.list), 1);
            EXPECT_EQ(l.order(), c.order) << testing::PrintToString(c.values);
        }
    }
}

// The report sorts one list five times in turn: each sort starts from the
// order the one before left.
TEST(ProcessSorts, SortsInTurnMatchTheShownOrderOnManyLists)
{
    std::mt19937 rng(72);
    for (int round = 0; round < 300; round++) {
        size_t n = rng() % 60;
        int spread = 1 + static_cast<int>(rng() % 8);
        std::vector<int> values(n);
        for (int &v : values)
            v = static_cast<int>(rng() % spread);
        ValueList l(values);
        std::vector<int> expected(n);
        for (size_t i = 0; i < n; i++)
            expected[i] = static_cast<int>(i);
        for (SortFn sort : kSorts) {
            sort(&l.list);
            expected = shownOrder(values, expected);
            ASSERT_EQ(l.order(), expected) << testing::PrintToString(values);
        }
    }
}

class ProcessTableTest : public ZmProcRootTest
{
protected:
    void SetUp() override
    {
        zmProcessListInit(&list);
        ZmProcRootTest::SetUp();
        overlay("proc-poll-1"); // processes 1, 200 and 300
    }
    void TearDown() override
    {
        zmProcessListFree(&list);
        ZmProcRootTest::TearDown();
    }
    // userTicks: the process's user time so far, in clock ticks.
    void start(uint32_t pid, const char *name, int startTicks, long userTicks = 10)
    {
        std::string id = std::to_string(pid);
        zmTestWriteFile(proc(id + "/stat"),
                        id + " (" + name + ") S 1 " + id + " " + id + " 0 -1 4194304 500 0 3 0 " +
                            std::to_string(userTicks) + " 10 0 0 20 0 1 0 " + std::to_string(startTicks) +
                            " 123456789 64 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
        zmTestWriteFile(proc(id + "/io"), "rchar: 1\nwchar: 1\n");
    }
    void end(uint32_t pid) { std::filesystem::remove_all(proc(std::to_string(pid))); }
    // The machine's processors, as the CPU lines of its stat file count them.
    void processors(int count)
    {
        std::string text = "cpu  1000 0 500 8000 500 0 0 0 0 0\n";
        for (int i = 0; i < count; i++)
            text += "cpu" + std::to_string(i) + " 100 0 50 800 50 0 0 0 0 0\n";
        zmTestWriteFile(proc("stat"), text + "intr 5 1 2 2\nctxt 100000\nbtime 1700000000\nprocesses 5000\n");
    }
    double cpuOf(uint32_t pid) { return zmProcessFindByPid(&list, pid)->cpu; }
    // The process runs the program file exe, started as argv0 along PATH;
    // its root is the machine's.
    void runs(uint32_t pid, const std::string &exe, const std::string &argv0, const std::string &path)
    {
        namespace fs = std::filesystem;
        std::string id = std::to_string(pid);
        for (const char *link : {"exe", "cwd", "root"})
            fs::remove(proc(id + "/" + link));
        fs::create_symlink(exe, proc(id + "/exe"));
        fs::create_symlink("/", proc(id + "/cwd"));
        fs::create_symlink("/", proc(id + "/root"));
        zmTestWriteFile(proc(id + "/cmdline"), argv0 + '\0');
        zmTestWriteFile(proc(id + "/environ"), "PATH=" + path + '\0');
    }
    bool watched(const char *name) { return zmProcessInList(&list, zmWinNameKey(name).c_str()) == 1; }
    void refresh()
    {
        zmPlatClockAdvance(10000);
        ASSERT_EQ(zmProcessListRefresh(&list), 1);
    }
    // Each record as pid:name, in list order.
    std::string records() const
    {
        std::string out;
        for (zmListNode *n = list.list.head; n; n = n->next) {
            auto *r = static_cast<zmProcessRec *>(n->data);
            out += (out.empty() ? "" : " ") + std::to_string(r->pid) + ":" + r->name + (r->active ? "" : "-");
        }
        return out;
    }
    zmProcessList list;
};

// New processes take the records of ended ones first to last; an id whose
// record another process took finds none of its own, and an id that comes
// back with another start is a new process in its old record.
TEST_F(ProcessTableTest, NewProcessesTakeEndedRecordsInListOrder)
{
    refresh();
    EXPECT_EQ(records(), "1:systemd 200:python3 300:ksagupdater");
    end(200);
    end(300);
    refresh();
    EXPECT_EQ(records(), "1:systemd 200:python3- 300:ksagupdater-");
    start(150, "first", 6000);
    start(200, "second", 6001);
    start(400, "third", 6002);
    refresh();
    EXPECT_EQ(records(), "1:systemd 150:first 200:second 400:third");
    zmProcessRec *first = zmProcessFindByPid(&list, 150);
    start(150, "again", 7000);
    refresh();
    EXPECT_EQ(records(), "1:systemd 150:again 200:second 400:third");
    EXPECT_EQ(zmProcessFindByPid(&list, 150), first);
    EXPECT_EQ(first->measured, 0);
    EXPECT_EQ(zmProcessFindByPid(&list, 200)->measured, 1);
}

// A process's CPU is its share of all the processors the machine's total
// counts: two busy threads read twice one, on one processor as on sixteen.
TEST_F(ProcessTableTest, CpuIsAShareOfEveryProcessorOfTheMachine)
{
    struct Case {
        int processors;
        long ticks; // what the one-thread process uses of 10 s (1000 ticks)
        double one, two;
    } cases[] = {
        {1, 250, 25.0, 50.0},
        {4, 1000, 25.0, 50.0},
        {16, 1000, 6.25, 12.5},
        // Busier than the machine can be (a sampling slip) reads all of it.
        {1, 1000, 100.0, 100.0},
    };
    for (const Case &c : cases) {
        zmProcessListFree(&list);
        processors(c.processors);
        start(500, "one", 8000, 0);
        start(600, "two", 8000, 0);
        refresh();
        start(500, "one", 8000, c.ticks);
        start(600, "two", 8000, 2 * c.ticks);
        refresh();
        EXPECT_DOUBLE_EQ(cpuOf(500), c.one) << c.processors << " processors";
        EXPECT_DOUBLE_EQ(cpuOf(600), c.two) << c.processors << " processors";
    }
}

// A name longer than its 255 bytes once mended (each byte that is not UTF-8
// becomes the 3 bytes of U+FFFD) is cut after the last whole character that
// fits, so the lists and the diagnostic stay valid UTF-8; a name that fits
// stays whole.
TEST_F(ProcessTableTest, LongNamesAreCutAfterAWholeCharacter)
{
    std::string replaced = "a", accents; // 84 U+FFFD after the a; 127 é
    while (replaced.size() < 1 + 84 * 3)
        replaced += "\xef\xbf\xbd";
    while (accents.size() < 127 * 2)
        accents += "\xc3\xa9";
    struct Case {
        std::string file, name;
    } cases[] = {
        {"a" + std::string(254, '\xe9'), replaced},
        {accents + "\xc3\xa9", accents},
        {std::string(255, 'n'), std::string(255, 'n')},
    };
    uint32_t pid = 700;
    for (const Case &c : cases) {
        start(pid, "x", 9000);
        std::filesystem::create_symlink("/opt/" + c.file, proc(std::to_string(pid) + "/exe"));
        pid++;
    }
    refresh();
    refresh();
    pid = 700;
    for (const Case &c : cases)
        EXPECT_EQ(zmProcessFindByPid(&list, pid++)->name, c.name);
    for (zmListNode *n = list.list.head; n; n = n->next)
        zmProcessTopInsert(&list, static_cast<zmProcessRec *>(n->data));
    char err[ZM_ERR_LEN] = "";
    char *diag = zmProcessDiagPkt(&list, err);
    ASSERT_TRUE(diag) << err;
    EXPECT_TRUE(zmUtf8IsValid(diag));
    zmFreeMemory(diag);
}

// A watched name finds a program by the link it was started through as
// well (awk for the mawk it runs), never by a look-alike; the record keeps
// the image name that the lists show. A process that runs exec is named by
// what it runs now.
TEST_F(ProcessTableTest, WatchedNamesFindProgramsByTheLinkTheyWereStartedThrough)
{
    ZmTempDir machine;
    const std::string bin = machine.sub("bin");
    for (const char *file : {"mawk", "sleep"}) {
        zmTestWriteFile(bin + "/" + file, "#!\n");
        std::filesystem::permissions(bin + "/" + file, std::filesystem::perms::owner_all);
    }
    std::filesystem::create_symlink("mawk", bin + "/awk");
    start(500, "mawk", 8000);
    runs(500, bin + "/mawk", "awk", bin);
    refresh();
    EXPECT_STREQ(zmProcessFindByPid(&list, 500)->name, "mawk");
    for (const char *name : {"awk", "AWK", "mawk"})
        EXPECT_TRUE(watched(name)) << name;
    for (const char *name : {"aw", "awkk", "gawk"})
        EXPECT_FALSE(watched(name)) << name;

    start(500, "sleep", 8000);
    runs(500, bin + "/sleep", "sleep", bin);
    refresh();
    EXPECT_STREQ(zmProcessFindByPid(&list, 500)->name, "sleep");
    EXPECT_EQ(zmProcessFindByPid(&list, 500)->measured, 1);
    EXPECT_TRUE(watched("sleep"));
    EXPECT_FALSE(watched("awk"));
    EXPECT_FALSE(watched("mawk"));
}

} // namespace
