// Process commands against real child processes, service commands on the
// platform's service manager with the test service, and the conventions
// every handler of this family keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/memory.h"
#include "common/sissvc.h"
#include "common/svcctl_fixture.h"
#include "robot/admincmds.h"
#include "robot/cmdlist.h"
#include "robot/handlers.h"
#include "robot/inventory.h"
#include "robot/netcmds.h"
#include "robot/perfcmds.h"
#include "robot/procsvc.h"
#include "robot/sampler.h"
#include "robot/scriptcmds.h"
#include "robot/sessioncmds.h"
#include "zm/platform/clock.h"

extern char **environ;

namespace
{

std::string resultOf(zmCmd *cmd)
{
    std::string r = cmd->dynamicResult && *cmd->dynamicResult ? cmd->dynamicResult : cmd->result;
    zmFreeAndNull(&cmd->dynamicResult);
    cmd->result[0] = '\0';
    return r;
}

std::string nv(const std::string &name, const std::string &value)
{
    return "<NV><N>" + name + "</N><V>" + value + "</V></NV>";
}

bool gone(pid_t pid)
{
    std::string stat = zmTestReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

} // namespace

class RobotCommands : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockReal();
        zmPlatClockSetSpeed(50); // the restart's 3-s pause
        zmDirMakePath(path("sister/products/C1/tmp").c_str());
        zmDirMakePath(path("sister/products/C1/log").c_str());
        zmDirMakePath(path("sister/products/C1/scripts").c_str());
        zmDirMakePath(path("sister/override").c_str());
        zmHomeSet(path("sister/products/C1").c_str());
        zmRobotPollReset();
        zmServiceReset();
        zmServiceInit();
    }
    void TearDown() override
    {
        for (pid_t pid : children_) {
            if (childOf_[pid] > 1)
                kill(childOf_[pid], SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        services_.endAll();
        zmServiceReset();
        zmRobotPollReset();
        zmPlatClockSetSpeed(1.0);
        ZmHomeTest::TearDown();
    }
    std::string home(const std::string &rel) const { return path("sister/products/C1/" + rel); }
    zmCmd *command(const char *op, const std::string &params, int worker = 0)
    {
        texts_.push_back(op);
        char *opCode = texts_.back().data();
        texts_.push_back(params);
        cmds_.push_back(std::make_unique<zmCmd>());
        zmCmd *c = cmds_.back().get();
        c->opCode = opCode;
        c->parameters = texts_.back().data();
        c->workerNumber = worker;
        c->iPhone = std::string(op).rfind("iphone_", 0) == 0;
        std::snprintf(c->status, sizeof c->status, "SUCCESS");
        return c;
    }
    std::string run(void (*handler)(zmCmd *), const char *op, const std::string &params, int worker = 0)
    {
        zmCmd *c = command(op, params, worker);
        handler(c);
        return resultOf(c);
    }
    // A program of that name whose child sleeps too; its pid once the child runs.
    // Names carry the test's pid, so that parallel runs never meet.
    static std::string unique(const std::string &name) { return name + std::to_string(getpid()); }
    // file: the path it is started through (the program's own by default);
    // argv0: what it is told it was started as (file by default).
    pid_t victim(const std::string &base, std::string file = "", std::string argv0 = "")
    {
        std::string name = unique(base);
        // The image name is the program's file name: a copy of the shell under that name.
        std::string prog = path(name);
        if (!zmPathExists(prog.c_str()))
            std::filesystem::copy_file("/bin/sh", prog);
        if (file.empty())
            file = prog;
        if (argv0.empty())
            argv0 = file;
        pid_t pid = 0;
        std::string dashC = "-c", script = "sleep 300 & wait";
        char *argv[] = {argv0.data(), dashC.data(), script.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ), 0);
        children_.push_back(pid);
        std::string kids = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
        // Until the child runs sleep: right after its fork it is still a copy of the victim.
        auto child = [&] { return std::atoi(zmTestReadFile(kids).c_str()); };
        for (int i = 0;
             i < 3000 &&
             (child() <= 0 || zmTestReadFile("/proc/" + std::to_string(child()) + "/comm") != "sleep\n");
             ++i)
            usleep(10000);
        childOf_[pid] = child();
        return pid;
    }
    static void sample()
    {
        zmRobotPollLock("test");
        zmProcessSample();
        zmRobotPollUnlock("test");
    }
    // The victim ends (by the kill, or on its own once its child was killed first).
    void reap(pid_t pid)
    {
        pid_t ended = 0;
        for (int i = 0; i < 3000 && ended != pid; ++i) {
            ended = waitpid(pid, nullptr, WNOHANG);
            if (ended != pid)
                usleep(10000);
        }
        EXPECT_EQ(ended, pid) << "ended";
        for (int i = 0; i < 3000 && !gone(childOf_[pid]); ++i)
            usleep(10000);
        EXPECT_TRUE(gone(childOf_[pid])) << "the child of " << pid << " ends with it";
        children_.erase(std::find(children_.begin(), children_.end(), pid));
    }

    ZmTestPlatformRoot root_;
    ZmTestServices services_;
    std::vector<pid_t> children_;
    std::map<pid_t, pid_t> childOf_;
    std::deque<std::string> texts_;
    std::vector<std::unique_ptr<zmCmd>> cmds_;
};

TEST_F(RobotCommands, KillByNameEndsEveryInstanceWithItsChildren)
{
    const std::string name = unique("zmrobotvictim"), upper = unique("ZMRobotVictim"),
                      one = unique("zmrobotsingle");
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", name)), "Could not get process list.");
    std::vector<pid_t> three = {victim("zmrobotvictim"), victim("zmrobotvictim"), victim("zmrobotvictim")};
    pid_t single = victim("zmrobotsingle");
    sample();
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", upper)),
              "3 instances of process '" + upper + "' killed.");
    for (pid_t pid : three)
        reap(pid);
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", one)),
              "1 instance of process '" + one + "' killed.");
    reap(single);
    sample();
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", name)),
              "Process '" + name + "' is not running.");
    EXPECT_EQ(run(zmCmdProcess, "process kill", ""), "Missing parameter 'Process Name'.");
}

// The layer hands "x:y" up as "x_y" and a cell shows "x{y}" as "x(y)": a
// kill by the real name or by a cell's key finds the process listed, and a
// shown name that stands for two real ones ends both.
TEST_F(RobotCommands, KillByNameTakesTheKeyOfTheListedName)
{
    pid_t colon = victim("x:y"), braces = victim("x{y}"), parens = victim("x(y)");
    sample();
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", unique("X:Y"))),
              "1 instance of process '" + unique("X:Y") + "' killed.");
    reap(colon);
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", unique("x(y)"))),
              "2 instances of process '" + unique("x(y)") + "' killed.");
    reap(braces);
    reap(parens);

    pid_t listed = victim("x{y}");
    sample();
    EXPECT_EQ(zmProcessKillPidWithCheck(listed, unique("x{z}").c_str()), 0) << "another name";
    EXPECT_EQ(zmProcessKillPidWithCheck(listed, unique("X(Y)").c_str()), 1) << "the cell's form";
    reap(listed);
}

// A program started through a link is killed by the link's name as well,
// as ps names it; one that only calls itself by that name is not, and the
// list keeps the image names.
TEST_F(RobotCommands, KillByNameTakesTheNameOfTheLinkAProgramWasStartedThrough)
{
    const std::string link = unique("zmrobotlink");
    pid_t plain = victim("zmrobotreal");
    std::filesystem::create_symlink(path(unique("zmrobotreal")), path(link));
    pid_t linked = victim("zmrobotreal", path(link));
    pid_t other = victim("zmrobotother", "", path(link));
    sample();
    EXPECT_EQ(run(zmCmdProcess, "process list", nv("Regex", "^zmrobotlink")),
              "No processes matched regex parameter.");
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", link)),
              "1 instance of process '" + link + "' killed.");
    reap(linked);
    EXPECT_FALSE(gone(plain));
    EXPECT_FALSE(gone(other)) << "a process is not what it calls itself";
}

// Case beyond ASCII folds as Windows compares names; a name that is not
// UTF-8 is listed with U+FFFD for its bad byte, and that form finds it.
TEST_F(RobotCommands, KillByNameFoldsCaseBeyondAsciiAndTakesTheListedFormOfABadName)
{
    pid_t umlaut = victim("ärger-prozeß"), plain = victim("arger-prozeß"), latin1 = victim("caf\xe9");
    sample();
    const std::string listed = "caf\xef\xbf\xbd" + unique("");
    std::string table = run(zmCmdProcess, "process list", nv("Regex", "^caf.*" + unique("") + "$"));
    EXPECT_EQ(table.rfind("^~^T,3,PID,Process,User\n{!PID=" + std::to_string(latin1) + "\tProcess Name=" +
                              listed + "}" + std::to_string(latin1) + "{!}\t" + listed + "\t",
                          0),
              0u)
        << table;
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", unique("ÄRGER-PROZEß"))),
              "1 instance of process '" + unique("ÄRGER-PROZEß") + "' killed.");
    reap(umlaut);
    EXPECT_FALSE(gone(plain)) << "a name without the umlaut is another";
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", "CAF\xef\xbf\xbd" + unique(""))),
              "1 instance of process 'CAF\xef\xbf\xbd" + unique("") + "' killed.");
    reap(latin1);
}

TEST_F(RobotCommands, KillByPidInATable)
{
    pid_t live = victim("zmrobotpid");
    sample();
    struct Case {
        std::string pid, result;
    } cases[] = {
        {"", "Missing parameter 'PID'."},
        {"x", "Invalid pid."},
        {"0", "Invalid pid."},
        {"-5", "Invalid pid."},
        {"999999999", "PID 999999999 does not exist."},
        {"1", ZM_KILL_REFUSED_TEXT},
        {std::to_string(live), "Process '" + unique("zmrobotpid") + "' killed."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.pid);
        EXPECT_EQ(run(zmCmdProcess, "process kill pid", nv("PID", k.pid)), k.result);
    }
    reap(live);
    EXPECT_EQ(kill(1, 0), 0) << "pid 1 lives on";
}

TEST_F(RobotCommands, ProcessListWithRegexAndTheCaseSwitch)
{
    pid_t a = victim("zmrobotlistb"), b = victim("zmrobotlista");
    sample();
    const std::string nameA = unique("zmrobotlista"), nameB = unique("zmrobotlistb"), tail = unique("") + "$";
    std::string table = run(zmCmdProcess, "process list", nv("Regex", "^zmrobotlist." + tail));
    std::string rowA = "{!PID=" + std::to_string(b) + "\tProcess Name=" + nameA + "}" + std::to_string(b) +
                       "{!}\t" + nameA + "\t";
    std::string rowB = "{!PID=" + std::to_string(a) + "\tProcess Name=" + nameB + "}" + std::to_string(a) +
                       "{!}\t" + nameB + "\t";
    ASSERT_EQ(table.rfind("^~^T,3,PID,Process,User\n", 0), 0u) << table;
    EXPECT_NE(table.find(rowA), std::string::npos);
    EXPECT_LT(table.find(rowA), table.find(rowB)) << "sorted by name";
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);

    struct Case {
        std::string params;
        bool rows;
        const char *text;
    } cases[] = {
        {nv("Regex", "^ZMROBOTLIST." + tail), false, "No processes matched regex parameter."},
        {nv("Regex", "^ZMROBOTLIST." + tail) + nv("Case Sensitive?", "FALSE"), true, nullptr},
        {nv("Regex", "^ZMROBOTLIST." + tail) + nv("Case Sensitive?", "0"), true, nullptr},
        {nv("Regex", "^ZMROBOTLIST." + tail) + nv("Case Sensitive?", "yes"), false,
         "No processes matched regex parameter."},
        {nv("Regex", "("), false, "Error generating regular expression."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.params);
        std::string r = run(zmCmdProcess, "process list", k.params);
        if (k.rows)
            EXPECT_NE(r.find(rowA), std::string::npos) << r;
        else
            EXPECT_EQ(r, k.text);
    }
    EXPECT_NE(run(zmCmdProcess, "process list", "").find(rowB), std::string::npos)
        << "no pattern: every process";
}

TEST_F(RobotCommands, ProcessDetailRunsTheScriptWithThePidAsOneArgument)
{
    zmPlatClockSetSpeed(1.0); // two interpreters start within the 30-s time-out
    // The console script host and the script are stand-ins that say what they were given.
    zmTestWriteFile(
        root_.path() + "/programs/cscript",
        "#!/usr/bin/python3\nimport os, sys\nargs = [a for a in sys.argv[1:] if not a.startswith('/')]\n"
        "os.execvp('python3', ['python3'] + args)\n");
    chmod((root_.path() + "/programs/cscript").c_str(), 0755);
    write("sister/products/C1/scripts/processDetailWin32.vbs",
          "import os, sys\nprint('detail', sys.argv[1:], os.path.basename(os.getcwd()))\n");
    EXPECT_EQ(run(zmCmdProcess, "process detail", nv("PID", "12 34")), "detail ['-p', '12 34'] scripts\n");
    EXPECT_FALSE(zmPathExists(home("tmp/0.out").c_str())) << "the output file is gone";
    std::filesystem::remove(root_.path() + "/programs/cscript");
    std::string missing = run(zmCmdProcess, "process detail", nv("PID", "12"));
    EXPECT_FALSE(missing.empty());
    EXPECT_NE(missing, "Failed to run processDetailWin32.vbs.") << "the host's error text comes first";
    EXPECT_FALSE(zmPathExists(home("tmp/0.out").c_str())) << "gone after a failed run too";
}

TEST_F(RobotCommands, ServiceCommandsByStateBefore)
{
    ZmScHandle svc = services_.create("zmRobotSvc", {}, "Robot Test Service");
    services_.create("TidewellAgentSvc", {}, "Tidewell Agent");
    const std::string shown = "The {!Service}robot test service{!} service ";
    struct Case {
        const char *op, *before, *result;
    } cases[] = {
        {"service start", "Running", "has already been started."},
        {"service start", "Stopped", "was started successfully."},
        {"service stop", "Stopped", "is not started."},
        {"service stop", "Running", "was stopped successfully."},
        {"service restart", "Running", "was restarted successfully."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.op) + " " + k.before);
        ZmServiceStatus st;
        if (ZmTestServices::status("zmRobotSvc") == "Running")
            zmControlService(svc, ZM_SERVICE_CONTROL_STOP, &st);
        ZmTestServices::waitState("zmRobotSvc", "Stopped");
        ASSERT_TRUE(ZmTestServices::bringTo(svc, "zmRobotSvc", k.before));
        EXPECT_EQ(run(zmCmdService, k.op, nv("Service", "robot test service")), shown + k.result);
        ZmTestServices::waitState("zmRobotSvc", std::string(k.op) == "service stop" ? "Stopped" : "Running");
        EXPECT_EQ(ZmTestServices::status("zmRobotSvc"),
                  std::string(k.op) == "service stop" ? "Stopped" : "Running");
    }
    EXPECT_EQ(run(zmCmdService, "service start", nv("Service", "nosuch")),
              "The specified service does not exist as an installed service.\n");
    EXPECT_EQ(run(zmCmdService, "service stop", ""), "Missing parameter 'Service'.");

    // The sister agent is restarted by its updater; the name in another case is an ordinary service.
    std::string flag = path("sister/override/forceagentrestart.txt");
    EXPECT_EQ(run(zmCmdService, "service restart", nv("Service", "Tidewell Agent")),
              "The {!Service}Tidewell Agent{!} service was requested to restart (special case).");
    EXPECT_EQ(read("sister/override/forceagentrestart.txt"), "1");
    EXPECT_EQ(ZmTestServices::status("TidewellAgentSvc"), "Stopped") << "not touched";
    std::filesystem::remove(flag);
    EXPECT_EQ(run(zmCmdService, "service restart", nv("Service", "tidewell agent")),
              "The {!Service}tidewell agent{!} service was restarted successfully.");
    EXPECT_FALSE(zmPathExists(flag.c_str()));
}

TEST_F(RobotCommands, ServiceListsNormalAndMobile)
{
    ZmScHandle svc = services_.create("zmRobotSvcA", {}, "Alpha Svc", ZM_SERVICE_AUTO_START);
    services_.create("zmRobotSvcB", {}, "Bravo Svc", ZM_SERVICE_DISABLED);
    ASSERT_TRUE(ZmTestServices::bringTo(svc, "zmRobotSvcA", "Running"));
    EXPECT_EQ(run(zmCmdService, "service list", nv("Regex", "running")),
              "^~^T,3,Name,Status,Startup Type\n{!Service}Alpha Svc{!}\trunning\tautomatic\n");
    EXPECT_EQ(run(zmCmdService, "service list", nv("Regex", "Running")), "Could not build service list.");
    EXPECT_EQ(run(zmCmdService, "service list", nv("Regex", "Running") + nv("Case Sensitive?", "false")),
              "^~^T,3,Name,Status,Startup Type\n{!Service}Alpha Svc{!}\trunning\tautomatic\n");
    EXPECT_EQ(run(zmCmdService, "service list", nv("Regex", "Svc")),
              "^~^T,3,Name,Status,Startup Type\n{!Service}Alpha Svc{!}\trunning\tautomatic\n"
              "{!Service}Bravo Svc{!}\tstopped\tdisabled\n");
    EXPECT_EQ(run(zmCmdService, "iphone_services", nv("Regex", "Svc")),
              "iPhone Services|Start\nAlpha Svc|4|3\nBravo Svc|1|1\niPhone Services|End\n")
        << "no Service parameter needed; state and start type as codes";
}

// Names of processes, their owners and services open no cell of a table nor
// close one's key, and break no row or mobile record.
TEST_F(RobotCommands, NamesOpenAndCloseNoCell)
{
    zmProcessRec *r = zmProcessRecAllocate();
    r->name = zmStrDup("x}{!PID=1}1{!}");
    r->lowerName = zmStrDup("x}{!pid=1}1{!}");
    r->owner = zmStrDup("HOST\\e{!v}e");
    r->pid = 4242;
    zmListAppend(&g_zmRobotPoll.procs.list, r);
    EXPECT_EQ(
        run(zmCmdProcess, "process list", ""),
        "^~^T,3,PID,Process,User\n{!PID=4242\tProcess Name=x)(!PID=1)1(!)}4242{!}\tx)(!PID=1)1(!)\te(!v)e\n");

    services_.create("zmRobotSvcC", {}, "C}{!Service}x{!}\t|y", ZM_SERVICE_DEMAND_START);
    EXPECT_EQ(run(zmCmdService, "service list", nv("Regex", "^C")),
              "^~^T,3,Name,Status,Startup Type\n{!Service}C}(!Service}x(!}_|y{!}\tstopped\tmanual\n");
    EXPECT_EQ(run(zmCmdService, "iphone_services", nv("Regex", "^C")),
              "iPhone Services|Start\nC}{!Service}x{!}__y|1|2\niPhone Services|End\n");
    EXPECT_EQ(run(zmCmdService, "service stop", nv("Service", "C}{!Service}x{!}\t|y")),
              "The {!Service}C}(!Service}x(!}_|y{!} service is not started.");

    // Bytes that are not UTF-8 are shown as U+FFFD, and that form finds the service.
    services_.create("zmRobotSvcL", {}, "caf\xe9", ZM_SERVICE_DEMAND_START);
    EXPECT_EQ(run(zmCmdService, "service list", nv("Regex", "^caf")),
              "^~^T,3,Name,Status,Startup Type\n{!Service}caf\xef\xbf\xbd{!}\tstopped\tmanual\n");
    EXPECT_EQ(run(zmCmdService, "service stop", nv("Service", "CAF\xef\xbf\xbd")),
              "The {!Service}CAF\xef\xbf\xbd{!} service is not started.");
}

// The service table shows a display name as it is, but for an opening mark:
// acting on the cell, or on the form earlier tables showed, finds the
// service listed. A name that names a service acts on that one alone; one
// that names none but stands for two services acts on each.
TEST_F(RobotCommands, AListedServiceIsActedOnByItsCell)
{
    ZmScHandle beta = services_.create("zmRobotSvcBeta", {}, "Agent {beta}");
    ASSERT_TRUE(ZmTestServices::bringTo(beta, "zmRobotSvcBeta", "Running"));
    std::string list = run(zmCmdService, "service list", nv("Regex", "^Agent"));
    ASSERT_EQ(list, "^~^T,3,Name,Status,Startup Type\n{!Service}Agent {beta}{!}\trunning\tmanual\n");
    const std::string cell = list.substr(list.find("{!Service}") + 10, std::string("Agent {beta}").size());
    EXPECT_EQ(run(zmCmdService, "service stop", nv("Service", cell)),
              "The {!Service}Agent {beta}{!} service was stopped successfully.");
    ZmTestServices::waitState("zmRobotSvcBeta", "Stopped");
    EXPECT_EQ(ZmTestServices::status("zmRobotSvcBeta"), "Stopped");
    EXPECT_EQ(run(zmCmdService, "service start", nv("Service", "AGENT (BETA)")),
              "The {!Service}AGENT (BETA){!} service was started successfully.");
    ZmTestServices::waitState("zmRobotSvcBeta", "Running");
    EXPECT_EQ(ZmTestServices::status("zmRobotSvcBeta"), "Running");

    // A name that names a service acts on that one alone, never on its look-alike.
    struct Pair {
        ZmScHandle svc, other;
        const char *service, *lookAlike, *given;
    } pairs[] = {
        {services_.create("zmRobotSvcParen", {}, "Agent (beta)"), beta, "zmRobotSvcParen", "zmRobotSvcBeta",
         "Agent (beta)"},
        {services_.create("backup_restore", {}), services_.create("Backup:Restore", {}), "backup_restore",
         "Backup:Restore", "backup_restore"},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.given);
        for (auto [svc, name] : {std::pair(p.svc, p.service), std::pair(p.other, p.lookAlike)}) {
            if (ZmTestServices::status(name) != "Running") {
                ASSERT_TRUE(ZmTestServices::bringTo(svc, name, "Running")) << name;
            }
        }
        EXPECT_EQ(run(zmCmdService, "service stop", nv("Service", p.given)),
                  std::string("The {!Service}") + p.given + "{!} service was stopped successfully.");
        ZmTestServices::waitState(p.service, "Stopped");
        EXPECT_EQ(ZmTestServices::status(p.service), "Stopped");
        EXPECT_EQ(ZmTestServices::status(p.lookAlike), "Running") << "the look-alike is not touched";
    }

    // Neither is named so: the shown form stands for both.
    services_.create("zmRobotJobPipe", {}, "Job|Nightly");
    services_.create("zmRobotJobColon", {}, "Job:Nightly");
    EXPECT_EQ(run(zmCmdService, "service start", nv("Service", "job_nightly")),
              "The {!Service}Job:Nightly{!} service was started successfully.\n"
              "The {!Service}Job|Nightly{!} service was started successfully.");
    for (const char *name : {"zmRobotJobPipe", "zmRobotJobColon"}) {
        ZmTestServices::waitState(name, "Running");
        EXPECT_EQ(ZmTestServices::status(name), "Running") << name;
    }
}

// Every handler of this family: missing parameters, a block without the
// element, the output file, and the mutexes free afterwards.
TEST_F(RobotCommands, ConventionsOverTheHandlers)
{
    struct Case {
        void (*handler)(zmCmd *);
        const char *op, *params, *result;
    } cases[] = {
        {zmCmdProcess, "process kill", "<NV><N>Other</N><V>x</V></NV>", "Missing parameter 'Process Name'."},
        {zmCmdProcess, "process kill pid", "", "Missing parameter 'PID'."},
        {zmCmdProcess, "process detail", "<NV><N>PID</N><V></V></NV>", "Missing parameter 'PID'."},
        {zmCmdService, "service start", "<NV><N>Services</N><V>x</V></NV>", "Missing parameter 'Service'."},
        {zmCmdService, "service restart", "", "Missing parameter 'Service'."},
        {zmCmdPastHour, "chart memory", "", "Missing parameter 'Samples'."},
        {zmCmdPastHour, "chart disk usage (past hour)", "<NV><N>Disks</N><V>/</V></NV>",
         "Missing parameter 'Disk'."},
        {zmCmdIPhoneEventLog, "iphone_eventlog", "", "Missing parameter 'PARAMS'."},
        {zmCmdProcess, "process list", "", "Could not get process list."},
        {zmIPhoneProcs, "iphone_procs", "", "Could not get process list."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.op);
        write("sister/products/C1/tmp/3.out", "stale");
        EXPECT_EQ(run(k.handler, k.op, k.params, 3), k.result);
        EXPECT_FALSE(zmPathExists(home("tmp/3.out").c_str())) << "the output file is gone after the run";
        // Every mutex can be taken from another thread afterwards.
        std::thread other([] {
            zmRobotPollLock("test");
            zmRobotPollUnlock("test");
            zmServiceListRefresh();
        });
        other.join();
    }
    zmCmd a, b;
    a.workerNumber = 0;
    b.workerNumber = 7;
    EXPECT_NE(zmCmdOutputFile(&a), zmCmdOutputFile(&b));
    EXPECT_EQ(zmCmdOutputFile(&b), home("tmp/7.out"));

    // The parameter line masks secret values.
    zmDebugRec *log = nullptr;
    openLog(&log, "robotWorker03.dbg");
    zmCmd *c = command("process kill", nv("Process Name", "x") + nv("password", "hunter2"), 3);
    c->log = &log;
    zmCmdProcess(c);
    std::string text = zmTestReadFile(home("log/robotWorker03.dbg"));
    zmDebugRecFree(&log);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("zmCmdProcess(): Start"), std::string::npos) << text;

    struct Name {
        const char *name;
        int safe;
    } names[] = {{"ok.vbs", 1}, {"sub\\ok.vbs", 1}, {".hidden", 0},
                 {"\\root", 0}, {"c:x", 0},         {"a\\..\\b", 0}};
    for (const Name &n : names)
        EXPECT_EQ(zmScriptNameIsSafe(n.name), n.safe) << n.name;
}

TEST(RobotSessions, ConsoleAndUnusedNumbers)
{
    std::string err;
    EXPECT_EQ(zmWtsSessionExists("0", &err), 1) << "the console is always there";
    for (const char *id : {"999", "x", "", "0x"}) {
        err.clear();
        EXPECT_EQ(zmWtsSessionExists(id, &err), 0) << id;
        EXPECT_EQ(err, "Session ID not being used.") << id;
    }
}

// A value longer than its handler's field is refused, naming the parameter,
// and the command does not run: its cut form would name another process or
// service. At its limit a value is taken whole.
TEST_F(RobotCommands, ParametersLongerThanTheirFieldAreRefused)
{
    const std::string pid = std::to_string(getpid()), service(99, 's');
    const std::string fits = unique(std::string(255 - pid.size(), 'n'));
    pid_t cut = victim(std::string(255 - pid.size(), 'n'));
    ZmScHandle svc = services_.create(service.c_str());
    ASSERT_TRUE(ZmTestServices::bringTo(svc, service.c_str(), "Running"));
    sample();
    auto refused = [](const char *name, int limit) {
        return std::string("Parameter '") + name + "' is longer than " + std::to_string(limit) +
               " characters.";
    };
    const std::string over(256, 'v'), block(4096, 'p');
    struct Case {
        void (*handler)(zmCmd *);
        const char *op;
        std::string params, result;
    } cases[] = {
        {zmCmdProcess, "process kill", nv("Process Name", fits + "x"), refused("Process Name", 255)},
        {zmCmdProcess, "process kill pid", nv("PID", std::string(256, '9')), refused("PID", 255)},
        {zmCmdService, "service stop", nv("Service", service + "-Secondary-Instance-Of-The-Nightly-Job"),
         refused("Service", 99)},
        {zmCmdService, "service list", nv("Regex", over), refused("Regex", 255)},
        {zmCmdSize, "file/folder size", nv("Path", over), refused("Path", 255)},
        {zmCmdTextLog, "text log", nv("Log Path", over), refused("Log Path", 255)},
        {zmCmdUrl, "url check", nv("URL", "http://" + over), refused("URL", 255)},
        {zmCmdCustomScript, "custom script", nv("Script", over), refused("Script", 255)},
        {zmCmdAddon, "addon script", nv("Script", "x.vbs") + nv("Addon", over), refused("Addon", 255)},
        {zmCmdAddon, "addon script", nv("Script", "x.vbs") + nv("Addon", "a") + nv("Parameters", block),
         refused("Parameters", 4095)},
        {zmCmdSendNotification, "send notification", nv("User", over) + nv("Message", "hi"),
         refused("User", 255)},
        {zmCmdIPhoneEventLog, "iphone_eventlog", nv("PARAMS", block), refused("PARAMS", 4095)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.op);
        EXPECT_EQ(run(k.handler, k.op, k.params), k.result);
    }
    EXPECT_EQ(ZmTestServices::status(service.c_str()), "Running") << "the cut name's service";
    EXPECT_FALSE(gone(cut)) << "the cut name's process";
    EXPECT_EQ(run(zmCmdProcess, "process kill", nv("Process Name", fits)),
              "1 instance of process '" + fits + "' killed.");
    reap(cut);
}
