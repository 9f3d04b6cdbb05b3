// Script and program commands against stand-in scripts that print the
// arguments and working folder they were given.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "common/base64.h"
#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/memory.h"
#include "robot/addon.h"
#include "robot/cmdlist.h"
#include "robot/handler_fixture.h"
#include "robot/handlers.h"
#include "robot/scriptcmds.h"
#include "zm/platform/clock.h"

namespace
{

const char *kEcho = "#!/usr/bin/python3\nimport json, os, sys\n"
                    "print(json.dumps({'args': sys.argv[1:], 'cwd': os.path.basename(os.getcwd())}))\n";

int fakePng(const char *bmp, const char *png)
{
    std::string data = zmTestReadFile(bmp);
    return !data.empty() && zmTestWriteFile(png, "PNG:" + data);
}

} // namespace

class ScriptCommands : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockReal();
        for (const char *d : {"tmp", "log", "custom/sub", "addon"})
            zmDirMakePath(path(std::string(kHome) + d).c_str());
        zmHomeSet(path(kHome).c_str());
        openLog(&log_, "robotWorker00.dbg");
        zmAddonInit();
    }
    void TearDown() override
    {
        zmCmdSetBmpConverter(nullptr);
        zmAddonReset();
        zmDebugRecFree(&log_);
        ZmHomeTest::TearDown();
    }
    // An executable file under the robot's home.
    void script(const std::string &rel, const std::string &text)
    {
        ASSERT_TRUE(write(kHome + rel, text));
        chmod(path(kHome + rel).c_str(), 0755);
    }
    std::string run(void (*handler)(zmCmd *), const char *op, const std::string &params, int worker = 0,
                    std::string *status = nullptr)
    {
        zmCmd *c = runner_.make(op, params, worker, &log_);
        handler(c);
        if (status)
            *status = c->status;
        EXPECT_FALSE(zmPathExists(path(kHome + "tmp/" + std::to_string(worker) + ".out").c_str()))
            << "the output file is gone after " << op;
        return ZmCmdRunner::result(c);
    }
    std::string workerLog() const { return entries(kHome + "log/robotWorker00.dbg"); }

    const std::string kHome = "sister/products/C1/";
    zmDebugRec *log_ = nullptr;
    ZmCmdRunner runner_;
};

TEST_F(ScriptCommands, CustomScriptNamesAndArguments)
{
    script("custom/sub/run.vbs", kEcho);
    script("custom/report.vbs.bak", kEcho);
    script("custom/go.bat", kEcho);
    const struct {
        const char *script, *parameters, *result;
    } cases[] = {
        {"sub\\run.vbs", "-a \"b c\"", "{\"args\": [\"-a\", \"b c\"], \"cwd\": \"custom\"}\n"},
        {"report.vbs.bak", "", "{\"args\": [], \"cwd\": \"custom\"}\n"},
        {"go.bat", "x", "{\"args\": [\"x\"], \"cwd\": \"custom\"}\n"},
        {"..\\x", "", ZM_SCRIPT_NAME_TEXT},
        {".x", "", ZM_SCRIPT_NAME_TEXT},
        {"a:b", "", ZM_SCRIPT_NAME_TEXT},
        {"/x", "", ZM_SCRIPT_NAME_TEXT},
        {"missing.vbs", "", "Custom script 'missing.vbs' does not exist."},
        {"", "", "Missing parameter 'Script'."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(zmCmdCustomScript, "custom script",
                      zmTestNv("Script", c.script) + zmTestNv("Parameters", c.parameters)),
                  c.result)
            << c.script;
    std::string log = workerLog();
    EXPECT_NE(
        log.find("zmCmdCustomScript(): The script name contains '.vbs' and will be run with cscript.\n"),
        std::string::npos);
    EXPECT_NE(log.find("zmCmdCustomScript(): The script name contains '.bat'. Setting appName to cmd.exe.\n"),
              std::string::npos);
    EXPECT_EQ(run(zmCmdCustomScript, "custom script",
                  zmTestNv("Script", "report.vbs.bak") + zmTestNv("Parameters", "db_pwd=hunter2")),
              "{\"args\": [\"db_pwd=hunter2\"], \"cwd\": \"custom\"}\n");
    EXPECT_EQ(workerLog().find("hunter2"), std::string::npos) << "masked in the Parameters and Run lines";
}

TEST_F(ScriptCommands, ProductAndAddonScriptsAreLookedUpBeforeTheirNames)
{
    EXPECT_EQ(
        run(zmCmdProductScript, "product script", zmTestNv("Script", "..\\x") + zmTestNv("Product", "P1")),
        "The product containing this script is not installed yet.");
    ASSERT_TRUE(write("sister/products/P1/manifest", "m\n"));
    for (const char *product : {"..\\P1", "C1/../P1", "P:1"})
        EXPECT_EQ(run(zmCmdProductScript, "product script",
                      zmTestNv("Script", "run.py") + zmTestNv("Product", product)),
                  "The product containing this script is not installed yet.")
            << product;
    EXPECT_EQ(run(zmCmdProductScript, "product script", zmTestNv("Product", "P1")),
              "Missing parameter 'Script'.");
    EXPECT_EQ(run(zmCmdProductScript, "product script", zmTestNv("Script", "x")),
              "Missing parameter 'Product'.");
    EXPECT_EQ(run(zmCmdAddon, "addon script", zmTestNv("Script", "..\\x") + zmTestNv("Addon", "ax-1")),
              "Add-on 'ax-1' is not installed on this robot.");
    EXPECT_EQ(run(zmCmdAddon, "addon script", zmTestNv("Script", "x")), "Missing parameter 'Addon'.");

    // Free-text parameters, the worker's number, and secrets masked in the log.
    script("../P1/run.py", kEcho);
    script("../P1/go.bat", kEcho);
    std::string params = zmTestNv("Parameters", "user=bob \"password=hunter2\"");
    EXPECT_EQ(run(zmCmdProductScript, "product script",
                  zmTestNv("Script", "run.py") + zmTestNv("Product", "P1") + params, 3),
              "{\"args\": [\"user=bob\", \"password=hunter2\", \"TDWL_TID=3\"], \"cwd\": \"P1\"}\n");
    EXPECT_EQ(
        run(zmCmdProductScript, "product script", zmTestNv("Script", "go.bat") + zmTestNv("Product", "P1")),
        "{\"args\": [\"TDWL_TID=0\"], \"cwd\": \"P1\"}\n");
    script("addon/AX/tools/run.vbs", kEcho);
    ASSERT_TRUE(write(kHome + "addon/AX/addon.xml", "<addon><id>ax-1</id></addon>"));
    zmAddOnCheck();
    EXPECT_EQ(run(zmCmdAddon, "addon script",
                  zmTestNv("Script", "tools\\run.vbs") + zmTestNv("Addon", "ax-1") + params, 2),
              "{\"args\": [\"user=bob\", \"password=hunter2\", \"TDWL_TID=2\"], \"cwd\": \"AX\"}\n");
    EXPECT_EQ(run(zmCmdAddon, "addon script", zmTestNv("Script", "none.vbs") + zmTestNv("Addon", "ax-1")),
              "Addon script 'none.vbs' does not exist.");
    std::string log = workerLog();
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_NE(log.find("zmCmdParameterLogWithProtection():  'password=xxxxxxxx'\n"), std::string::npos);
    EXPECT_NE(log.find("zmCmdAddon():  'password=xxxxxxxx'\n"), std::string::npos);
    EXPECT_NE(log.find("zmCmdAddon(): Addon Dir: 'AX'\n"), std::string::npos);
    EXPECT_EQ(log.find("zmCmdProductScript(): The script name contains '.bat'"), std::string::npos)
        << "only custom scripts go through the command interpreter";
}

TEST_F(ScriptCommands, OutputAfterATimeOutAndAnEmptyOutput)
{
    zmPlatClockSetSpeed(10); // the 30-s time-out passes in 3 s
    script("custom/slow.vbs",
           "#!/usr/bin/python3\nimport sys, time\nprint('partial', flush=True)\ntime.sleep(10)\n");
    script("custom/quiet.vbs", "#!/usr/bin/python3\n");
    EXPECT_EQ(run(zmCmdCustomScript, "custom script", zmTestNv("Script", "slow.vbs")), "partial\n");
    EXPECT_EQ(run(zmCmdCustomScript, "custom script", zmTestNv("Script", "quiet.vbs")), "");
}

TEST_F(ScriptCommands, BmpResultOfAProductScript)
{
    zmCmdSetBmpConverter(fakePng);
    ASSERT_TRUE(write("sister/products/P1/manifest", "m\n"));
    std::string shot = path("shot.bmp"), other = path("shot.txt");
    script("../P1/shot.py",
           "#!/usr/bin/python3\nimport sys\nprint('TDWL_BMP_TO_PNG_AND_SEND=' + sys.argv[1])\n");
    auto runShot = [&](const std::string &name, std::string *status) {
        return run(zmCmdProductScript, "product script",
                   zmTestNv("Script", "shot.py") + zmTestNv("Product", "P1") + zmTestNv("Parameters", name),
                   0, status);
    };
    ASSERT_TRUE(zmTestWriteFile(shot, "BMDATA"));
    std::string status;
    std::string expected = "PNG:BMDATA";
    char *b64 =
        zmBase64Encode(reinterpret_cast<const unsigned char *>(expected.data()), int(expected.size()));
    std::string encoded = b64;
    std::free(b64);
    EXPECT_EQ(runShot(shot, &status), encoded + "\n") << "the text of the Base64 file";
    EXPECT_EQ(status, "SUCCESSPNG");
    for (const char *gone : {"shot.bmp", "shot.png", "shot.txt"})
        EXPECT_FALSE(zmPathExists(path(gone).c_str())) << gone;

    const char *invalid =
        "\nInvalid filename returned for value 'TDWL_BMP_TO_PNG_AND_SEND'.\nIt must end in .bmp\n";
    EXPECT_EQ(runShot("ab", &status), std::string("TDWL_BMP_TO_PNG_AND_SEND=ab\n") + invalid);
    ASSERT_TRUE(zmTestWriteFile(other, "keep"));
    EXPECT_EQ(runShot(other, &status), "TDWL_BMP_TO_PNG_AND_SEND=" + other + "\n" + invalid);
    EXPECT_EQ(status, "SUCCESS");
    EXPECT_EQ(zmTestReadFile(other), "keep") << "nothing is deleted for another name";

    zmCmdSetBmpConverter(nullptr);
    ASSERT_TRUE(zmTestWriteFile(shot, "BMDATA"));
    EXPECT_EQ(runShot(shot, &status), "Failed to capture screen.");
}

TEST_F(ScriptCommands, OperatingSystemCommands)
{
    if (access("/usr/bin/netstat", X_OK) != 0 && access("/bin/netstat", X_OK) != 0)
        GTEST_SKIP() << "netstat is not installed";
    EXPECT_EQ(run(zmCmdOsCmd, "netstat", zmTestNv("Options", "-an")).rfind("Active Internet connections", 0),
              0u);
    for (const char *bad : {"-an | grep x", "-an > x", "< x"})
        EXPECT_EQ(run(zmCmdOsCmd, "netstat", zmTestNv("Options", bad)),
                  "Options cannot contain '|', '<', nor a '>'.")
            << bad;
    EXPECT_EQ(run(zmCmdOsCmd, "citrix qfarm", "").rfind("Error running OS command 'qfarm'.\n", 0), 0u);
    EXPECT_NE(workerLog().find("zmCmdOsCmd(): Options: '-an'\n"), std::string::npos);
}
