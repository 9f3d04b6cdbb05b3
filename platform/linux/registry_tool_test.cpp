// The zmreg program itself, run as a child process.
#include <algorithm>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{

class ZmregTest : public ::testing::Test
{
protected:
    ZmToolRun run(const std::vector<std::string> &args) { return zmTestRunTool("zmreg", args, tmp_); }

    ZmTestPlatformRoot root_;
    ZmTempDir tmp_;
};

const char kKey[] = "HKLM\\SOFTWARE\\Tool";

TEST_F(ZmregTest, SetThenGetEveryType)
{
    struct Case {
        std::vector<std::string> set;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {{"Text", "hello world"}, "hello world\n"},
        {{"(default)", "dflt"}, "dflt\n"},
        {{"Exp", "%TEMP%\\x", "expand"}, "%TEMP%\\x\n"},
        {{"Num", "0x10", "dword"}, "16\n"},
        {{"Dec", "4294967295", "dword"}, "4294967295\n"},
        {{"Multi", "a", "b\\0c", "multi"}, "a\nb\nc\n"},
        {{"Bin", "01ab,ff", "binary"}, "01,ab,ff\n"},
        {{"Word", "dword"}, "dword\n"}, // a lone VALUE is never a type
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"set", kKey};
        args.insert(args.end(), c.set.begin(), c.set.end());
        ZmToolRun r = run(args);
        ASSERT_EQ(r.code, 0) << c.set[0] << ": " << r.err;
        r = run({"get", "HKEY_LOCAL_MACHINE\\software\\tool", c.set[0]});
        EXPECT_EQ(r.code, 0) << c.set[0] << ": " << r.err;
        EXPECT_EQ(r.out, c.printed) << c.set[0];
    }
    ZmRegValue v;
    ASSERT_EQ(zmRegGet(kKey, "Exp", &v), ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.type, ZM_REG_EXPAND_SZ);
    ASSERT_EQ(zmRegGet(kKey, "", &v), ZM_ERROR_SUCCESS);
}

TEST_F(ZmregTest, FailuresExitOneWithOneLine)
{
    ASSERT_EQ(run({"set", kKey, "A", "x"}).code, 0);
    ASSERT_EQ(run({"set", std::string(kKey) + "\\Sub", "A", "x"}).code, 0);
    const std::vector<std::vector<std::string>> bad = {
        {"get", kKey, "missing"},
        {"get", "HKXX\\SOFTWARE", "A"},
        {"set", kKey, "N", "12z", "dword"},
        {"set", kKey, "N", "0x100000000", "dword"},
        {"set", kKey, "N", "zz", "binary"},
        {"delete", kKey}, // has a subkey
        {"export", "HKLM\\SOFTWARE\\Nope"},
        {"import", "/nonexistent.reg"},
        {"frobnicate"},
        {},
    };
    for (const auto &args : bad) {
        ZmToolRun r = run(args);
        std::string cmd = args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(r.code, 1) << cmd;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << cmd << ": " << r.err;
        EXPECT_EQ(r.err.rfind("zmreg: ", 0), 0u) << cmd << ": " << r.err;
    }
    EXPECT_EQ(run({"delete", kKey, "A"}).code, 0);
    EXPECT_EQ(run({"get", kKey, "A"}).code, 1);
    EXPECT_EQ(run({"delete", std::string(kKey) + "\\Sub"}).code, 0);
    EXPECT_EQ(run({"delete", kKey}).code, 0);
}

TEST_F(ZmregTest, ExportImportAndHiveWarnings)
{
    ASSERT_EQ(run({"set", kKey, "A", "x"}).code, 0);
    ZmToolRun r = run({"export", kKey});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool]\n\"A\"=\"x\"\n\n");

    std::string file = tmp_.sub("in.reg");
    ASSERT_TRUE(
        zmTestWriteFile(file, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Imp]\r\n\"B\"=dword:0000000a\r\n"));
    r = run({"import", file});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(run({"get", "HKCU\\Imp", "B"}).out, "10\n");

    ASSERT_TRUE(zmTestWriteFile(file, "REGEDIT4\n[HKEY_CURRENT_USER\\Imp]\n\"C\"=bogus\n\"D\"=\"d\"\n"));
    r = run({"import", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("line 3: "), std::string::npos) << r.err;
    EXPECT_EQ(run({"get", "HKCU\\Imp", "D"}).out, "d\n");

    // A broken hive still answers, and says what it skipped.
    ASSERT_TRUE(
        zmTestWriteFile(root_.path() + "/registry/HKU.reg", "REGEDIT4\n[HKEY_USERS\\X]\n\"E\"=hex:1,\n:(\n"));
    r = run({"get", "HKU\\X", "E"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "01\n");
    EXPECT_NE(r.err.find("HKU.reg: line 4: "), std::string::npos) << r.err;
}

} // namespace
