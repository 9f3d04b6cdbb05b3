#include "agent/app/options.h"

#include "agent/core/coretest_support.h"

#include <cstdio>
#include <string>
#include <vector>

#include "agent/core/startup.h"
#include "common/home_fixture.h"
#include "common/log.h"
#include "zm/platform/net.h"

namespace
{

// An argument vector that outlives the call.
struct Argv {
    explicit Argv(std::vector<std::string> words) : words_(std::move(words))
    {
        for (auto &w : words_)
            ptrs_.push_back(w.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char **argv() { return ptrs_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char *> ptrs_;
};

class OptionsTest : public ZmHomeTest
{
protected:
    void TearDown() override
    {
        zmLogSetOff(0);
        ZmHomeTest::TearDown();
    }

    // What fn prints into a stream.
    template <typename Fn> static std::string printed(Fn fn) { return zmTestPrinted(fn); }
    // What the row of argv prints.
    std::string run(std::vector<std::string> words)
    {
        Argv a(std::move(words));
        return printed([&a](FILE *out) { zmOptionRun(a.argc(), a.argv(), out); });
    }
    std::string usage()
    {
        return printed([](FILE *out) { printUsage("ksagent", out); });
    }
};

TEST_F(OptionsTest, ArgumentVectorsSelectTheirRow)
{
    const struct {
        std::vector<std::string> argv;
        const char *selected;
    } cases[] = {
        {{"ksagent"}, "service"},
        {{"ksagent", "start"}, "service"},
        {{"ksagent", "n"}, "service"},
        {{"ksagent", "-n"}, "n"},
        {{"ksagent", "/n"}, "n"},
        {{"ksagent", "-N"}, "usage"},
        {{"ksagent", "-nd"}, "nd"},
        {{"ksagent", "/qand"}, "qand"},
        {{"ksagent", "-install"}, "install"},
        {{"ksagent", "-Install"}, "usage"},
        {{"ksagent", "/remove"}, "remove"},
        {{"ksagent", "-v", "file"}, "v"},
        {{"ksagent", "-isconnect"}, "isconnect"},
        {{"ksagent", "-service"}, "service"},
        {{"ksagent", "-"}, "usage"},
        {{"ksagent", "-install2"}, "usage"},
        {{"ksagent", "-cfg", "-id", "x"}, "cfg"},
    };
    for (const auto &c : cases) {
        Argv a(c.argv);
        EXPECT_STREQ(zmOptionSelect(a.argc(), a.argv()), c.selected) << c.argv.back();
    }
}

TEST_F(OptionsTest, OneShotOptionsPrintTheirTexts)
{
    const struct {
        std::vector<std::string> argv;
        std::string printed;
    } cases[] = {
        {{"ksagent", "-v"}, "2.1.1046\n"},
        {{"ksagent", "/citrix"}, "This is not a Citrix Server Agent.\n"},
        {{"ksagent", "-isconnect", "h", "1", "v", "c", "f"}, "Wrong parameter count.\n"},
        {{"ksagent", "-isconnect", "h", "1", "v", "c", "f", "t", "x"}, "Wrong parameter count.\n"},
        {{"ksagent", "-service"}, "Syntax: ksagent -service start|stop|status serviceName.\n"},
        {{"ksagent", "-service", "status"}, "Syntax: ksagent -service start|stop|status serviceName.\n"},
        {{"ksagent", "-service", "pause", "Some Service"}, "Invalid task.\n"},
        {{"ksagent", "-service", "status", "No Such Service"}, "zmServiceStatus failed.\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.argv), c.printed) << c.argv[1] << " with " << c.argv.size() << " words";
}

TEST_F(OptionsTest, FileArgumentsGetTheTextWithoutLineEnd)
{
    run({"ksagent", "-v", path("ver.txt")});
    EXPECT_EQ(read("ver.txt"), "2.1.1046");
    run({"ksagent", "-citrix", path("citrix.txt")});
    EXPECT_EQ(read("citrix.txt"), "This is not a Citrix Server Agent.");
    // -osid takes the home from the current folder, where "osid" overrides.
    ASSERT_TRUE(write("osid", "Linux_Test\n"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(path("").c_str()), 0);
    std::string printed = run({"ksagent", "-osid"});
    run({"ksagent", "-osid", path("osid.out")});
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(printed, "Linux_Test\n");
    EXPECT_EQ(read("osid.out"), "Linux_Test");
}

TEST_F(OptionsTest, UnknownOptionsPrintTheUsageText)
{
    std::string text = usage();
    EXPECT_EQ(text.rfind("Syntax: ksagent [one of the options below]\n"
                         "  -install       Installs as a Windows Service.\n",
                         0),
              0u);
    EXPECT_NE(text.find("                 Interval must be numeric (in seconds).\n"
                        "                 Active must be 'true' or 'false'.\n"
                        "  -ext set extname active true|false\n"),
              std::string::npos);
    const std::string last = "  -gwinfo [-s host/ip] [-p port] [-f outfile]\n"
                             "                 Asks the Gateway for its Version, File ID, VAR ID,\n"
                             "                 and Customer.\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    for (const char *opt : {"-N", "-Poll", "-connect2", "/netstat"}) {
        std::string printed = run({"ksagent", opt, "run"});
        EXPECT_EQ(printed, text) << opt;
    }
    // -ext without a known subcommand has its own lines.
    std::string ext = run({"ksagent", "-ext", "help"});
    EXPECT_EQ(ext.rfind("  -ext add extname interval active\n"
                        "                 Adds a locally registered extension.\n",
                        0),
              0u);
    EXPECT_NE(ext.find("  -ext run [extname]\n"), std::string::npos);
}

TEST_F(OptionsTest, ComputerAndMacGoToTheFileOfDashF)
{
    // Without COMPUTERNAME the layer's name of the machine stands in, as it
    // does for the name the agent reports.
    unsetenv("COMPUTERNAME");
    ASSERT_FALSE(zmNetComputerName().empty());
    EXPECT_EQ(run({"ksagent", "-computer"}), zmNetComputerName() + "\n");
    setenv("COMPUTERNAME", "HOST7", 1);
    EXPECT_EQ(run({"ksagent", "-computer", "-f", path("c.txt")}), "");
    unsetenv("COMPUTERNAME");
    EXPECT_EQ(read("c.txt"), "HOST7\n");
    std::string mac = run({"ksagent", "-mac"});
    ASSERT_FALSE(mac.empty());
    EXPECT_EQ(mac.back(), '\n');
}

} // namespace
