#include "deskagent/supervise.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/crc32.h"
#include "common/files.h"
#include "common/sissvc.h"
#include "deskagent/desk_fixture.h"
#include "deskagent/install.h"
#include "platform/linux/zip_fixture.h"
#include "tests/support/testenv.h"
#include "zm/platform/launch.h"
#include "zm/platform/scm.h"

namespace
{

class Supervise : public DeskTest
{
protected:
    zmProductRec *product(const char *id, const char *exe, const char *params = "")
    {
        return zmProductListUpdate(id, "Product", exe, params);
    }
    // A package of C1 (the test program as "run") whose copy fails: a file
    // stands where its folder lib goes. Its program is ended after the test.
    void failingPackage()
    {
        std::string binary = zmTestReadFile(zmTestBinDir() + "/zmdeskproduct" ZM_EXE_SUFFIX);
        // The binary holds zeros: its CRC is that of the whole file.
        ASSERT_TRUE(write("binary", binary));
        std::string manifest =
            "PRODUCT_ID=C1\nPRODUCT_NAME=N\nEXE=" + std::to_string(zmFileCrc32(path("binary").c_str())) +
            "|run\nFILE=" + std::to_string(zmStringCrc32("data")) + "|lib/data.txt\n";
        zmTestMakeZip(
            path("tmp/install/C1_5.zip"),
            {{"manifest", manifest, 0100644}, {"run", binary, 0100755}, {"lib/data.txt", "data", 0100644}});
        ASSERT_TRUE(write("products/C1/lib", "a file where the folder goes"));
        programs_.push_back(path("products/C1/run.calls"));
    }
    // The next tick: 30 s later.
    void tick()
    {
        zmPlatClockAdvance(30000);
        zmProductCheck();
    }
    // A service of the platform's manager running the test service program.
    void service(const std::string &name, const std::string &image)
    {
        ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
        ZmScHandle h =
            zmCreateService(scm, name.c_str(), name.c_str(), ZM_SERVICE_ALL_ACCESS,
                            ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_DEMAND_START, ZM_SERVICE_ERROR_NORMAL,
                            image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << name;
        zmCloseServiceHandle(h);
        zmCloseServiceHandle(scm);
    }
    void removeService(const char *name)
    {
        ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
        ZmScHandle h = zmOpenService(scm, name, ZM_SERVICE_ALL_ACCESS);
        ASSERT_NE(h, nullptr) << name;
        zmDeleteService(h);
        zmCloseServiceHandle(h);
        zmCloseServiceHandle(scm);
    }
};

TEST_F(Supervise, ARunnableProductIsStartedInItsFolderAndAgainOnceKilled)
{
    program("products/C1/run");
    product("C1", "run", "-n");
    zmProductCheck();
    std::vector<Call> first = calls("products/C1/run", 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].args, "-n");
    EXPECT_EQ(first[0].folder, path("products/C1"));
    EXPECT_EQ(count("log/products.dbg", "CheckProduct(): Is 'run' running? NO.\n"
                                        "CheckProduct(): Attempting to run 'products/C1/run -n'.\n"
                                        "CheckProduct(): Started successfully? YES.\n"),
              1);
    // Not due before 30 s; then it sees the program run.
    zmProductCheck();
    EXPECT_EQ(count("log/products.dbg", "zmProductCheck(): Start.\n"), 1);
    tick();
    EXPECT_EQ(count("log/products.dbg", "CheckProduct(): Is 'run' running? YES.\n"), 1);
    ::kill(first[0].pid, SIGKILL);
    ASSERT_TRUE(ends(first[0].pid));
    tick();
    EXPECT_EQ(calls("products/C1/run", 2).size(), 2u);
    EXPECT_EQ(count("log/products.dbg", "CheckProduct(): Started successfully? YES.\n"), 2);
}

TEST_F(Supervise, AChangedVersionFileIsReadOnceAndAProductWithoutProgramOnlySaysSo)
{
    zmProductRec *rec = product("C3", "");
    ASSERT_TRUE(write("products/C3/version", "3.1.4\r\nsecond line\n"));
    tick();
    EXPECT_STREQ(rec->version, "3.1.4");
    EXPECT_EQ(rec->versionSend, 1);
    EXPECT_EQ(g_zmProductVersionSend.load(), 1);
    rec->versionSend = 0;
    g_zmProductVersionSend = 0;
    tick();
    EXPECT_EQ(rec->versionSend, 0); // the same stamp
    ASSERT_TRUE(write("products/C3/version", std::string(60, '7')));
    struct utimbuf later = {zmPlatNow() + 100, zmPlatNow() + 100};
    ASSERT_EQ(::utime(path("products/C3/version").c_str(), &later), 0);
    tick();
    EXPECT_STREQ(rec->version, std::string(49, '7').c_str());
    EXPECT_EQ(rec->versionSend, 1);
    EXPECT_EQ(count("log/products.dbg",
                    "CheckProduct(): This is not a runnable product, so no checks necessary.\n"),
              3);
}

TEST_F(Supervise, AnUnreadableProcessTableStartsNothing)
{
    program("products/C1/run");
    product("C1", "run");
    setenv("ZM_PROC_ROOT", path("noproc").c_str(), 1);
    tick();
    unsetenv("ZM_PROC_ROOT");
    EXPECT_EQ(count("log/products.dbg", "CheckProduct(): ERROR CHECKING PROCESS (Process table unreadable"),
              1);
    EXPECT_EQ(count("log/products.dbg", "Attempting to run"), 0);
    EXPECT_FALSE(zmPathExists(path("products/C1/run.calls").c_str()));
}

TEST_F(Supervise, TheAgentReportsItsVersionOnceAndHasNothingElseToDo)
{
    zmProductRec *rec = product("A1", "tdwlagent");
    rec->versionSend = 0;
    tick();
    EXPECT_STREQ(rec->version, "2.0.0021");
    EXPECT_EQ(rec->versionSend, 1);
    rec->versionSend = 0;
    tick();
    EXPECT_EQ(rec->versionSend, 0);
    EXPECT_EQ(count("log/products.dbg", "CheckAgent(): Nothing to do.\n"), 2);
}

TEST_F(Supervise, TheAgentUpdateIsHandedToTheUpdaterService)
{
    runningClock();
    std::string journal = path("journal.txt");
    service(ZM_DESK_UPDATER_SERVICE,
            zmLaunchJoinCommandLine({zmTestBinDir() + "/zmtestsvc" ZM_EXE_SUFFIX, "--journal", journal}));
    char text[ZM_ERR_LEN] = "";
    ASSERT_EQ(zmServiceStartByName(ZM_DESK_UPDATER_SERVICE, text), 1) << text;
    ASSERT_TRUE(write("products/A1/tdwlupdater", "new updater"));
    ASSERT_EQ(::chmod(path("products/A1/tdwlupdater").c_str(), 0750), 0);
    ASSERT_TRUE(write("tmp/keep", ""));
    zmProductRec *rec = product("A1", "tdwlagent");
    rec->agentUpdate = 1;
    // The updater's side of tmp/agentinstall.lock, held by another process:
    // the whole step waits for it.
    std::string held = path("held");
    pid_t holder = zmTestSpawn({"/usr/bin/python3", "-c",
                                "import fcntl,sys,time\n"
                                "f=open(sys.argv[1],'a+')\n"
                                "fcntl.lockf(f,fcntl.LOCK_EX,1,0,0)\n"
                                "open(sys.argv[2],'w').close()\n"
                                "time.sleep(60)\n",
                                path("tmp/agentinstall.lock"), held},
                               path("holder.out"));
    for (int i = 0; i < 1000 && !zmPathExists(held.c_str()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(zmPathExists(held.c_str()));
    std::thread check(zmProductCheck);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(count("log/products.dbg", "CheckAgent(): Stopping updater service...\n"), 0);
    EXPECT_FALSE(zmPathExists(path("override/updateagent").c_str()));
    zmTestStop(&holder);
    check.join();
    EXPECT_EQ(rec->agentUpdate, 0);
    EXPECT_EQ(read("tdwlupdater"), "new updater");
    struct stat info;
    ASSERT_EQ(::stat(path("tdwlupdater").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    EXPECT_EQ(read("override/updateagent"), "now");
    // Each request is followed at once by a look at the state: a service
    // still stopping or starting makes a failed try, and the next one sees it.
    std::string log = entries("log/products.dbg");
    size_t at = 0;
    for (const char *line :
         {"CheckAgent(): Installing a new agent update...\n", "CheckAgent(): Stopping updater service...\n",
          "CheckAgent(): Service stopped (try ", "CheckAgent(): Copying updater exe into production...\n",
          "CheckAgent(): Starting updater service...\n", "CheckAgent(): Service started (try "}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(read("journal.txt").find(" stop\n"), std::string::npos);
    zmServiceStopByName(ZM_DESK_UPDATER_SERVICE, text);
    zmServiceReset();
}

TEST_F(Supervise, StopEndsEveryProductsProgramButTheAgents)
{
    std::vector<int> pids;
    for (const char *id : {"C1", "C2", "A1"}) {
        std::string exe = path(std::string("products/") + id + "/prog");
        program(std::string("products/") + id + "/prog");
        product(id, "prog");
        char text[ZM_ERR_LEN] = "";
        ASSERT_EQ(zmLaunchDetached(('"' + exe + '"').c_str(), nullptr, text), 1);
        pids.push_back(calls(std::string("products/") + id + "/prog", 1).at(0).pid);
    }
    zmProductKillAll();
    EXPECT_TRUE(ends(pids[0]));
    EXPECT_TRUE(ends(pids[1]));
    EXPECT_TRUE(alive(pids[2]));
    EXPECT_EQ(count("log/agent.dbg", "zmProductKillAll(): Processes killed: 1.\n"), 2);
    EXPECT_EQ(count("log/agent.dbg", "(A1)"), 0);
}

TEST_F(Supervise, RemoveTakesAwayOnlyTheVncServiceOfThisHome)
{
    runningClock();
    struct Case {
        const char *what, *exe;
        bool ours;
    } cases[] = {{"from the home", "products/C6/tvnserver" ZM_EXE_SUFFIX, true},
                 {"from elsewhere", "other/C6/tvnserver" ZM_EXE_SUFFIX, false}};
    for (const Case &c : cases) {
        program(c.exe);
        service(ZM_DESK_VNC_SERVICE, zmLaunchJoinCommandLine({path(c.exe), "-service"}));
        zmVncServiceRemove();
        std::vector<Call> made = callsOf(path(c.exe) + ".calls");
        if (c.ours) {
            ASSERT_EQ(made.size(), 2u) << c.what;
            EXPECT_EQ(made[0].args, "-stop -silent");
            EXPECT_EQ(made[1].args, "-remove -silent");
        } else {
            EXPECT_TRUE(made.empty()) << c.what;
        }
        removeService(ZM_DESK_VNC_SERVICE);
    }
}

TEST_F(Supervise, AServiceBinaryPathLongerThanItsFieldIsRefusedNotCut)
{
    // The configuration is read into 1024 bytes, as the system's query: a
    // path that does not fit is an error, never a shorter path.
    const std::string program = "\"" + path("products/C6/tvnserver" ZM_EXE_SUFFIX) + "\" -service ";
    for (size_t length : {900u, 1024u}) {
        std::string binary = program + std::string(length - program.size(), 'a');
        service(ZM_DESK_VNC_SERVICE, binary);
        char got[1024] = "", err[ZM_ERR_LEN] = "";
        if (length == 900) {
            EXPECT_EQ(zmServiceQueryBinaryPath(ZM_DESK_VNC_SERVICE, got, sizeof got, err), 1) << err;
            EXPECT_EQ(got, binary);
        } else {
            EXPECT_EQ(zmServiceQueryBinaryPath(ZM_DESK_VNC_SERVICE, got, sizeof got, err), 0);
            EXPECT_STREQ(err, "The data area passed to a system call is too small.");
        }
        removeService(ZM_DESK_VNC_SERVICE);
    }
}

TEST_F(Supervise, AProductWhoseCopyFailedIsNotStartedUntilAnInstallSucceeds)
{
    failingPackage();
    zmInstall();
    zmProductRec *rec = zmProductFind("C1");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->installPending, 1);
    zmProductCheck();
    EXPECT_EQ(count("log/products.dbg",
                    "CheckProduct(): The install of its package did not finish, so it is not started.\n"),
              1);
    zmFileDelete(path("products/C1/lib").c_str());
    zmPlatClockAdvance(10000);
    zmInstall();
    EXPECT_EQ(rec->installPending, 0);
    tick();
    EXPECT_EQ(calls("products/C1/run", 1).size(), 1u);
}

// The mark of an unfinished install lasts while its package is still
// tried: it ends once no package of the product is left in tmp/install, and
// after three failed passes of one that never installs; then the program
// runs again with the files it has.
TEST_F(Supervise, AFailedInstallKeepsTheProductStoppedOnlyWhileItsPackageIsTried)
{
    struct Case {
        const char *what;
        bool removed;
        int passes; // failed passes while it is stopped
    } cases[] = {{"package removed", true, 1}, {"package that never installs", false, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmProductsReset();
        zmSuperviseReset();
        zmFileDelete(path("products/C1/run.calls").c_str());
        failingPackage();
        zmProductRec *rec = nullptr;
        for (int pass = 1; pass <= c.passes; pass++) {
            zmPlatClockAdvance(10000);
            zmInstall();
            rec = zmProductFind("C1");
            ASSERT_NE(rec, nullptr);
            if (pass < c.passes) {
                EXPECT_EQ(rec->installPending, 1) << "pass " << pass;
            }
        }
        if (c.removed) {
            EXPECT_EQ(rec->installPending, 1);
            zmFileDelete(path("tmp/install/C1_5.zip").c_str());
            zmPlatClockAdvance(10000);
            zmInstall();
        }
        EXPECT_EQ(rec->installPending, 0);
        tick();
        EXPECT_EQ(calls("products/C1/run", 1).size(), 1u);
        zmFileDelete(path("tmp/install/C1_5.zip").c_str());
    }
}

} // namespace
