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
