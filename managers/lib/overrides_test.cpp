#include "managers/lib/overrides.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "managers/lib/prompter_fixture.h"
#include "tests/support/testenv.h"

namespace
{

class OverridesTest : public ::testing::Test
{
protected:
    std::string plain(const std::string &name) const { return home.sub("override/" + name); }
    std::string txt(const std::string &name) const { return home.sub("override/" + name + ".txt"); }
    static bool exists(const std::string &p) { return std::filesystem::exists(p); }
    // The names of the files in the override folder.
    std::set<std::string> folder() const
    {
        std::set<std::string> names;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(home.sub("override"), ec))
            names.insert(e.path().filename().string());
        return names;
    }

    ZmTempDir home;
    ZmScriptedPrompter prompter;
    ZmFunctionsForm fn{prompter, "Kestrune Agent Manager"};
    ZmOverrides ov{fn, home.path()};
};

TEST_F(OverridesTest, FindWriteRemoveAndReadFollowTheFormsPresent)
{
    struct Case {
        const char *what;
        const char *plainBody; // nullptr: absent
        const char *txtBody;
        bool foundTxt, foundPlain;
        const char *read;
        bool writesTxt; // which form an edit overwrites
    } cases[] = {
        {"none", nullptr, nullptr, false, false, "", true},
        // Blanks go before the line breaks: the one before CR LF stays.
        {"plain only", " 150 \r\n", nullptr, false, true, "150 ", false},
        {"txt only", nullptr, "12\r\n", true, false, "12", true},
        {"both", "7\r\n", "9\r\n", true, true, "7", true},
        {"empty plain, value in txt", "  \r\n", "9", true, true, "9", true},
        {"CR LF inside", "1\r\n2\r\n", nullptr, false, true, "12", false},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(home.sub("override"));
        if (c.plainBody)
            zmTestWriteFile(plain("maxdps"), c.plainBody);
        if (c.txtBody)
            zmTestWriteFile(txt("maxdps"), c.txtBody);
        std::string expectFound = c.foundTxt ? txt("maxdps") : c.foundPlain ? plain("maxdps") : "";
        EXPECT_EQ(ov.findOverrideFile("maxdps"), expectFound) << c.what;
        EXPECT_EQ(ov.readOverrideValue("maxdps"), c.read) << c.what;
        ASSERT_EQ(ov.writeOverrideFile("maxdps", " 42 "), 1) << c.what;
        EXPECT_EQ(zmTestReadFile(c.writesTxt ? txt("maxdps") : plain("maxdps")), " 42 \r\n") << c.what;
        // The form readers take first is the one that now holds the value.
        EXPECT_EQ(zmTestReadFile(ov.findOverrideFile("maxdps")), " 42 \r\n") << c.what;
        ASSERT_EQ(ov.removeOverrideFile("maxdps"), 1) << c.what;
        EXPECT_TRUE(folder().empty()) << c.what;
    }
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(OverridesTest, PresenceIsTheExactName)
{
    zmTestWriteFile(home.sub("override/MaxDps.TXT"), "5\r\n");
    EXPECT_FALSE(ov.present("maxdps", true));
    EXPECT_EQ(ov.findOverrideFile("maxdps"), "");
    mkdir(home.sub("override/advlog").c_str(), 0777);
    EXPECT_EQ(ov.findOverrideFile("advlog"), "") << "a folder is no override file";
}

TEST_F(OverridesTest, NamesThatLeaveTheFolderAreRefused)
{
    for (const char *name : {"../escape", "..", ".", "", "a/b", "a\\b"}) {
        prompter.shown.clear();
        EXPECT_EQ(ov.overridePath(name, true), "") << name;
        EXPECT_EQ(ov.writeOverrideFile(name, "x"), 0) << name;
        ASSERT_EQ(prompter.shown.size(), 1u) << name;
        EXPECT_EQ(prompter.shown[0].title, "Override Failed") << name;
        EXPECT_EQ(prompter.shown[0].text, "The override file '" + std::string(name) +
                                              "' could not be written.\rThe override name is not allowed.")
            << name;
    }
    EXPECT_FALSE(exists(home.sub("escape.txt")));
    EXPECT_FALSE(exists(home.sub("override/..txt")));
}

TEST_F(OverridesTest, TheShownValueIsTheStoredOneOnlyWhenItPassesItsCheck)
{
    struct Case {
        const char *body; // nullptr: no file
        ZmValueCheck check;
        const char *shown;
    } cases[] = {
        {nullptr, ZmValueCheck::Number, "100"},          {"", ZmValueCheck::Number, "100"},
        {"abc\r\n", ZmValueCheck::Number, "100"},        {"12.5\r\n", ZmValueCheck::Number, "100"},
        {" 150 \r\n", ZmValueCheck::Number, " 150 "},    {"150", ZmValueCheck::Number, "150"},
        {nullptr, ZmValueCheck::Address, "<auto>"},      {"10.0.0.300\r\n", ZmValueCheck::Address, "<auto>"},
        {"<auto>\r\n", ZmValueCheck::Address, "<auto>"}, {"10.1.2.3\r\n", ZmValueCheck::Address, "10.1.2.3"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(home.sub("override"));
        if (c.body)
            zmTestWriteFile(txt("v"), c.body);
        const char *byDefault = c.check == ZmValueCheck::Number ? "100" : "<auto>";
        EXPECT_EQ(ov.shownValue("v", byDefault, c.check), c.shown) << (c.body ? c.body : "(none)");
    }
}

const ZmNumericOverride kRow{"maxdps", "Enter a maximum number of DPs to store and forward:", "100", 20, 200,
                             nullptr};

TEST_F(OverridesTest, TheNumericEditorAsksUntilAWholeNumberInRange)
{
    struct Case {
        std::vector<const char *> typed; // nullptr cancels
        const char *current;
        const char *result;
        std::vector<std::string> messages; // texts of the messages, in order
        const char *file;                  // nullptr: no file afterwards
        const char *before = nullptr;      // the file before the edit
    } cases[] = {
        {{nullptr}, "100", "100", {}, nullptr},
        {{""}, "100", "100", {}, nullptr},
        {{"12.5", "abc", "20"},
         "100",
         "20",
         {"New value must be numeric with no decimal.\r\nPlease try again.",
          "New value must be numeric with no decimal.\r\nPlease try again."},
         "20\r\n"},
        {{"19", "-5", "201", "200"},
         "100",
         "200",
         {"The number must be between 20 and 200.\r\nPlease try again.",
          "The number must be between 20 and 200.\r\nPlease try again.",
          "The number must be between 20 and 200.\r\nPlease try again."},
         "200\r\n"},
        {{" 150 "}, "100", " 150 ", {}, " 150 \r\n"},
        {{"0150"}, "100", "0150", {}, "0150\r\n"},
        {{"100"}, "150", "100", {}, nullptr, "150\r\n"}, // the default removes
        {{"150"}, "150", "150", {}, nullptr},            // the same value writes nothing
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(home.sub("override"));
        if (c.before)
            zmTestWriteFile(plain("maxdps"), c.before);
        prompter.shown.clear();
        prompter.inputs.assign(c.typed.begin(), c.typed.end());
        EXPECT_EQ(ov.editNumericOverride(kRow, c.current), c.result) << c.typed.back();
        std::vector<std::string> messages;
        for (const ZmShownBox &b : prompter.shown) {
            if (b.kind == "message") {
                messages.push_back(b.text);
                EXPECT_EQ(b.title, "Information");
                EXPECT_EQ(b.icon, ZmBoxIcon::Exclamation);
            }
        }
        EXPECT_EQ(messages, c.messages) << c.typed.back();
        ASSERT_FALSE(prompter.shown.empty());
        EXPECT_EQ(prompter.shown[0].text,
                  std::string("Enter a maximum number of DPs to store and forward:\r\n\r\n"
                              "Min: 20, Max: 200\r\nDefault: 100, Current: ") +
                      c.current);
        if (c.file)
            EXPECT_EQ(zmTestReadFile(ov.findOverrideFile("maxdps")), c.file) << c.typed.back();
        else
            EXPECT_TRUE(folder().empty()) << c.typed.back();
    }
}

TEST_F(OverridesTest, ARestartingRowAsksFirstAndRestartsOnlyOnYes)
{
    ZmNumericOverride row = kRow;
    row.restartQuestion = "Restart now?";
    for (bool yes : {false, true}) {
        std::filesystem::remove_all(home.sub("override"));
        int restarts = 0;
        prompter.shown.clear();
        prompter.inputs = {"50"};
        prompter.answers = {yes};
        EXPECT_EQ(ov.editNumericOverride(row, "100", [&] { ++restarts; }), yes ? "50" : "100");
        ASSERT_EQ(prompter.shown.size(), 2u);
        EXPECT_EQ(prompter.shown[1].title, "Change and Restart Confirmation");
        EXPECT_EQ(prompter.shown[1].text, "Restart now?");
        EXPECT_EQ(restarts, yes ? 1 : 0);
        EXPECT_EQ(zmTestReadFile(txt("maxdps")), yes ? "50\r\n" : "");
    }
}

TEST_F(OverridesTest, ANowRequestWritesTheEmptyFileEachTime)
{
    for (int i = 0; i < 2; ++i)
        ov.requestNow("sendtrend", "Send", "Trend");
    EXPECT_EQ(zmTestReadFile(txt("sendtrend")), "\r\n");
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[1].title, "Information");
    EXPECT_EQ(prompter.shown[1].text, "Send Now Override created for Trend.\r\n\r\n"
                                      "Use the F5 key to refresh this page.\r\n"
                                      "Remember that the time might not update right away.\r\n"
                                      "It could take some time depending on the connection to the Gateway.");
}

} // namespace
