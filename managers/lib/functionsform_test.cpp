#include "managers/lib/functionsform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <clocale>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

#include "managers/lib/fakeconsole_fixture.h"
#include "managers/lib/prompter_fixture.h"
#include "tests/support/testenv.h"
#include "tests/support/userlocale.h"
#include "zm/platform/clock.h"

namespace
{

class FunctionsFormTest : public ::testing::Test
{
protected:
    void SetUp() override { setenv("TMPDIR", tmp.path().c_str(), 1); }
    void TearDown() override { unsetenv("TMPDIR"); }
    // Files left in the temporary folder.
    int leftInTmp() const
    {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator(tmp.path()))
            n += e.is_regular_file();
        return n;
    }

    ZmTempDir home, tmp;
    ZmScriptedPrompter prompter;
    ZmFunctionsForm fn{prompter, "Kestrune Agent Manager"};
};

TEST_F(FunctionsFormTest, CmdLineReturnsWhatTheProgramPrinted)
{
    ZmFakeConsole fake(home.sub("ksagent"));
    struct Case {
        const char *output;
        bool firstLineOnly;
        const char *expected;
    } cases[] = {
        {"\n\na\n\nb\n", false, "a\r\n\r\nb"},
        {"\n\na\n\nb\n", true, ""},
        {"first\r\nsecond\r\n", true, "first"},
        {"first\r\nsecond\r\n\r\n", false, "first\r\nsecond\r\n"},
        {"no line end", false, "no line end"},
        {"", false, ""},
        {"", true, ""},
    };
    for (const Case &c : cases) {
        fake.script("", c.output);
        EXPECT_EQ(fn.zmCmdLine(fake.path(), {"-v"}, c.firstLineOnly), c.expected) << c.output;
    }
    EXPECT_EQ(leftInTmp(), 0);
}

TEST_F(FunctionsFormTest, CmdLinePassesEachValueAsOneArgumentInTheProgramsFolder)
{
    ZmFakeConsole fake(home.sub("ksagent"));
    fake.script("connect", "Final Result: Passed (3 ms).\n");
    std::vector<std::string> args = {"-connect", "gw host -f /tmp/x", "", "\"quoted\" 'v'", "C1"};
    EXPECT_EQ(fn.zmCmdLine(fake.path(), args), "Final Result: Passed (3 ms).");
    ASSERT_EQ(fake.runs().size(), 1u);
    EXPECT_EQ(fake.runs()[0].args, args);
    EXPECT_EQ(std::filesystem::canonical(fake.runs()[0].cwd), std::filesystem::canonical(home.path()));
    EXPECT_EQ(leftInTmp(), 0);
}

TEST_F(FunctionsFormTest, CmdLineOfAProgramThatCannotRunIsEmpty)
{
    zmTestWriteFile(home.sub("notexec"), "#!/bin/sh\necho hi\n");
    chmod(home.sub("notexec").c_str(), 0644);
    std::string err;
    for (const std::string &exe : {home.sub("missing"), home.sub("notexec")}) {
        EXPECT_EQ(fn.zmCmdLine(exe, {"-v"}, false, &err), "") << exe;
        EXPECT_EQ(err, "");
    }
    EXPECT_EQ(leftInTmp(), 0);
    // Without a temporary folder the caller learns why.
    setenv("TMPDIR", home.sub("gone").c_str(), 1);
    ZmFakeConsole fake(home.sub("ksagent"));
    fake.script("", "x\n");
    EXPECT_EQ(fn.zmCmdLine(fake.path(), {"-v"}, false, &err), "");
    EXPECT_NE(err, "");
    EXPECT_TRUE(fake.runs().empty());
}

TEST_F(FunctionsFormTest, FileContentsAreTheBytesAndAMissingFileShowsNoBox)
{
    std::string bytes("a\r\n\xe9\0b", 6);
    zmTestWriteFile(home.sub("f"), bytes);
    EXPECT_EQ(fn.zmGetFileContents(home.sub("f"), true), bytes);
    EXPECT_EQ(fn.zmGetFileContents(home.sub("missing"), true), "");
    EXPECT_EQ(fn.zmGetFileContents(home.path(), true), ""); // a folder is no file
    EXPECT_TRUE(prompter.shown.empty());
    if (geteuid() != 0) {
        chmod(home.sub("f").c_str(), 0);
        EXPECT_EQ(fn.zmGetFileContents(home.sub("f"), false), "");
        EXPECT_TRUE(prompter.shown.empty());
        EXPECT_EQ(fn.zmGetFileContents(home.sub("f"), true), "");
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].title, "Information");
        EXPECT_EQ(prompter.shown[0].text, "Error opening file '" + home.sub("f") + "'.");
        EXPECT_EQ(prompter.shown[0].icon, ZmBoxIcon::Exclamation);
    }
}

TEST(FunctionsFormChecks, ValidIp)
{
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"10.0.0.255", true}, {"0.0.0.0", true},     {"10.0.0", false},    {"10.0.0.1.2", false},
        {"10..0.1", false},   {"10.0.0.256", false}, {"a.b.c.d", false},   {"", false},
        {" 1.2.3.4", false},  {"+1.2.3.4", false},   {"1e2.0.0.1", false}, {"10.0.0.", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZmFunctionsForm::zmIsValidIp(c.text), c.valid) << c.text;
}

TEST(FunctionsFormChecks, Numeric)
{
    struct Case {
        const char *text;
        bool allowDecimal;
        bool numeric;
    } cases[] = {
        {"12.5", false, false}, {"12.5", true, true},    {"40000\r\n", false, true}, {" 1", false, true},
        {"+1", false, true},    {"-7", false, true},     {"1e2", false, false},      {"1e2", true, false},
        {"", false, false},     {" \r\n", false, false}, {"+", false, false},        {"1.2.3", true, false},
        {"1 2", false, false},  {"0x10", false, false},  {".5", true, true},         {"12a", false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZmFunctionsForm::zmIsNumeric(c.text, c.allowDecimal), c.numeric)
            << '"' << c.text << "\" " << c.allowDecimal;
}

TEST(FunctionsFormChecks, TrimBlanks)
{
    EXPECT_EQ(ZmFunctionsForm::zmTrimBlanks("  a b  "), "a b");
    EXPECT_EQ(ZmFunctionsForm::zmTrimBlanks("   "), "");
    EXPECT_EQ(ZmFunctionsForm::zmTrimBlanks(" \tx\r\n "), "\tx\r\n");
}

TEST_F(FunctionsFormTest, InputCancelledOrEmpty)
{
    prompter.inputs = {nullptr, "", " typed "};
    EXPECT_EQ(fn.zmGetInput("Value?"), ZM_CANCEL);
    EXPECT_EQ(fn.zmGetInput("Value?"), "");
    EXPECT_EQ(fn.zmGetInput("Value?"), " typed ");
    ASSERT_EQ(prompter.shown.size(), 3u);
    EXPECT_EQ(prompter.shown[0].title, "Kestrune Agent Manager");
    EXPECT_EQ(prompter.shown[0].text, "Value?");
}

TEST_F(FunctionsFormTest, WrittenFilesEndInCrLf)
{
    ASSERT_EQ(fn.zmSaveTextToFile("x", home.sub("a")), 1);
    EXPECT_EQ(zmTestReadFile(home.sub("a")), "x\r\n");
    zmTestWriteFile(home.sub("b"), "a much longer old text\n");
    ASSERT_EQ(fn.zmFileWrite(home.sub("b"), std::string("y\0z", 3)), 1);
    EXPECT_EQ(zmTestReadFile(home.sub("b")), std::string("y\0z\r\n", 5));
    // The writer's retries wait on the platform clock.
    zmPlatClockFake(1700000000);
    std::string err;
    EXPECT_EQ(fn.zmSaveTextToFile("x", home.sub("no/such/folder/f"), &err), 0);
    zmPlatClockReal();
    EXPECT_NE(err, "");
}

TEST_F(FunctionsFormTest, FileNames)
{
    EXPECT_EQ(ZmFunctionsForm::zmGetParentDir("C:\\a\\b\\c.zip"), "C:\\a\\b");
    EXPECT_EQ(ZmFunctionsForm::zmGetParentDir("/home/a/ksagent"), "/home/a");
    EXPECT_EQ(ZmFunctionsForm::zmGetParentDir("ksagent"), "");

    ZmFunctionsForm::zmDirCreateOrg(home.sub("d"));
    ZmFunctionsForm::zmDirCreateOrg(home.sub("d"));   // exists: ignored
    ZmFunctionsForm::zmDirCreateOrg(home.sub("x/y")); // no parent: ignored
    EXPECT_TRUE(std::filesystem::is_directory(home.sub("d")));
    EXPECT_FALSE(std::filesystem::exists(home.sub("x")));

    zmTestWriteFile(home.sub("d/src"), "new");
    zmTestWriteFile(home.sub("d/dst"), "old old");
    EXPECT_EQ(ZmFunctionsForm::zmFileCopy(home.sub("d/src"), home.sub("d/dst")), 1);
    EXPECT_EQ(zmTestReadFile(home.sub("d/dst")), "new");
    std::string err;
    EXPECT_EQ(ZmFunctionsForm::zmFileCopy(home.sub("d/none"), home.sub("d/dst"), &err), 0);
    EXPECT_NE(err, "");

    ZmFunctionsForm::zmFileDelete(home.sub("d/dst"));
    ZmFunctionsForm::zmFileDelete(home.sub("d/dst")); // missing: ignored
    EXPECT_FALSE(std::filesystem::exists(home.sub("d/dst")));
}

// The reasons go into English boxes: a person's own locale in force, as the
// managers run under it, leaves them English.
TEST_F(FunctionsFormTest, ReasonsAreEnglishWhateverTheUsersLocale)
{
    if (!ZmUserLocale::made())
        GTEST_SKIP() << "no Turkish locale could be made (localedef and the locales package)";
    ZmUserLocale user;
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    const std::string missing = ": No such file or directory";
    std::string err;
    EXPECT_EQ(ZmFunctionsForm::zmFileCopy(home.sub("none"), home.sub("dst"), &err), 0);
    EXPECT_TRUE(err.ends_with(missing)) << err;
    setenv("TMPDIR", home.sub("no-such-folder").c_str(), 1);
    EXPECT_EQ(fn.zmCmdLine("/bin/true", {}, false, &err), "");
    EXPECT_TRUE(err.ends_with(missing)) << err;
}

TEST(FunctionsFormList, RemoveAllEmptiesTheBox)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QListWidget list;
    list.addItems({"a", "b", "c"});
    ZmFunctionsForm::zmListBoxRemoveAll(&list);
    EXPECT_EQ(list.count(), 0);
}

} // namespace
