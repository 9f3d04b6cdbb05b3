// The script host and the command interpreter of the program table run the
// file they are given; a placed program takes precedence.
#include "zm/platform/programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "tests/support/testenv.h"

TEST(ProgramTable, HostsRunTheirFileWithItsArguments)
{
    ZmTestPlatformRoot root;
    using V = std::vector<std::string>;
    const struct {
        V in;
        bool ok;
        V out;
    } cases[] = {
        {{"cscript", "/nologo", "run.vbs", "-a", "b c"}, true, {"/w/run.vbs", "-a", "b c"}},
        {{"cscript", "//nologo", "//T:30", "/opt/s/run.wsf"}, true, {"/opt/s/run.wsf"}},
        {{"CScript.exe", "/nologo", "sub/x.vbs", "/flag"}, true, {"/w/sub/x.vbs", "/flag"}},
        {{"C:\\WINDOWS\\system32\\cmd.exe", "/c", "/opt/s/x.bat", "1"}, true, {"/opt/s/x.bat", "1"}},
        {{"cmd", "/Q", "/C", "x.bat"}, true, {"/w/x.bat"}},
        {{"cmd", "x.bat"}, false, {}},
        {{"cscript", "/nologo"}, false, {}},
        {{"no-such-program-here"}, false, {}},
    };
    V rel{"cscript", "/nologo", "x.vbs"};
    ASSERT_TRUE(zmPlatProgramArgv(&rel, "scripts"));
    EXPECT_EQ(rel.front(), std::filesystem::current_path().string() + "/scripts/x.vbs")
        << "a relative folder";
    for (const auto &c : cases) {
        V argv = c.in;
        EXPECT_EQ(zmPlatProgramArgv(&argv, "/w"), c.ok) << c.in[0] << " " << c.in.back();
        if (c.ok) {
            EXPECT_EQ(argv, c.out) << c.in.back();
        }
    }

    std::string placed = root.path() + "/programs/cscript";
    ASSERT_TRUE(zmTestWriteFile(placed, "#!/bin/sh\n"));
    chmod(placed.c_str(), 0755);
    V argv{"cscript", "/nologo", "run.vbs"};
    ASSERT_TRUE(zmPlatProgramArgv(&argv));
    EXPECT_EQ(argv, (V{placed, "/nologo", "run.vbs"})) << "a placed host runs with the whole line";
}

// ipconfig, qwinsta and msg are the layer's tools, found beside the program
// that runs them; msg delivers to the matching sessions and records each.
TEST(ProgramTable, TheLayersOwnTools)
{
    ZmTestPlatformRoot root;
    ZmTempDir scratch;
    for (const char *key : {"ipconfig", "qwinsta", "msg"}) {
        std::string path = zmPlatProgramResolve(key);
        EXPECT_EQ(path, zmTestBinDir() + "/zm" + key) << key;
    }

    ZmToolRun ip = zmTestRunTool("zmipconfig", {"/all"}, scratch);
    EXPECT_EQ(ip.code, 0) << ip.err;
    EXPECT_EQ(ip.out.rfind("\nWindows IP Configuration\n", 0), 0u) << ip.out;
    EXPECT_EQ(ip.out.find("127.0.0.1"), std::string::npos) << "loopback is no adapter";

    ZmToolRun qw = zmTestRunTool("zmqwinsta", {}, scratch);
    EXPECT_EQ(qw.code, 0) << qw.err;
    EXPECT_EQ(qw.out.rfind(" SESSIONNAME       USERNAME                 ID  STATE", 0), 0u) << qw.out;
    // The console is session 0, its ID under the header's "ID".
    std::string row = "\n console" + std::string(11 + 24 + 2, ' ') + "0  Conn\n";
    EXPECT_NE(qw.out.find(row), std::string::npos) << qw.out;

    // Session 0 only: "*" would also reach the terminals of whoever is logged in.
    ZmToolRun escaped = zmTestRunTool("zmmsg", {"0", "two\tparts\nand a \x1b[2J line"}, scratch);
    EXPECT_EQ(escaped.code, 0) << escaped.err;
    ZmToolRun console = zmTestRunTool("zmmsg", {"0", "hello"}, scratch);
    EXPECT_EQ(console.code, 0) << console.err;
    std::string log = zmTestReadFile(root.path() + "/msg.log");
    EXPECT_EQ(log.rfind("0\t\ttwo\\tparts\\nand a \x1b[2J line\n", 0), 0u) << log;
    EXPECT_NE(log.find("0\t\thello\n"), std::string::npos) << log;

    ZmToolRun nobody = zmTestRunTool("zmmsg", {"no-such-user-here", "x"}, scratch);
    EXPECT_EQ(nobody.code, 1);
    EXPECT_NE(nobody.err.find("no session for 'no-such-user-here'"), std::string::npos) << nobody.err;
    EXPECT_EQ(zmTestRunTool("zmmsg", {"*"}, scratch).code, 1) << "a message is required";
}
