// Remote control in a sister home with a remote-control package whose VNC
// server is a stand-in that records its command lines and whose proxy is the
// argument recorder: the commands' answers, which processes they end, and
// the set-up file pickup on the fake clock.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/sisreg.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "robot/cmdlist.h"
#include "robot/remote.h"
#include "robot/remotevnc.h"
#include "robot/robotstate.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/process.h"

namespace fs = std::filesystem;

namespace
{

std::string nv(const std::string &name, const std::string &value)
{
    return "<NV><N>" + name + "</N><V>" + value + "</V></NV>";
}

std::string regHex(const ZmVncBytes &b)
{
    char text[40];
    std::snprintf(text, sizeof text, "%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7]);
    return text;
}

bool alive(int pid)
{
    ZmProcInfo info;
    return zmPlatProcRead(static_cast<uint32_t>(pid), &info) && info.running;
}

} // namespace

class RemoteControl : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockReal();
        zmPlatClockSetSpeed(50); // the 1-s pause after each server command line
        robot_ = path("sister/products/C1");
        c6_ = path("sister/products/C6");
        zmDirMakePath((robot_ + "/log").c_str());
        zmDirMakePath(c6_.c_str());
        zmDirMakePath(path("sister/tmp/install").c_str());
        zmHomeSet(robot_.c_str());
        zmRemoteControlReset();
        zmCmdRemoteControlInit();
        zmDebugRecAllocate("robotWorker00.dbg", &workerLog_);
        zmDebugOpen(&workerLog_, 1);
    }
    void TearDown() override
    {
        for (int pid : ours())
            zmPlatProcKill(static_cast<uint32_t>(pid));
        zmDebugRecFree(&workerLog_);
        zmRemoteControlReset();
        zmPlatClockSetSpeed(1);
        ZmHomeTest::TearDown();
    }

    // The package: the server stand-in (a script that notes its arguments),
    // the argument recorder as the proxy, and the defaults file.
    void package(bool withDefaults = true, int port = 5977)
    {
        for (const char *program : {"tvnserver", "fernclient"})
            fs::copy_file(zmTestBinDir() + "/zmargsrecord", c6_ + "/" + program,
                          fs::copy_options::overwrite_existing);
        if (withDefaults)
            defaults(port);
    }
    void defaults(int port)
    {
        char dword[16];
        std::snprintf(dword, sizeof dword, "%08x", port);
        std::string text = std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\") + ZM_VNC_KEY +
                           "]\r\n\"Password\"=hex:" + regHex(zmVncPasswordForm("dflt1234")) + "\r\n";
        if (port)
            text += std::string("\"RfbPort\"=dword:") + dword + "\r\n";
        ASSERT_TRUE(write("sister/products/C1/ksvncservice.reg", text));
    }

    std::string command(const char *op, const std::string &params)
    {
        zmCmd cmd;
        cmd.opCode = const_cast<char *>(op);
        std::string block = params;
        cmd.parameters = block.data();
        cmd.log = &workerLog_;
        zmCmdRemoteControl(&cmd);
        cmd.opCode = cmd.parameters = nullptr;
        return cmd.result;
    }

    // The recorded runs of a program of the package that had arguments: one
    // vector of lines (cwd first) per start.
    std::vector<std::vector<std::string>> runs(const char *program, size_t atLeast = 0)
    {
        std::vector<std::vector<std::string>> found;
        for (int i = 0; i < 200; ++i) {
            found.clear();
            std::vector<std::string> cur;
            for (const std::string &line :
                 zmLines(zmTestReadFile(c6_ + "/" + program + ".args"), zmLineEnd::OneCr)) {
                if (line != "--end--") {
                    cur.push_back(line);
                    continue;
                }
                if (cur.size() > 1)
                    found.push_back(cur);
                cur.clear();
            }
            if (found.size() >= atLeast)
                break;
            usleep(20 * 1000);
        }
        return found;
    }
    // The server's command lines, one text each.
    std::string serverLines()
    {
        std::string text;
        for (const auto &run : runs("tvnserver")) {
            for (size_t i = 1; i < run.size(); ++i)
                text += (i > 1 ? " " : "") + run[i];
            text += "\n";
        }
        return text;
    }

    // Live processes of this test's programs (under its folder).
    std::vector<int> ours(const char *image = nullptr)
    {
        std::vector<ZmProcInfo> snapshot;
        zmPlatProcSnapshot(&snapshot);
        std::vector<int> pids;
        for (const ZmProcInfo &p : snapshot) {
            char exe[4096];
            ssize_t n = readlink(("/proc/" + std::to_string(p.pid) + "/exe").c_str(), exe, sizeof exe - 1);
            if (n > 0 && p.running && std::string(exe, n).rfind(path(""), 0) == 0 &&
                (!image || p.name == image))
                pids.push_back(static_cast<int>(p.pid));
        }
        return pids;
    }
    std::vector<int> proxies() { return ours("fernclient"); }

    // A process of a package program (or, with a folder, of a program of
    // that name elsewhere) that the robot did not start.
    int stray(const char *image, const std::string &folder = "")
    {
        std::string dir = folder.empty() ? c6_ : folder;
        if (!folder.empty()) {
            zmDirMakePath(dir.c_str());
            fs::copy_file(zmTestBinDir() + "/zmargsrecord", dir + "/" + image,
                          fs::copy_options::overwrite_existing);
        }
        std::string record = dir + "/" + image + ".args";
        size_t before = zmTestReadFile(record).size();
        ZmLaunchSpec spec;
        spec.argv = {dir + "/" + image};
        spec.workDir = dir;
        int pid = 0;
        std::string err;
        EXPECT_EQ(zmLaunchDetached(spec, &pid, &err), 1) << err;
        for (int i = 0; i < 2000 && zmTestReadFile(record).size() == before; ++i)
            usleep(5 * 1000);
        return pid;
    }

    std::string robot_, c6_;
    zmDebugRec *workerLog_ = nullptr;
};

TEST_F(RemoteControl, AnswersOfTheThreeCommands)
{
    const std::string sid = nv("SID", "S1");
    struct Case {
        const char *what;
        bool withPackage, withDefaults;
        int port;
        const char *op;
        std::string params, result;
    } cases[] = {
        {"no package", false, true, 5977, "rc-start", sid, "Missing RemoteCommand software!"},
        {"no package, stop", false, true, 5977, "rc-stop", sid, "Missing RemoteCommand software!"},
        {"neither password nor defaults", true, false, 0, "rc-start", sid,
         "Missing registry entries and default registry entry file!"},
        {"start without SID", true, true, 5977, "rc-start", nv("OPTION", "force"),
         "Missing parameter 'SID'."},
        {"stop without SID", true, true, 5977, "rc-stop", "", "Missing parameter 'SID'."},
        {"reset without SID", true, true, 5977, "rc-reset", "", "OK"},
        {"reset without defaults", true, false, 0, "rc-reset", "", "Missing default registry entry file!"},
        {"unknown SID", true, true, 5977, "rc-stop", nv("SID", "nope"), "Requested SID is not running!"},
        {"port 0", true, true, 0, "rc-start", sid, "Failed to get VNC listening port!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmRegDelete("HKLM\\" ZM_VNC_KEY, "RfbPort");
        zmRegDelete("HKLM\\" ZM_VNC_KEY, "Password");
        fs::remove_all(c6_);
        fs::remove(robot_ + "/ksvncservice.reg");
        fs::create_directories(c6_);
        if (c.withPackage)
            package(c.withDefaults, c.port);
        else
            defaults(c.port);
        EXPECT_EQ(command(c.op, c.params), c.result);
        EXPECT_TRUE(proxies().empty());
    }
    std::string log = entries("sister/products/C1/log/robotWorker00.dbg");
    EXPECT_NE(log.find("zmCmdRemoteControl(): Start\nzmCmdRemoteControl(): Waiting on RemoteControl lock...\n"
                       "zmCmdRemoteControl(): Got lock.\nzmCmdRemoteControl(): Parameters: '<NV><N>SID</N>"),
              std::string::npos);
    EXPECT_NE(log.find("zmCmdRemoteControl(): FAILED. Missing parameter 'SID'.\n"), std::string::npos);
    EXPECT_NE(log.find("zmCmdRemoteControl(): Released.\nzmCmdRemoteControl(): End\n"), std::string::npos);
}

TEST_F(RemoteControl, StartRecordsOneProxyPerSessionAndStopEndsOnlyItsOwn)
{
    package();
    zmRegSet("HKLM\\" ZM_SIS_SETTINGS_KEY, "ReflectorAddress", zmRegValueSz("10.1.2.3"));
    EXPECT_EQ(command("rc-start", nv("SID", "S1")), "OK");
    EXPECT_EQ(command("rc-start", nv("SID", "S1")), "Requested SID is currently in use.");
    EXPECT_EQ(command("rc-start", nv("SID", "two words")), "OK");
    auto proxy = runs("fernclient", 2);
    ASSERT_EQ(proxy.size(), 2u) << "a second start of S1 started no proxy";
    fs::path folder = fs::canonical(c6_);
    EXPECT_EQ(proxy[0], (std::vector<std::string>{"cwd=" + folder.string(), "-rp", "8080", "-ra", "10.1.2.3",
                                                  "-la", "127.0.0.1", "-lp", "5977", "-sid", "S1"}));
    EXPECT_EQ(proxy[1].back(), "two words");
    EXPECT_EQ(serverLines(), "-install -silent\n-start -silent\n-install -silent\n-start -silent\n-install "
                             "-silent\n-start -silent\n");
    EXPECT_EQ(zmRegReadDword(ZM_HKEY_LOCAL_MACHINE,
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                             "SoftwareSASGeneration"),
              1u);
    std::string list = entries("sister/products/C1/log/remotecontrol.dbg");
    EXPECT_NE(list.find("zmRemoteControlLog(): Active RemoteControl List (zmRcStart):\n"
                        "zmRemoteControlLog():   Entry: 1\nzmRemoteControlLog():      SID: 'S1'\n"
                        "zmRemoteControlLog():      PID: "),
              std::string::npos);

    int s1 = zmRcSessionFind("S1", 0), s2 = zmRcSessionFind("two words", 0);
    ASSERT_GT(s1, 1);
    ASSERT_GT(s2, 1);
    EXPECT_EQ(command("rc-stop", nv("SID", "S1")), "");
    for (int i = 0; i < 500 && alive(s1); ++i)
        usleep(10 * 1000);
    EXPECT_FALSE(alive(s1));
    EXPECT_TRUE(alive(s2));
    EXPECT_EQ(command("rc-stop", nv("SID", "S1")), "Requested SID is not running!");

    // A session whose pid now belongs to another program leaves that program alone.
    int other = stray("notaproxy", path("elsewhere"));
    std::string ignored;
    ASSERT_EQ(zmRcSessionAdd("S9", other, &ignored), 1);
    EXPECT_EQ(command("rc-stop", nv("SID", "S9")), "");
    usleep(100 * 1000);
    EXPECT_TRUE(alive(other));
    zmPlatProcKill(static_cast<uint32_t>(other));
}

TEST_F(RemoteControl, ASessionWhoseProxyEndedStartsAnew)
{
    package();
    ASSERT_EQ(command("rc-start", nv("SID", "S1")), "OK");
    int first = zmRcSessionFind("S1", 0);
    ASSERT_GT(first, 1);
    ASSERT_EQ(runs("fernclient", 1).size(), 1u);
    zmPlatProcKill(static_cast<uint32_t>(first));
    for (int i = 0; i < 500 && alive(first); ++i)
        usleep(10 * 1000);
    ASSERT_FALSE(alive(first));
    EXPECT_EQ(command("rc-start", nv("SID", "S1")), "OK");
    EXPECT_EQ(runs("fernclient", 2).size(), 2u) << "a new proxy for the session";
    int second = zmRcSessionFind("S1", 0);
    EXPECT_GT(second, 1);
    EXPECT_NE(second, first);
    EXPECT_TRUE(alive(second));
    EXPECT_EQ(command("rc-start", nv("SID", "S1")), "Requested SID is currently in use.")
        << "while its proxy runs";
    std::string error;
    EXPECT_EQ(zmRcSessionAdd("S1", second, &error), 0);
}

TEST_F(RemoteControl, ForceAndShutdownEndEveryServerAndProxy)
{
    package();
    for (const char *option : {"force", "shutdown"}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(command("rc-start", nv("SID", "A")), "OK");
        int mine = zmRcSessionFind("A", 0);
        int proxy = stray("fernclient"), server = stray("tvnserver");
        int foreign = stray("fernclient", path("elsewhere"));
        std::string op = std::string(option) == "force" ? "rc-start" : "rc-stop";
        EXPECT_EQ(command(op.c_str(), nv("SID", "B") + nv("OPTION", option)), op == "rc-start" ? "OK" : "");
        for (int i = 0; i < 500 && (alive(mine) || alive(proxy) || alive(server)); ++i)
            usleep(10 * 1000);
        for (int pid : {mine, proxy, server})
            EXPECT_FALSE(alive(pid)) << pid;
        EXPECT_TRUE(alive(foreign)) << "a program of that name outside the package";
        zmPlatProcKill(static_cast<uint32_t>(foreign));
        EXPECT_EQ(zmRcSessionFind("A", 0), -1);
        EXPECT_EQ(zmRcSessionFind("B", 0) > 1, op == "rc-start");
        command("rc-stop", nv("SID", "x") + nv("OPTION", "shutdown"));
    }
    EXPECT_NE(serverLines().find(
                  "-install -silent\n-start -silent\n-stop -silent\n-install -silent\n-start -silent\n"),
              std::string::npos);
}

TEST_F(RemoteControl, LaunchFailureIsAnsweredAndNotRecorded)
{
    package();
    fs::remove(c6_ + "/fernclient");
    std::string result = command("rc-start", nv("SID", "S1"));
    EXPECT_NE(result, "OK");
    EXPECT_FALSE(result.empty());
    EXPECT_EQ(zmRcSessionFind("S1", 0), -1);
    EXPECT_NE(entries("sister/products/C1/log/robotWorker00.dbg").find("zmRcStart(): Reflector PID: 0\n"),
              std::string::npos);
}

class RemoteControlPickup : public RemoteControl
{
protected:
    void SetUp() override
    {
        RemoteControl::SetUp();
        zmPlatClockSetSpeed(1);
        zmPlatClockFake(kStart);
        // Fake sleeps return at once; a moment of real time each keeps the
        // server's short command lines inside their time-out on a busy machine.
        zmPlatClockOnSleep([](int64_t) { usleep(5000); });
        zmDebugRecAllocate("main.dbg", zmRobotMainLog());
        zmDebugOpen(zmRobotMainLog(), 1);
    }
    void TearDown() override
    {
        zmDebugRecFree(zmRobotMainLog());
        RemoteControl::TearDown();
    }
};

TEST_F(RemoteControlPickup, SetupFileIsActedOnWithinTenSecondsAndDeleted)
{
    package();
    std::string setup = path("sister/tmp/install/vncsetup.cfg");
    const struct {
        const char *what;
        std::string content; // "" for a file that cannot be read
        const char *password;
    } cases[] = {
        {"CR LF file", "X=1\r\nPWD=n3wpass\r\nY=2\r\n", "n3wpass"},
        {"without PWD", "X=1\n", "dflt1234"},
        {"unreadable", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zmRemoteControl(); // arms the timer
        zmRegDelete("HKLM\\" ZM_VNC_KEY, nullptr);
        fs::remove(c6_ + "/tvnserver.args");
        int proxy = stray("fernclient"), server = stray("tvnserver");
        std::string ignored;
        zmRcSessionAdd("old", proxy, &ignored);
        if (c.content.empty()) {
            zmDirMakePath(path("adir").c_str());
            fs::create_symlink(path("adir"), setup);
        } else {
            ASSERT_TRUE(write("sister/tmp/install/vncsetup.cfg", c.content));
        }
        // Counted in passes a second apart: the action's own pauses (which
        // grow with how fast the stray processes end) are not the pickup's.
        int passes = 0;
        while (fs::symlink_status(setup).type() != fs::file_type::not_found && passes <= 10) {
            zmRemoteControl();
            zmPlatClockAdvance(1000);
            ++passes;
        }
        EXPECT_EQ(fs::symlink_status(setup).type(), fs::file_type::not_found);
        EXPECT_LE(passes, 11);
        std::string got;
        if (c.password) {
            EXPECT_EQ(zmVncGetPort(), 5977);
            ASSERT_EQ(zmVncGetPassword(&got), 1);
            EXPECT_EQ(got, c.password);
            EXPECT_EQ(serverLines(), "-install -silent\n-stop -silent\n");
            for (int i = 0; i < 500 && (alive(proxy) || alive(server)); ++i)
                usleep(10 * 1000);
            EXPECT_FALSE(alive(proxy));
            EXPECT_FALSE(alive(server));
            EXPECT_EQ(zmRcSessionFind("old", 0), -1);
        } else {
            EXPECT_EQ(zmVncGetPassword(&got), 0);
            EXPECT_TRUE(alive(proxy));
            zmPlatProcKill(static_cast<uint32_t>(proxy));
            zmPlatProcKill(static_cast<uint32_t>(server));
        }
    }
    std::string main = entries("sister/products/C1/log/main.dbg");
    EXPECT_NE(main.find("zmRemoteControl(): Found vnc setup file for Remote Control, setting entries.\n"
                        "zmRemoteControl(): Setting new vnc password.\n"
                        "zmRemoteControl(): Stopping VNC services and kill reflector processes...\n"
                        "zmRemoteControl(): Done.\n"),
              std::string::npos);
    EXPECT_EQ(main.find("n3wpass"), std::string::npos);
}
