// Process records, top tables, the diagnostic and the process-down check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/collect/collectcfg.h"
#include "agent/collect/poll.h"
#include "agent/core/comrec.h"
#include "common/exclude.h"
#include "common/home_fixture.h"
#include "common/spool.h"
#include "common/strings.h"
#include "sysinfo/processes.h"
#include "sysinfo/procroot_fixture.h"
#include "zm/platform/process.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winname.h"

namespace
{

struct Proc {
    const char *name;
    double cpu;
    int32_t mem, handles, threads;
    uint64_t io;
    int active = 1;
};

// A list of records in the given order, each through the top tables.
class ProcList
{
public:
    explicit ProcList(std::initializer_list<Proc> procs)
    {
        zmProcessListInit(&list);
        uint32_t pid = 100;
        for (const Proc &p : procs) {
            zmProcessRec *r = zmProcessRecAllocate();
            r->pid = pid++;
            r->name = zmStrDup(p.name);
            r->lowerName = zmStrDup(zmWinNameKey(p.name).c_str());
            r->owner = zmStrDup("host\\root");
            r->cpu = p.cpu;
            r->memory = p.mem;
            r->handles = p.handles;
            r->threads = p.threads;
            r->io = p.io;
            r->active = p.active;
            zmListAppend(&list.list, r);
            zmProcessTopInsert(&list, r);
        }
    }
    ~ProcList() { zmProcessListFree(&list); }
    std::string top(zmProcessRec *const *table) const
    {
        std::string out;
        for (int i = 0; i < ZM_TOP_N; i++)
            out += std::string(i ? "," : "") + (table[i] ? table[i]->name : "-");
        return out;
    }
    zmProcessList list;
};

TEST(ProcessTopTables, TableOfCases)
{
    struct Case {
        const char *what;
        std::initializer_list<Proc> procs;
        const char *cpu, *mem, *io;
    };
    const Case cases[] = {
        {"short list leaves slots empty",
         {{"a", 1, 10, 1, 1, 5}, {"b", 2, 5, 1, 1, 7}},
         "b,a,-,-,-",
         "a,b,-,-,-",
         "b,a,-,-,-"},
        {"equal values keep the earlier record ahead",
         {{"a", 5, 1, 1, 1, 1}, {"b", 5, 1, 1, 1, 1}, {"c", 6, 1, 1, 1, 1}},
         "c,a,b,-,-",
         "a,b,c,-,-",
         "a,b,c,-,-"},
        {"the sixth pushes the smallest out",
         {{"a", 1, 1, 1, 1, 1},
          {"b", 2, 2, 1, 1, 2},
          {"c", 3, 3, 1, 1, 3},
          {"d", 4, 4, 1, 1, 4},
          {"e", 5, 5, 1, 1, 5},
          {"f", 6, 6, 1, 1, 6}},
         "f,e,d,c,b",
         "f,e,d,c,b",
         "f,e,d,c,b"},
        {"inactive records never enter",
         {{"a", 9, 9, 9, 9, 9, 0}, {"b", 1, 1, 1, 1, 1}},
         "b,-,-,-,-",
         "b,-,-,-,-",
         "b,-,-,-,-"},
        {"I/O compares unsigned 64-bit",
         {{"a", 0, 0, 0, 0, 1ull << 40}, {"b", 0, 0, 0, 0, 1ull << 33}},
         "a,b,-,-,-",
         "a,b,-,-,-",
         "a,b,-,-,-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProcList l(c.procs);
        EXPECT_EQ(l.top(l.list.topCpu), c.cpu);
        EXPECT_EQ(l.top(l.list.topMem), c.mem);
        EXPECT_EQ(l.top(l.list.topIo), c.io);
    }
}

TEST(ProcessTopTables, CpuScalesToTheSystemAndSortsPutTheHighestFirst)
{
    ProcList l({{"a", 20, 3, 7, 1, 0}, {"b", 60, 1, 9, 2, 0}, {"idle", 0, 2, 8, 3, 0}});
    zmProcessCpuNormalize(&l.list, 80.0, 40.0);
    EXPECT_DOUBLE_EQ(l.list.topCpu[0]->cpu, 30.0);
    EXPECT_DOUBLE_EQ(l.list.topCpu[1]->cpu, 10.0);
    EXPECT_DOUBLE_EQ(l.list.topCpu[2]->cpu, 0.0);
    auto order = [&] {
        std::string out;
        for (zmListNode *n = l.list.list.head; n; n = n->next)
            out += static_cast<zmProcessRec *>(n->data)->name;
        return out;
    };
    zmProcessSortByMem(&l.list);
    EXPECT_EQ(order(), "aidleb");
    zmProcessSortByHandles(&l.list);
    EXPECT_EQ(order(), "bidlea");
    zmProcessSortByThreads(&l.list);
    EXPECT_EQ(order(), "idleba");
}

class ProcessTextTest : public ZmHomeTest
{
};

TEST_F(ProcessTextTest, DiagnosticSectionsEachEndWithAnEmptyLine)
{
    ProcList l({{"svc", 12.5, 2048, 40, 3, 1000}, {"db", 50, 4096, 10, 8, 0}});
    char err[ZM_ERR_LEN] = "";
    std::unique_ptr<char, int (*)(void *)> text(zmProcessDiagPkt(&l.list, err), zmFreeMemory);
    ASSERT_NE(text, nullptr) << err;
    EXPECT_STREQ(text.get(), "P\nCPU\n?[101-host\\root] db\n50.000000\n?[100-host\\root] svc\n12.500000\n\n"
                             "P\nMEM\n?[101-host\\root] db\n4096\n?[100-host\\root] svc\n2048\n\n"
                             "P\nHANDLES\n?[100-host\\root] svc\n40\n?[101-host\\root] db\n10\n\n"
                             "P\nTHREADS\n?[101-host\\root] db\n8\n?[100-host\\root] svc\n3\n\n"
                             "P\nIO\n?[100-host\\root] svc\n1000\n?[101-host\\root] db\n0\n\n");
    ProcList empty({});
    EXPECT_EQ(zmProcessDiagPkt(&empty.list, err), nullptr);
    EXPECT_STREQ(err, "Process list is empty.\n");
}

// The process-down check over records made here (ZmHomeTest), or over the
// process table of a fixture /proc (ZmProcRootTest).
template <class Base> class ProcessDown : public Base
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        zmProcessesInit();
        zmLogIdInit();
        zmDpQueueInit();
        zmExcludeListInit();
        g_zmAgent.clientId = "CID";
        g_zmAgent.varId = "VAR";
        zmListInit(&watched);
    }
    void TearDown() override
    {
        while (watched.head) {
            auto *r = static_cast<zmProcessAlarmRec *>(watched.head->data);
            zmFreeMemory(r->name);
            zmFreeMemory(r->lowerName);
            zmFreeMemory(r);
            zmListRemove(&watched, watched.head);
        }
        zmExcludeListReset();
        zmAgentIdentReset();
        Base::TearDown();
    }
    // A watched process as the collect section's PC line adds it.
    zmProcessAlarmRec *watch(const char *name)
    {
        zmCfgProcessAdd(&watched, name);
        return static_cast<zmProcessAlarmRec *>(watched.tail->data);
    }
    // The lines of one check; "" when nothing was raised.
    std::string check(zmProcessList *procs, int on, const char *id = "20240102030405")
    {
        char *lines = zmProcesssCheck(procs, &watched, on, "20240102030405", "20240102030405", id);
        std::string out = lines ? lines : "";
        zmFreeMemory(lines);
        return out;
    }
    size_t clears() const { return zmDpQueueList(ZM_DP_FOLDER).size(); }
    zmList watched;
};
using ProcessDownTest = ProcessDown<ZmHomeTest>;
using ProcessDownOnTheMachine = ProcessDown<ZmProcRootTest>;

TEST_F(ProcessDownTest, RaisesOnceClearsOnceAndFollowsItsSwitch)
{
    ProcList running({{"Sshd", 0, 0, 0, 0, 0}});
    zmProcessAlarmRec *sshd = watch("SSHD");
    zmProcessAlarmRec *missing = watch("nosuchprogram");
    // Case is ignored; a name no program has stays missing, and is said once.
    EXPECT_EQ(check(&running.list, 1), "p\nnosuchprogram\n\n");
    EXPECT_EQ(zmProcessesAlarming(), 1);
    EXPECT_STREQ(missing->alarmId, "20240102030405");
    EXPECT_EQ(sshd->alarmActive, 0);
    EXPECT_EQ(check(&running.list, 1), "");
    EXPECT_EQ(clears(), 0u);

    // Switched off: the open alarm is cleared once, then nothing.
    EXPECT_EQ(check(&running.list, 0), "");
    EXPECT_EQ(missing->cleared, 1);
    EXPECT_EQ(check(&running.list, 0), "");
    ASSERT_EQ(clears(), 1u);
    std::vector<zmDpRecord> dps;
    char err[ZM_ERR_LEN];
    ASSERT_EQ(zmDpFileRead(ZM_DP_FOLDER, zmDpQueueList(ZM_DP_FOLDER)[0].c_str(), dps, err), 1) << err;
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].type, 'S');
    EXPECT_EQ(dps[0].payload,
              "CID\nVAR\n20240102030405\n20240102030405\n20240102030405\np\nnosuchprogram\n\n");

    // On again: the still missing process is raised again.
    EXPECT_EQ(check(&running.list, 1, "20240102030500"), "p\nnosuchprogram\n\n");
    // No longer configured, or excluded: cleared at the next check.
    missing->watched = 0;
    EXPECT_EQ(check(&running.list, 1), "");
    EXPECT_EQ(missing->alarmActive, 0);
    EXPECT_EQ(zmProcessesAlarming(), 0);
    missing->watched = 1;
    zmExcludeListParse("p\tnosuch.*\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0");
    EXPECT_EQ(check(&running.list, 1), "");
    EXPECT_EQ(missing->alarmActive, 0);
}

// A watched process that has crashed is down at once, also while its parent
// has not yet reaped it.
TEST_F(ProcessDownTest, EndedButUnreapedProcessIsDown)
{
    std::string name = "zmended" + std::to_string(getpid() % 100000);
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_NAME, name.c_str());
        _exit(1);
    }
    ASSERT_GT(child, 0);
    // Real time: the fixture's clock is a fake one.
    ZmProcInfo p;
    for (int i = 0;
         !(zmPlatProcRead(uint32_t(child), &p, nullptr, "/proc") && p.state == 'Z' && p.name == name); i++) {
        ASSERT_LT(i, 1000) << "no zombie " << name;
        usleep(10000);
    }
    zmProcessList procs;
    zmProcessListInit(&procs);
    ASSERT_EQ(zmProcessGetList(&procs), 1);
    zmProcessRec *rec = zmProcessFindByPid(&procs, uint32_t(child));
    EXPECT_TRUE(!rec || !rec->active);
    watch(name.c_str());
    EXPECT_EQ(check(&procs, 1), "p\n" + name + "\n\n");
    zmProcessListFree(&procs);
    waitpid(child, nullptr, 0);
}

// The layer hands a name up as Windows could hold it ("run?me" as
// "run_me", a byte that is not UTF-8 as U+FFFD); a watched name is compared
// in the same form and case-blind beyond ASCII, so that the process it names
// is seen running. A shown form stands for each real name it may come from,
// braces as parentheses included.
TEST_F(ProcessDownOnTheMachine, WatchedNamesAreComparedAsTheLayerHandsNamesUp)
{
    int pid = 400;
    for (const char *comm : {"caf\xe9", "run?me", "Tab\there", "x{y}", "a_b", "x:y", "ärger-prozeß"}) {
        std::string id = std::to_string(pid++);
        zmTestWriteFile(proc(id + "/stat"),
                        id + " (" + comm + ") S 1 " + id + " " + id +
                            " 0 -1 4194304 500 0 3 0 20 10 0 0 20 0 1 0 900 123456789 "
                            "512 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
        zmTestWriteFile(proc(id + "/status"), "Name:\t" + std::string(comm) + "\nTgid:\t" + id + "\nPid:\t" +
                                                  id + "\nThreads:\t1\n");
    }
    zmProcessList procs;
    zmProcessListInit(&procs);
    ASSERT_EQ(zmProcessGetList(&procs), 1);
    for (const char *name : {"run?me", "RUN?ME", "run_me", "tab\there", "x{y}", "x(y)", "X(Y)", "a|b", "a_b",
                             "x:y", "x|y", "ÄRGER-PROZEß", "Ärger-Prozeß", "caf\xe9", "CAF\xef\xbf\xbd"})
        watch(name);
    watch("run*me");
    watch("missing");
    watch("arger-prozeß");
    EXPECT_EQ(check(&procs, 1), "p\nmissing\n\np\narger-prozeß\n\n");
    char err[ZM_ERR_LEN] = "";
    std::unique_ptr<char, int (*)(void *)> diag(zmProcessDiagPkt(&procs, err), zmFreeMemory);
    ASSERT_NE(diag, nullptr) << err;
    EXPECT_NE(std::strstr(diag.get(), "] caf\xef\xbf\xbd\n"), nullptr) << "the diagnostic is UTF-8 too";
    EXPECT_TRUE(zmUtf8IsValid(diag.get()));
    zmProcessListFree(&procs);
}

TEST_F(ProcessDownTest, AlarmRecordsFoundByTheirExactName)
{
    zmProcessAlarmRec *r = watch("Agent");
    EXPECT_EQ(zmProcessAlarmFind(&watched, "Agent"), r);
    EXPECT_EQ(zmProcessAlarmFind(&watched, "agent"), nullptr);
    ProcList none({});
    EXPECT_EQ(zmProcesssCheck(&none.list, nullptr, 1, "t", "t", "id"), nullptr);
}

} // namespace
