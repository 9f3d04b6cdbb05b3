#include "common/procimage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/svcctl.h"
#include "common/svcctl_fixture.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

extern char **environ;

namespace
{

namespace fs = std::filesystem;

std::string ownExe()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    self[n > 0 ? n : 0] = '\0';
    return self;
}

// A copy of a program under the name given, started with the arguments.
pid_t spawnAs(const std::string &program, const std::string &path, std::vector<std::string> args,
              char **env = environ)
{
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(program, path, fs::copy_options::overwrite_existing);
    args.insert(args.begin(), path);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), env), 0) << path;
    return pid;
}

// Reaps the child when it has ended; true then.
bool ended(pid_t pid, int *status = nullptr)
{
    int st = 0;
    for (int i = 0; i < 200; ++i) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            if (status)
                *status = st;
            return true;
        }
        usleep(5000);
    }
    return false;
}

// The image names a running child shows in the table once it has exec'd.
void waitImage(pid_t pid, const std::string &image)
{
    for (int i = 0; i < 400; ++i) {
        ZmProcInfo p;
        if (zmPlatProcRead(static_cast<uint32_t>(pid), &p) && p.name == image)
            return;
        usleep(5000);
    }
    ADD_FAILURE() << "process " << pid << " never showed as " << image;
}

TEST(ProcImage, WorkingSetOfARunningImage)
{
    EXPECT_EQ(zmProcessWorkingSetKb("no-such-image-here"), 0);
    // A name of its own: copies of this test program come and go beside it.
    ZmTempDir dir;
    std::string image = "zk" + std::to_string(getpid()) + "Ws";
    pid_t pid = spawnAs("/bin/sleep", dir.sub(image), {"60"});
    waitImage(pid, image);
    EXPECT_GT(zmProcessWorkingSetKb(image.c_str()), 100);
    EXPECT_GT(zmProcessWorkingSetKb((image + ".exe").c_str()), 100) << "a trailing .exe is ignored";
    kill(pid, SIGKILL);
    EXPECT_TRUE(ended(pid));
}

TEST(ProcImage, KillSelectionTakesWholeNamesOnly)
{
    std::vector<ZmProcInfo> snap;
    std::string err, root = zmTestSourceDir() + "/tests/fixtures/proc-kill";
    ASSERT_EQ(zmPlatProcSnapshot(&snap, &err, root), 1) << err;
    // 10 by its executable, 11 by its command line (the link is closed to us),
    // 16 whose file ends in ".exe"; not 12 (the cut command name is all
    // there is), 14 or 15 (names one the prefix of the other), nor 17 (spared).
    EXPECT_EQ(zmImageKillSelect(snap, "KsGatewayManager", 17), (std::vector<uint32_t>{10, 11, 16}));
    EXPECT_EQ(zmImageKillSelect(snap, "KsGatewayManager.exe", 0), (std::vector<uint32_t>{10, 11, 16, 17}));
    EXPECT_EQ(zmImageKillSelect(snap, "KsGateway", 0), (std::vector<uint32_t>{15}));
    EXPECT_EQ(zmImageKillSelect(snap, "KsGatewayManage", 0), (std::vector<uint32_t>{12}));
    EXPECT_TRUE(zmImageKillSelect(snap, "Ks", 0).empty());
    EXPECT_TRUE(zmImageKillSelect(snap, "", 0).empty());
}

TEST(ProcImage, KillByImageEndsExactlyTheProcessesOfThatName)
{
    ZmTempDir dir;
    // Names unique to this test run: a kill by name reaches the whole machine.
    std::string tag = "zk" + std::to_string(getpid());
    std::map<std::string, pid_t> kids;
    for (const char *suffix : {"Ks", "KsAgentManager", "KsAgentManagerOld"}) {
        std::string name = tag + suffix;
        kids[name] = spawnAs("/bin/sleep", dir.sub(name), {"60"});
        waitImage(kids[name], name);
    }
    struct Case {
        std::string name;
        std::set<std::string> end;
    };
    const Case cases[] = {
        {"", {}},
        {tag + "KsAgent", {}}, // the prefix of two, longer than the third
        {tag + "KsAgentManager.exe", {tag + "KsAgentManager"}},
        {tag + "Ks", {tag + "Ks"}},
        {tag + "KsAgentManagerOld", {tag + "KsAgentManagerOld"}},
    };
    std::set<std::string> gone;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int killed = -1;
        std::string err;
        EXPECT_EQ(zmKillProcessByImage(c.name.c_str(), &killed, &err), 1) << err;
        EXPECT_EQ(killed, static_cast<int>(c.end.size()));
        for (auto &[name, pid] : kids) {
            if (gone.count(name))
                continue;
            int st = 0;
            bool dead = c.end.count(name) ? ended(pid, &st) : waitpid(pid, &st, WNOHANG) == pid;
            EXPECT_EQ(dead, c.end.count(name) == 1) << name;
            if (dead) {
                EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << name;
                gone.insert(name);
            }
        }
    }
    for (auto &[name, pid] : kids)
        if (!gone.count(name)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
}

// Run as a child under a name of its own (below): kills that name, which it
// shares with a sleeping sibling, and lives on to pass.
TEST(ProcImage, KillByImageSparesTheCallersOwnProcess)
{
    if (std::getenv("ZM_KILL_OWN_IMAGE")) {
        std::string image = fs::path(ownExe()).filename();
        int killed = 0;
        std::string err;
        ASSERT_EQ(zmKillProcessByImage(image.c_str(), &killed, &err), 1) << err;
        EXPECT_EQ(killed, 1);
        return;
    }
    ZmTempDir dir;
    std::string image = "zk" + std::to_string(getpid()) + "Self";
    pid_t sibling = spawnAs("/bin/sleep", dir.sub("a/" + image), {"60"});
    waitImage(sibling, image);
    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e)
        envText.push_back(*e);
    envText.push_back("ZM_KILL_OWN_IMAGE=1");
    std::vector<char *> env;
    for (std::string &e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);
    pid_t self = spawnAs(ownExe(), dir.sub("b/" + image),
                         {"--gtest_filter=ProcImage.KillByImageSparesTheCallersOwnProcess"}, env.data());
    int st = 0;
    ASSERT_EQ(waitpid(self, &st, 0), self);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the caller was killed or its test failed";
    int sst = 0;
    EXPECT_TRUE(ended(sibling, &sst));
    EXPECT_TRUE(WIFSIGNALED(sst) && WTERMSIG(sst) == SIGKILL);
}

// The service's own process is measured, not a bigger one of the same
// image beside it (a console run).
TEST(ProcImage, ServiceWorkingSetIsTheServicesOwnProcess)
{
    ZmTestPlatformRoot root;
    zmPlatClockReal();
    zmServiceManagerReset();
    ZmTempDir dir;
    std::string image = "zk" + std::to_string(getpid()) + "Svc";
    std::string program = dir.sub("svc/" + image);
    fs::create_directories(dir.sub("svc"));
    fs::copy_file(zmTestBinDir() + "/zmtestsvc" ZM_EXE_SUFFIX, program);
    pid_t console = spawnAs(program, dir.sub("console/" + image), {"--no-dispatch", "--hold-kb", "60000"});
    waitImage(console, image);
    ZmProcInfo held;
    for (int i = 0; i < 6000 && !(zmPlatProcRead(console, &held) && held.workingSet > 50000 * 1024ull); ++i)
        usleep(5000);
    {
        ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
        ZmScHandle svc =
            zmCreateService(scm, "Demo Watched", "Demo Watched", ZM_SERVICE_ALL_ACCESS,
                            ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_DEMAND_START, ZM_SERVICE_ERROR_NORMAL,
                            program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        zmCloseServiceHandle(scm);
        ASSERT_NE(svc, nullptr);
        // Stopped: no process of its own, so the console run is what runs.
        EXPECT_GT(zmServiceWorkingSetKb("Demo Watched", image.c_str()), 50000);
        ASSERT_EQ(zmServiceStart("Demo Watched"), 1);
        ZmTestServices::waitState("Demo Watched", "Running");
        int64_t kb = zmServiceWorkingSetKb("Demo Watched", image.c_str());
        EXPECT_GT(kb, 0);
        EXPECT_LT(kb, 50000);
        // Asked for another image, the service's process does not count.
        EXPECT_EQ(zmServiceWorkingSetKb("Demo Watched", (image + "X").c_str()), 0);
        ZmServiceStatusProcess st;
        if (zmQueryServiceStatusEx(svc, &st) && st.processId)
            kill(-static_cast<int>(st.processId), SIGKILL);
        zmCloseServiceHandle(svc);
    }
    kill(console, SIGKILL);
    waitpid(console, nullptr, 0);
    zmServiceCloseControlManager();
}

} // namespace
