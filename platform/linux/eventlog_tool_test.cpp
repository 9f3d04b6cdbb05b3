// The zmevent program itself, run as a child process.
#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/eventlog.h"
#include "zm/platform/registry.h"

namespace
{

class ZmeventTest : public ::testing::Test
{
protected:
    void TearDown() override { zmRegFlushCache(); }

    ZmToolRun run(const std::vector<std::string> &args) { return zmTestRunTool("zmevent", args, tmp_); }

    ZmTestPlatformRoot root_;
    ZmTempDir tmp_;
};

TEST_F(ZmeventTest, SourceWriteDumpAndClear)
{
    ZmToolRun r = run({"source", "Application", "My App", "%SystemRoot%\\cat\\myapp.cat;/opt/more.cat"});
    ASSERT_EQ(r.code, 0) << r.err;
    ZmRegValue v;
    ASSERT_EQ(zmRegGet("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\My App",
                       "EventMessageFile", &v),
              ZM_ERROR_SUCCESS);
    EXPECT_EQ(v.type, ZM_REG_EXPAND_SZ);
    EXPECT_EQ(std::string(v.data.begin(), v.data.end() - 1), "%SystemRoot%\\cat\\myapp.cat;/opt/more.cat");
    // The source made the log: an empty one dumps nothing.
    r = run({"dump", "Application"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");

    ASSERT_EQ(run({"write", "-t", "1700000000", "-c", "3", "Application", "My App", "error", "0xC0001B7A",
                   "one\ttab", "two"})
                  .code,
              0);
    ASSERT_EQ(run({"write", "-n", "2", "-t", "1700000001", "Application", "Other", "4", "7"}).code, 0);
    r = run({"dump", "Application"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // number, generated, written (now), identifier, type, category, source, strings
    EXPECT_EQ(lines[0].substr(0, 13), "1\t1700000000\t");
    EXPECT_NE(lines[0].find("\t3221232506\t1\t3\tMy App\tone\\ttab\ttwo"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("\t7\t4\t0\tOther"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].substr(0, 2), "3\t");
    r = run({"dump", "-b", "Application"});
    EXPECT_EQ(r.out.substr(0, 2), "3\t");

    ASSERT_EQ(run({"clear", "Application"}).code, 0);
    EXPECT_EQ(run({"dump", "Application"}).out, "");
}

TEST_F(ZmeventTest, BadInputExitsOneWithOneLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {"write", "Application", "S", "loud", "1"},
        {"write", "Application", "S", "error", "-5"},
        {"write", "-c", "70000", "Application", "S", "error", "1"},
        {"write", "../x", "S", "error", "1"},
        {"source", "Application", "a\\b", "/x.cat"},
        {"dump", "Missing"},
        {"clear"},
        {"frobnicate"},
    };
    for (const auto &args : cases) {
        ZmToolRun r = run(args);
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_FALSE(r.err.empty()) << args[0];
    }
    // The source is named by what it lacks, not shown: it would break the line.
    for (const char *source : {"src\n?Forged\tx|y", "src\r"})
        EXPECT_EQ(run({"write", "Application", source, "error", "1"}).err,
                  "zmevent: a source is one line without TAB, CR or LF\n");
    EXPECT_EQ(run({"source", "Application", "a\tb", "/x.cat"}).err, "zmevent: a source is a plain name\n");
    EXPECT_EQ(run({"dump", "Application"}).out, "") << "nothing was written";
    EXPECT_EQ(run({"dump", "Missing"}).err, "zmevent: Missing: The system cannot find the file specified.\n");
}

} // namespace
