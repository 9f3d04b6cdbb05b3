#include "agent/netcheck/extthread.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "agent/core/cfgbuf.h"
#include "agent/netcheck/ext_fixture.h"
#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/refused.h"
#include "platform/linux/zip_fixture.h"
#include "tests/support/testenv.h"
#include "tests/support/withoutlib.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/registry.h"
#include "zm/platform/zip.h"

namespace
{

// The extension test base with the worker table back at its start.
class ZmExtPoolTest : public ZmExtTest
{
protected:
    void TearDown() override
    {
        for (zmExtWorkerRec &w : g_zmExtWorkers) {
            zmDebugRecFree(&w.log);
            w.busy = 0;
            w.job = nullptr;
            w.runningPid = 0;
            w.runningCfg = nullptr;
        }
        g_zmExtPoolSize = 0;
        ZmExtTest::TearDown();
    }
};

bool alive(int pid)
{
    std::string stat = zmTestReadFile("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z") == std::string::npos;
}

bool endsSoon(int pid)
{
    for (int i = 0; i < 300 && alive(pid); ++i)
        usleep(10000);
    return !alive(pid);
}

class ExtWorker : public ZmExtPoolTest
{
protected:
    void SetUp() override
    {
        ZmExtPoolTest::SetUp();
        // The program's wait sleeps on the fake clock: without a real
        // millisecond a sleep, a program slow to start on a loaded machine
        // would run into its fake time-out.
        zmPlatClockOnSleep([](int64_t) { usleep(1000); });
        ext.command = "run.sh";
        ext.manifestValid = 1;
        zmExtWorkerRecInit(0);
        w = &g_zmExtWorkers[0];
    }

    zmExtClientRec *client(const std::string &id)
    {
        for (auto &c : ext.clients)
            if (c->clientId == id)
                return c.get();
        ext.clients.push_back(std::make_unique<zmExtClientRec>());
        ext.clients.back()->clientId = id;
        ext.clients.back()->ext = &ext;
        ext.clients.back()->passTime = kStart;
        return ext.clients.back().get();
    }
    zmExtCfgRec *cfg(const std::string &name, const std::string &clientId = "CID1")
    {
        zmExtClientRec *c = client(clientId);
        c->cfgs.push_back(std::make_unique<zmExtCfgRec>());
        zmExtCfgRec *r = c->cfgs.back().get();
        r->name = name;
        r->client = c;
        r->alarmColumn = "Col";
        return r;
    }
    // An extension program: a shell script in the extension's folder.
    void script(const std::string &rel, const std::string &body)
    {
        write("ext/EXT/" + rel, "#!/bin/sh\n" + body);
        chmod(path("ext/EXT/" + rel).c_str(), 0755);
    }
    // One job of worker 0 for the client, with the given cfgs due.
    void serve(zmExtClientRec *c, std::initializer_list<zmExtCfgRec *> due)
    {
        for (zmExtCfgRec *r : due)
            r->due = 1;
        c->busy = 1;
        zmExtWorkerServe(w, c);
        EXPECT_EQ(c->busy.load(), 0);
        EXPECT_EQ(w->busy.load(), 0);
    }
    std::string workerLog() { return entries("log/extThread0.dbg"); }

    zmExtWorkerRec *w = nullptr;
};

} // namespace

TEST_F(ExtWorker, RunsTheCommandAsWordsOfItsOwn)
{
    script("run.sh", "printf '%s|' \"$@\" > args.txt; pwd >> args.txt\n");
    script("bin/other", "printf '%s|' \"$@\" > args.txt\n");
    // A drive names no folder of the extension, even where one is named so.
    script("C:/run.sh", "printf '%s|' \"$@\" > args.txt\n");
    std::string home = path("");
    home.pop_back();
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(home.c_str(), real));
    const std::string pwd = std::string(real) + "/ext/EXT\n";
    struct Case {
        std::string command;
        int prepend;
        std::string client;
        int result;
        std::string args;  // what the program saw
        std::string shown; // the command line of the log
    } cases[] = {
        {"run.sh", 1, "CID1", 1, "-cfg|c.cfg|" + pwd, home + "/ext/EXT/run.sh -cfg c.cfg"},
        {"bin\\other \"a b\" x;y", 1, "CID1", 1, "a b|x;y|-cfg|c.cfg|", ""},
        {"run.sh", 1, "VA7", 1, "-cfg|c.cfg|-workdir|clientids/VA7|" + pwd,
         home + "/ext/EXT/run.sh -cfg c.cfg -workdir \"clientids/VA7\""},
        {"\"" + home + "/ext/EXT/bin/other\" -p", 0, "CID1", 1, "-p|-cfg|c.cfg|", ""},
        {"../run.sh", 1, "CID1", 0, "", ""},
        {"bin/../../EXT/run.sh", 1, "CID1", 0, "", ""},
        {"C:\\run.sh", 1, "CID1", 0, "", ""},
        {"/bin/sh -c 'touch args.txt'", 1, "CID1", 0, "", ""},
        {"missing.exe", 1, "CID1", 0, "", ""},
        {"  ", 0, "CID1", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        std::filesystem::remove(path("ext/EXT/args.txt"));
        ext.command = c.command;
        ext.prependPath = c.prepend;
        zmExtCfgRec *r = cfg("c", c.client);
        std::string shown, emsg;
        zmExtWorkerRun(w, r, &shown, &emsg);
        EXPECT_EQ(r->result, c.result) << emsg;
        EXPECT_EQ(read("ext/EXT/args.txt"), c.args);
        if (!c.shown.empty()) {
            EXPECT_EQ(shown, c.shown);
        }
        EXPECT_EQ(r->running.load(), 0);
        EXPECT_EQ(w->runningPid.load(), 0);
        if (c.result == 0) {
            EXPECT_FALSE(emsg.empty());
        }
    }
    EXPECT_NE(workerLog().find("zmExtWorkerThread(): Creating process '" + home +
                               "/ext/EXT/run.sh -cfg c.cfg' with timeout = 300 seconds.\n"),
              std::string::npos);
}

TEST_F(ExtWorker, TimeOutEndsTheProgramAndItsChild)
{
    zmPlatClockReal(); // the script must get as far as starting its child
    script("run.sh", "sleep 300 &\necho $! > child.pid\nexec sleep 300\n");
    zmExtCfgRec *r = cfg("c");
    r->timeout = 1;
    std::string shown, emsg;
    zmExtWorkerRun(w, r, &shown, &emsg);
    EXPECT_EQ(r->result, 2);
    int child = std::atoi(read("ext/EXT/child.pid").c_str());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(endsSoon(child));
    EXPECT_FALSE(alive(r->pid));
}

TEST_F(ExtWorker, RunErrorAlarmsFollowTheResults)
{
    // Waits take real time too, so that a quick program ends within them.
    zmPlatClockOnSleep([](int64_t) { usleep(1000); });
    zmExtCfgRec *r = cfg("c");
    zmExtClientRec *c = r->client;
    r->timeout = 1;
    const std::string state = "state/ext-EXT-CID1-c.sta", subsystem = "\nCol\nRUN_ERROR (c)\n";

    // Cannot start: one alarm and its diagnosis with the reason.
    ext.command = "missing";
    serve(c, {r});
    std::vector<ZmExtDp> got = dps();
    ASSERT_EQ(got.size(), 2u);
    std::string first = r->alarmId;
    ASSERT_EQ(first.size(), 14u);
    EXPECT_EQ(got[0].type, 'a');
    EXPECT_EQ(got[0].payload, "CID1\nVAR1\n" + first + "\n20240115120000\n20240115120000" + subsystem +
                                  "7Monitor error.\n\n");
    EXPECT_EQ(got[1].type, 'i');
    EXPECT_NE(got[1].payload.find("\naExtension run failed. cmd = '" + path("ext/EXT/missing") +
                                  " -cfg c.cfg', cfg = 'c', emsg = "),
              std::string::npos);
    EXPECT_EQ(read(state), first + "|FAILED");

    // The same again: nothing new.
    serve(c, {r});
    EXPECT_EQ(dps().size(), 2u);
    EXPECT_NE(workerLog().find("Not sending alarm since this is the same as last run."), std::string::npos);

    // The other kind of failure: the first alarm is cleared, a new one raised.
    script("run.sh", "exec sleep 300\n");
    ext.command = "run.sh";
    serve(c, {r});
    got = dps();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2].type, 'c');
    EXPECT_EQ(got[2].payload, "CID1\nVAR1\n" + first + "\n20240115120000\n20240115120000" + subsystem + "\n");
    std::string second = r->alarmId;
    EXPECT_NE(second, first);
    EXPECT_NE(got[4].payload.find("\naExtension run timed out. cmd = '" + path("ext/EXT/run.sh") +
                                  " -cfg c.cfg'; cfg: 'c'; timeout = 1 seconds\n"),
              std::string::npos);
    EXPECT_EQ(read(state), second + "|TIMEOUT");

    // After a restart the state file holds the open alarm: another time-out
    // raises nothing.
    ext.clients.clear();
    r = cfg("c");
    c = r->client;
    r->timeout = 1;
    serve(c, {r});
    EXPECT_EQ(dps().size(), 5u);
    EXPECT_EQ(r->alarmId, second);

    // Success clears it and the state file goes.
    script("run.sh", "exit 3\n");
    r->timeout = 300;
    serve(c, {r});
    got = dps();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5].type, 'c');
    EXPECT_EQ(got[5].payload.substr(0, 25), "CID1\nVAR1\n" + second + "\n");
    EXPECT_FALSE(exists(state));
    EXPECT_TRUE(r->alarmId.empty());
    serve(c, {r});
    EXPECT_EQ(dps().size(), 6u);

    // Without an alarm column no alarm is sent.
    r->alarmColumn.clear();
    ext.command = "missing";
    serve(c, {r});
    EXPECT_EQ(dps().size(), 6u);
    EXPECT_FALSE(exists(state));
}

TEST_F(ExtWorker, RunStateFile)
{
    zmExtCfgRec *r = cfg("c");
    struct Case {
        const char *content;
        int restored;
        const char *alarmId;
        int result;
    } cases[] = {
        {"20240101000000|TIMEOUT", 1, "20240101000000", 2},
        {"20240101000001|FAILED\n", 1, "20240101000001", 0},
        {"20240101000002|other", 1, "20240101000002", 0},
        {"a|b|c", 0, "", -1},
        {"no bar", 0, "", -1},
        {"|TIMEOUT", 0, "", -1},
    };
    for (const Case &c : cases) {
        r->alarmId.clear();
        r->result = -1;
        write("state/ext-EXT-CID1-c.sta", c.content);
        EXPECT_EQ(zmExtRunStateRead(r), c.restored) << c.content;
        EXPECT_EQ(r->alarmId, c.alarmId);
        EXPECT_EQ(r->result, c.result);
        EXPECT_EQ(exists("state/ext-EXT-CID1-c.sta"), c.restored == 1) << c.content;
    }
    std::filesystem::remove(path("state/ext-EXT-CID1-c.sta"));
    EXPECT_EQ(zmExtRunStateRead(r), 0);
}

TEST_F(ExtWorker, OneCfgPerJobUnlessTheExtensionTakesSeveral)
{
    script("run.sh", "echo \"$2\" >> runs.txt\n");
    zmExtCfgRec *c1 = cfg("c1"), *c2 = cfg("c2"), *va = cfg("v", "VA7");
    write("ext/EXT/c1.cfg", "one\n");
    serve(c1->client, {c1, c2});
    EXPECT_EQ(read("ext/EXT/runs.txt"), "c1.cfg\n");
    EXPECT_EQ(read("ext/EXT/Default.cfg"), "one\n");
    EXPECT_EQ(c2->due.load(), 0);
    EXPECT_NE(workerLog().find("Ignoring cfg 'c2' due to either ext not supporting multi cfgs"),
              std::string::npos);
    serve(va->client, {va});
    EXPECT_EQ(read("ext/EXT/runs.txt"), "c1.cfg\n");

    ext.multiCfg = 1;
    serve(c1->client, {c1, c2});
    serve(va->client, {va});
    EXPECT_EQ(read("ext/EXT/runs.txt"), "c1.cfg\nc1.cfg\nc2.cfg\nv.cfg\n");

    // A stopping agent releases a job at once.
    g_zmRun.stopping = 1;
    serve(c1->client, {c1});
    EXPECT_EQ(read("ext/EXT/runs.txt"), "c1.cfg\nc1.cfg\nc2.cfg\nv.cfg\n");
}

TEST_F(ExtWorker, DispatchTakesTheFirstFreeWorker)
{
    for (int i = 1; i < 3; ++i)
        zmExtWorkerRecInit(i);
    zmExtClientRec *a = client("CID1"), *b = client("VA7");
    g_zmExtWorkers[0].busy = 1;
    EXPECT_EQ(zmExtThreadDispatch(3, a), 1);
    EXPECT_EQ(g_zmExtWorkers[1].job.load(), a);
    EXPECT_EQ(g_zmExtWorkers[1].busy.load(), 1);
    EXPECT_EQ(a->busy.load(), 1);
    EXPECT_EQ(zmExtThreadDispatch(2, b), 0);
    EXPECT_EQ(zmExtThreadDispatch(0, b), 0);
    g_zmRun.stopping = 1;
    EXPECT_EQ(zmExtThreadDispatch(3, b), 0);
    g_zmRun.stopping = 0;
    EXPECT_EQ(zmExtThreadDispatch(3, b), 1);
    EXPECT_EQ(g_zmExtWorkers[2].job.load(), b);
    EXPECT_NE(entries("log/ext.dbg").find("zmExtThreadDispatch(): Dispatching EXT (VA7) to thread 2.\n"),
              std::string::npos);
}

TEST_F(ExtWorker, InstallReplacesTheFolderOrDropsABadPackage)
{
    zmTestMakeZip(path("tmp/install/EXT-LNX.zip"),
                  {{"manifest.ini", "version=2\ncmd=run.sh\n", 0}, {"run.sh", "#!/bin/sh\n", 0100755}});
    std::string pkg = read("tmp/install/EXT-LNX.zip");
    ext.manifestTime = 5;
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 1);
    EXPECT_EQ(read("ext/EXT/manifest.ini"), "version=2\ncmd=run.sh\n");
    struct stat st;
    ASSERT_EQ(stat(path("ext/EXT/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(read("production/EXT-LNX.zip"), pkg);
    EXPECT_FALSE(exists("tmp/install/EXT-LNX.zip"));
    EXPECT_EQ(ext.manifestTime, -1);
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 0);

    // Corrupt, or with an entry that leaves the folder: logged, deleted, and
    // not counted as installed.
    std::filesystem::remove(path("production/EXT-LNX.zip"));
    write("tmp/install/EXT-LNX.zip", "PK\x03\x04 broken");
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 0);
    zmTestMakeZip(path("tmp/install/EXT-LNX.zip"), {{"../../outside.txt", "x", 0}});
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 0);
    EXPECT_FALSE(exists("tmp/install/EXT-LNX.zip"));
    EXPECT_FALSE(exists("production/EXT-LNX.zip"));
    EXPECT_FALSE(exists("outside.txt"));
    EXPECT_NE(agentLog().find("zmExtInstall(): Package of extension 'EXT' not installed: "),
              std::string::npos);
    EXPECT_EQ(zmExtInstall(&ext, "../LNX"), 0);
}

TEST_F(ExtWorker, APackageAboveTheCapIsDeletedAndItsBytesNotTriedAgain)
{
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "MaxUnpackBytes", zmRegValueDword(1000)),
              ZM_ERROR_SUCCESS);
    zmCaBundleReload();
    // No entry above the cap: their sum is.
    zmTestMakeZip(path("tmp/install/EXT-LNX.zip"), {{"manifest.ini", "version=3\n", 0},
                                                    {"a.bin", std::string(600, 'a'), 0},
                                                    {"b.bin", std::string(600, 'b'), 0}});
    std::string pkg = read("tmp/install/EXT-LNX.zip");
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 0);
    EXPECT_FALSE(exists("tmp/install/EXT-LNX.zip"));
    EXPECT_FALSE(exists("production/EXT-LNX.zip"));
    EXPECT_FALSE(exists("ext/EXT/a.bin"));
    EXPECT_NE(
        agentLog().find("not installed: refused: the entries declare 1210 bytes, more than the cap of 1000 "
                        "bytes"),
        std::string::npos)
        << agentLog();

    // Delivered again unchanged: deleted unread; changed: installed.
    ASSERT_TRUE(write("tmp/install/EXT-LNX.zip", pkg));
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 0);
    EXPECT_FALSE(exists("tmp/install/EXT-LNX.zip"));
    EXPECT_NE(
        agentLog().find("zmExtInstall(): Package of extension 'EXT' was refused before and has not changed."),
        std::string::npos);
    zmTestMakeZip(path("tmp/install/EXT-LNX.zip"), {{"manifest.ini", "version=4\n", 0}});
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 1);
    EXPECT_EQ(read("ext/EXT/manifest.ini"), "version=4\n");
}

TEST_F(ExtWorker, APackageRefusedForWantOfRoomIsFetchedAndInstalledOnceThereIsRoom)
{
    // ext/ on a file system of 72 MiB: with 64 MiB kept free, 8 MiB may
    // unpack there; the ballast leaves 2 MiB for a package of 4 MiB.
    ZmTestSmallDisk disk;
    std::string why = disk.mount(path("ext"), 72);
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(disk.leaveFree(66u << 20));
    const std::string big(4u << 20, 'e');
    zmTestMakeZip(path("tmp/install/EXT-LNX.zip"),
                  {{"manifest.ini", "version=5\n", 0}, {"big.bin", big, 0, true}});
    std::string pkg = read("tmp/install/EXT-LNX.zip");
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 0);
    EXPECT_FALSE(exists("ext/EXT/big.bin"));
    uint32_t crc = 0;
    EXPECT_EQ(zmPackageRefusedCrc(path("tmp/install/EXT-LNX.zip"), &crc), 1)
        << "not fetched again while there is no room";

    disk.release();
    EXPECT_EQ(zmPackageRefusedCrc(path("tmp/install/EXT-LNX.zip"), &crc), 0) << "fetched again";
    ASSERT_TRUE(write("tmp/install/EXT-LNX.zip", pkg));
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 1);
    EXPECT_EQ(read("ext/EXT/big.bin"), big);
}

// A writer that finishes the package just after its unpack failed on the
// partial bytes: the refusal names the bytes that were tried, so the
// finished package is fetched and installed.
TEST_F(ExtWorker, APackageFinishedWhileItsUnpackFailedIsFetchedAndInstalled)
{
    zmTestMakeZip(path("tmp/install/EXT-LNX.zip"), {{"manifest.ini", "version=6\n", 0}});
    const std::string finished = read("tmp/install/EXT-LNX.zip");
    const std::string partial = finished.substr(0, finished.size() / 2);
    ASSERT_TRUE(write("tmp/install/EXT-LNX.zip", partial));
    zmPackageRefuseHookSet([&](const std::string &) { write("tmp/install/EXT-LNX.zip", finished); });
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 0);
    zmPackageRefuseHookSet({});
    uint32_t crc = 0;
    ASSERT_EQ(zmPackageRefusedCrc(path("tmp/install/EXT-LNX.zip"), &crc), 1);
    EXPECT_EQ(crc, zmCrc32Update(0, partial.data(), partial.size())) << "the finished bytes are fetched";

    ASSERT_TRUE(write("tmp/install/EXT-LNX.zip", finished));
    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 1);
    EXPECT_EQ(read("ext/EXT/manifest.ini"), "version=6\n");
}

// Without the ZIP library nothing lies in the package: it stays, refused
// nothing, and installs once the library is there.
TEST_F(ExtWorker, APackageMetWithoutTheZipLibraryStaysAndIsInstalledOnceItLoads)
{
    zmTestMakeZip(path("tmp/install/EXT-LNX.zip"), {{"manifest.ini", "version=7\n", 0}});
    const std::string pkg = read("tmp/install/EXT-LNX.zip");
    {
        ZmTestHiddenLib noZip(zmZipLibHide);
        EXPECT_EQ(zmExtInstall(&ext, "LNX"), 0);
    }
    EXPECT_EQ(read("tmp/install/EXT-LNX.zip"), pkg);
    EXPECT_FALSE(exists("tmp/install/EXT-LNX.zip.refused"));
    EXPECT_FALSE(exists("production/EXT-LNX.zip"));
    EXPECT_NE(agentLog().find("zmExtInstall(): Package of extension 'EXT' not unzipped now: libzip "),
              std::string::npos)
        << agentLog();

    EXPECT_EQ(zmExtInstall(&ext, "LNX"), 1);
    EXPECT_EQ(read("ext/EXT/manifest.ini"), "version=7\n");
    EXPECT_EQ(read("production/EXT-LNX.zip"), pkg);
}

TEST_F(ExtWorker, CleanupEndsTheRunningProgramsAndTheirChildren)
{
    zmPlatClockReal();
    ZmLaunchSpec spec;
    spec.argv = {"/bin/sh", "-c", "sleep 300 & echo $! > " + path("child.pid") + "; exec sleep 300"};
    ZmLaunchChild child;
    std::string err;
    ASSERT_EQ(zmLaunchStart(spec, &child, &err), 1) << err;
    for (int i = 0; i < 300 && read("child.pid").empty(); ++i)
        usleep(10000);
    int grandchild = std::atoi(read("child.pid").c_str());
    ASSERT_GT(grandchild, 0);
    zmExtCfgRec *r = cfg("c");
    w->runningCfg = r;
    w->runningPid = child.pid;
    zmExtCleanup();
    EXPECT_TRUE(endsSoon(grandchild));
    ZmLaunchResult res;
    EXPECT_EQ(zmLaunchWait(&child, 5000, &res), 1);
    EXPECT_EQ(res.signal, SIGKILL);
    zmLaunchClose(&child);
    EXPECT_NE(agentLog().find("zmExtCleanup(): Cleaning up pid '" + std::to_string(res.pid) +
                              "' for extension 'EXT', 'CID1', 'c'.\n"),
              std::string::npos);
}

namespace
{

// The production list from a configuration, with the extension's manifest.
class ExtThread : public ZmExtPoolTest
{
protected:
    void configure(const std::string &text)
    {
        zmCfgBufInit();
        zmCfgBufUpdate(text.c_str());
        write("ext/EXT/manifest.ini", "version=1\ncmd=run.sh\n");
        zmExtThreadPass(&st);
    }
    zmExtCfgRec *prodCfg(const std::string &name) { return cfgOf(g_zmExt.prod, "EXT", "CID1", name); }
    void release(zmExtClientRec *c)
    {
        c->busy = 0;
        for (zmExtWorkerRec &w : g_zmExtWorkers)
            w.busy = 0;
    }
    zmExtThreadState st;
};

} // namespace

TEST_F(ExtThread, SchedulingPassDispatchesDueClients)
{
    zmExtWorkerRecInit(0);
    g_zmExtPoolSize = 1;
    configure(
        "ZM_EXT_SEPARATOR\nEXT\tc\nschedule=* * * * *\nZM_EXT_SEPARATOR\nEXT\tother\nschedule=0 0 1 1 *\n");
    zmExtCfgRec *c = prodCfg("c"), *other = prodCfg("other");
    ASSERT_NE(c, nullptr);
    zmExtClientRec *client = c->client;
    // The first pass synchronised and was due at once.
    EXPECT_EQ(read("state/exts.sta"), "EXT\t1\n");
    EXPECT_EQ(g_zmExtWorkers[0].job.load(), client);
    EXPECT_EQ(c->due.load(), 1);
    EXPECT_EQ(other->due.load(), 0);
    EXPECT_EQ(client->passTime, zmPlatNow());

    // Busy: skipped; what falls due meanwhile waits for it.
    write("override/ext-EXT-other", "");
    time_t before = client->passTime;
    zmExtSchedulePass();
    EXPECT_FALSE(exists("override/ext-EXT-other"));
    EXPECT_EQ(other->due.load(), 1);
    EXPECT_EQ(client->passTime, before);
    release(client);
    zmExtSchedulePass();
    EXPECT_EQ(client->busy.load(), 1);
    EXPECT_EQ(client->passTime, zmPlatNow());

    // Once a minute, not once a pass.
    release(client);
    c->due = 0;
    other->due = 0;
    zmExtSchedulePass();
    EXPECT_EQ(client->busy.load(), 0);
    zmPlatClockAdvance(60000);
    zmExtSchedulePass();
    EXPECT_EQ(client->busy.load(), 1);
    EXPECT_EQ(c->due.load(), 1);

    // No manifest command: never scheduled.
    release(client);
    c->due = 0;
    g_zmExt.prod[0]->manifestValid = 0;
    zmPlatClockAdvance(60000);
    zmExtSchedulePass();
    EXPECT_EQ(client->busy.load(), 0);
    EXPECT_EQ(c->due.load(), 0);
}

TEST_F(ExtThread, PackageWaitsForTheRunningProgram)
{
    configure("ZM_EXT_SEPARATOR\nEXT\tc\n");
    zmExtCfgRec *c = prodCfg("c");
    ASSERT_NE(c, nullptr);
    zmTestMakeZip(path("tmp/install/EXT-LNX.zip"), {{"manifest.ini", "version=2\ncmd=run.sh\n", 0}});
    c->running = 1;
    // The wait below sleeps on the fake clock; a real millisecond a sleep
    // keeps it from spinning.
    zmPlatClockOnSleep([](int64_t) { usleep(1000); });
    bool waitingWhenEnded = false;
    std::thread program([&] {
        usleep(200000);
        waitingWhenEnded = exists("tmp/install/EXT-LNX.zip");
        c->running = 0;
    });
    zmExtThreadPass(&st);
    program.join();
    EXPECT_TRUE(waitingWhenEnded);
    EXPECT_TRUE(exists("production/EXT-LNX.zip"));
    EXPECT_EQ(g_zmExt.prod[0]->version, "2");
    EXPECT_EQ(read("state/exts.sta"), "EXT\t2\n");
    EXPECT_NE(entries("log/ext.dbg")
                  .find("zmExtSyncGet(): Waiting on extension 'EXT', clientid 'CID1', and cfg "
                        "'c' to finish.\n"),
              std::string::npos);
}

// A package that waits for the ZIP library starts no synchronisation step:
// a pass each second would wait on every running program for it. One line
// says why; the first pass with the library installs it.
TEST_F(ExtThread, APackageWaitingForTheZipLibraryHoldsNoPass)
{
    configure("ZM_EXT_SEPARATOR\nEXT\tc\n");
    zmTestMakeZip(path("tmp/install/EXT-LNX.zip"), {{"manifest.ini", "version=2\ncmd=run.sh\n", 0}});
    std::filesystem::remove(path("override/sendupdatechk.txt"));
    {
        ZmTestHiddenLib noZip(zmZipLibHide);
        zmExtThreadPass(&st);
        zmExtThreadPass(&st);
    }
    EXPECT_FALSE(exists("override/sendupdatechk.txt")) << "a synchronisation step ran";
    EXPECT_TRUE(exists("tmp/install/EXT-LNX.zip"));
    const std::string log = entries("log/ext.dbg"), waits = "Package of extension 'EXT' not unzipped now: ";
    EXPECT_NE(log.find(waits), std::string::npos) << log;
    EXPECT_EQ(log.find(waits), log.rfind(waits)) << log;

    zmExtThreadPass(&st);
    EXPECT_TRUE(exists("production/EXT-LNX.zip"));
    EXPECT_EQ(read("state/exts.sta"), "EXT\t2\n");
}
