// The administration family against stand-in scripts that print the
// arguments they were given (or a scripted text).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/memory.h"
#include "robot/admincmds.h"
#include "robot/cmdlist.h"
#include "robot/handler_fixture.h"
#include "zm/platform/clock.h"
#include "zm/platform/utf8.h"

namespace
{

} // namespace

class AdminCommands : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockReal();
        for (const char *d : {"tmp", "log", "scripts"})
            zmDirMakePath(path(kHome + d).c_str());
        zmHomeSet(path(kHome).c_str());
        for (const char *s :
             {"eventlog.vbs", "textLogWin32.vbs", "fileFolderWin32.vbs", "accountsWin32.vbs",
              "termserverSessions.vbs", "termserverReset.vbs", "citrixApps.wsf", "citrixZones.wsf"})
            script(s, "import json, sys\nprint(json.dumps(sys.argv[1:]))");
    }
    void script(const std::string &name, const std::string &body)
    {
        std::string file = path(kHome + "scripts/" + name);
        ASSERT_TRUE(zmTestWriteFile(file, "#!/usr/bin/python3\n" + body + "\n"));
        chmod(file.c_str(), 0755);
    }
    std::string run(void (*handler)(zmCmd *), const char *op, const std::string &params)
    {
        std::string r = runner_.run(handler, op, params);
        EXPECT_FALSE(zmPathExists(path(kHome + "tmp/0.out").c_str())) << op;
        return r;
    }
    const std::string kHome = "sister/products/C1/";
    ZmCmdRunner runner_;
};

TEST_F(AdminCommands, ArgumentsAndValidationInATable)
{
    using H = void (*)(zmCmd *);
    const struct {
        H handler;
        const char *op;
        std::string params, result;
    } cases[] = {
        {zmCmdEventLog, "eventlog", zmTestNv("Log Name", "App \"x\""),
         "[\"-l\", \"App \\\"x\\\"\", \"-n\", \"10\", \"-p\", \"1\"]\n"},
        {zmCmdEventLog, "eventlog",
         zmTestNv("Log Name", "A") + zmTestNv("Number of Entries", "25") + zmTestNv("Page", "3"),
         "[\"-l\", \"A\", \"-n\", \"25\", \"-p\", \"3\"]\n"},
        {zmCmdEventLog, "eventlog", zmTestNv("Log Name", "A") + zmTestNv("Number of Entries", "1e3"),
         "Parameter 'entries' must be numeric."},
        {zmCmdEventLog, "eventlog", zmTestNv("Log Name", "A") + zmTestNv("Number of Entries", "0"),
         "Parameter 'Number of Entries' must > 0."},
        {zmCmdEventLog, "eventlog", zmTestNv("Log Name", "A") + zmTestNv("Page", "x"),
         "Parameter 'page' must be numeric."},
        {zmCmdEventLog, "eventlog", zmTestNv("Log Name", "A") + zmTestNv("Page", "00"),
         "Parameter 'Page' must > 0."},
        {zmCmdEventLog, "eventlog", "", "Missing parameter 'Log Name'."},
        {zmCmdTextLog, "text log",
         zmTestNv("Log Path", "/var/log/x y") + zmTestNv("Start at Bottom?", "TRUE"),
         "[\"-l\", \"/var/log/x y\", \"-n\", \"10\", \"-p\", \"1\", \"-b\"]\n"},
        {zmCmdTextLog, "text log", zmTestNv("Log Path", "l") + zmTestNv("Start at Bottom?", "yes"),
         "[\"-l\", \"l\", \"-n\", \"10\", \"-p\", \"1\"]\n"},
        {zmCmdTextLog, "text log", zmTestNv("Log Path", "l") + zmTestNv("Page", "-1"),
         "Parameter 'page' must be numeric."},
        {zmCmdTextLog, "text log", "", "Missing parameter 'Log Path'."},
        {zmCmdSize, "file/folder size", zmTestNv("Path", "/a b"), "[\"-p\", \"/a b\"]\n"},
        {zmCmdSize, "file/folder size", "", "Missing parameter 'Path'."},
        {zmCmdAccounts, "account list", "", "[\"-t\", \"list\"]\n"},
        {zmCmdAccounts, "account list", zmTestNv("Domain", "CORP"), "[\"-t\", \"list\", \"-d\", \"CORP\"]\n"},
        {zmCmdAccounts, "account enable", zmTestNv("User", "bo b"),
         "[\"-t\", \"enable\", \"-u\", \"bo b\"]\n"},
        {zmCmdAccounts, "account disable", zmTestNv("User", "x") + zmTestNv("Domain", "D"),
         "[\"-t\", \"disable\", \"-u\", \"x\", \"-d\", \"D\"]\n"},
        {zmCmdAccounts, "account disable", zmTestNv("Domain", "D"), "Missing parameter 'User'."},
        {zmCmdTermServer, "terminal server sessions", "", "[]\n"},
        {zmCmdTermServer, "terminal server reset session", zmTestNv("Session ID", "2 3"), "[\"2 3\"]\n"},
        {zmCmdTermServer, "terminal server reset session", "", "Missing parameter 'Session ID'."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.handler, c.op, c.params), c.result) << c.op << " " << c.params;

    // account enable and disable answer in the static result.
    zmCmd *cmd = runner_.make("account enable", zmTestNv("User", "u"));
    zmCmdAccounts(cmd);
    EXPECT_EQ(cmd->dynamicResult, nullptr);
    EXPECT_STREQ(cmd->result, "[\"-t\", \"enable\", \"-u\", \"u\"]\n");
}

TEST_F(AdminCommands, FirewallAndCitrixOutcomes)
{
    script("windowsFirewall.vbs", "import sys\nprint('firewall', sys.argv[2])");
    EXPECT_EQ(run(zmCmdScriptGeneric, "windows firewall enable", ""), "firewall enable\n");
    EXPECT_EQ(run(zmCmdScriptGeneric, "windows firewall summary", ""), "firewall summary\n");
    script("windowsFirewall.vbs", "");
    EXPECT_EQ(run(zmCmdScriptGeneric, "windows firewall disable", ""), "Failed to run windowsFirewall.vbs.");

    const struct {
        const char *check, *op, *result;
    } cases[] = {
        {"print('No')", "citrix apps",
         "MetaFrame object was not found. Citrix might not be installed on this machine."},
        {"", "citrix apps", "Could not determine if Citrix is installed on this machine."},
        {"print('Yes')", "citrix apps", "[]\n"},
        {"print('Yes')", "citrix zones", "[]\n"},
    };
    for (const auto &c : cases) {
        script("citrixCheck.vbs", c.check);
        EXPECT_EQ(run(zmCmdCitrix, c.op, ""), c.result) << c.check << " " << c.op;
    }
    std::filesystem::remove(path(kHome + "scripts/eventlog.vbs"));
    std::string missing = run(zmCmdEventLog, "eventlog", zmTestNv("Log Name", "A"));
    EXPECT_FALSE(missing.empty());
    EXPECT_NE(missing, "Failed to run eventlog.vbs.") << "the host's error text comes first";
}

// The result goes to the server in a utf-8 envelope: the static result is cut
// on a character boundary, and output in another code page is made valid.
TEST_F(AdminCommands, ResultsAreValidUtf8CutOnACharacterBoundary)
{
    auto times = [](const std::string &text, int n) {
        std::string out;
        for (int i = 0; i < n; i++)
            out += text;
        return out;
    };
    const struct {
        std::string output;
        const char *op;
        std::string result;
    } cases[] = {
        // The static result holds 9999 bytes: 4999 of the two-byte 'ü'.
        {times("ü", 6000), "account enable", times("ü", 4999)},
        {std::string(12000, 'x'), "account enable", std::string(ZM_CMD_RESULT_LEN - 1, 'x')},
        {"caf\xe9", "account disable", "caf\xEF\xBF\xBD"},
        // The dynamic result is whole.
        {times("ü", 6000) + "\n", "account list", times("ü", 6000) + "\n"},
        {"caf\xe9\n", "account list", "caf\xEF\xBF\xBD\n"},
    };
    std::string printed = path("printed.bin");
    script("accountsWin32.vbs", "import sys\nsys.stdout.buffer.write(open('" + printed + "', 'rb').read())");
    for (const auto &c : cases) {
        ASSERT_TRUE(zmTestWriteFile(printed, c.output));
        std::string r = run(zmCmdAccounts, c.op, zmTestNv("User", "u"));
        EXPECT_EQ(r, c.result) << c.op << " " << c.output.size();
        EXPECT_TRUE(zmUtf8IsValid(r)) << c.op << " " << c.output.size();
    }
}
