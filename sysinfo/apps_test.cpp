// The installed applications of the uninstall entries on a private
// registry: the texts of an entry and the scan of one view.
#include "sysinfo/apps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/home_fixture.h"
#include "common/memory.h"
#include "sysinfo/apps_fixture.h"
#include "sysinfo/profilerec.h"
#include "zm/platform/utf8.h"

namespace
{

const std::string &kUninstall = kZmUninstall;

TEST(VersionFromName, TheNumberAroundTheFirstDotWithDigits)
{
    struct {
        const char *name, *version;
    } cases[] = {
        {"Tool 2.5 (beta)", "2.5"}, {"Tool 10.2", "10.2"},   {"App v.x", ""},
        {"App 2.", "2."},           {".5 App", ""},          {"A1.2.3-rc1 x", "1.2.3-rc1"},
        {"Name(1.2)", "1.2"},       {"Tool 2.x 3.4", "3.4"}, {"No version", ""},
    };
    for (const auto &c : cases) {
        char *v = nullptr;
        EXPECT_EQ(zmVersionFromName(c.name, &v), 1);
        EXPECT_STREQ(v, c.version) << c.name;
        zmFreeMemory(v);
    }
}

std::string repeated(const std::string &text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; i++)
        out += text;
    return out;
}

// The version a long name carries is held within its 511 bytes and ends on a
// character boundary, the profile packet and the inventory carry it as UTF-8.
TEST(VersionFromName, ALongVersionEndsOnACharacterBoundary)
{
    char *v = nullptr;
    ASSERT_EQ(zmVersionFromName(("Tool 1.23" + repeated("\xc3\xbc", 300)).c_str(), &v), 1);
    EXPECT_EQ(std::string(v), "1.23" + repeated("\xc3\xbc", 253));
    zmFreeMemory(v);
}

// A profile record on a private registry; profile.dbg open.
class AppsRead : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        openLog(&zmDbgProfile, "profile.dbg");
        zmProfileInit(&rec_);
    }
    void TearDown() override
    {
        zmProfileFree(&rec_);
        ZmHomeTest::TearDown();
    }
    static void entry(const std::string &base, const char *sub, const char *name, const char *version)
    {
        zmTestUninstallEntry(base, sub, name, version);
    }
    int scan() { return getAppsWin32(&rec_, rec_.apps.head == nullptr); }
    std::vector<std::string> active() const { return zmTestActiveApps(rec_.apps); }

    zmProfileRec rec_{};
};

TEST_F(AppsRead, ApplicationsOfTheUninstallEntries)
{
    entry(kUninstall, "A1", "Tool 2.5 (beta)", nullptr);
    entry(kUninstall, "A2", "Suite [x64]", "1.0");
    entry(kUninstall, "A3", "Dotty v.x", nullptr);
    entry(kUninstall, "A4", "Tool 10.2", nullptr);
    entry(kUninstall, "A5", nullptr, "9.9"); // no display name: no application
    ASSERT_EQ(zmRegSet(kUninstall + "A6", "DisplayName", zmRegValueDword(7)), ZM_ERROR_SUCCESS);
    entry(kUninstall, "A7", "  Spaced\t", " 3.0\r\n");
    entry(kUninstall, "A8", "Same", "");
    entry(kUninstall, "A9", std::string(300, 'n').c_str(), "1");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(active(), (std::vector<std::string>{"Tool 2.5 (beta) -> 2.5", "Suite (x64) -> 1.0",
                                                  "Dotty v.x -> ", "Tool 10.2 -> 10.2", "Spaced -> 3.0",
                                                  "Same -> ", std::string(259, 'n') + " -> 1"}));
}

// Display name and version beyond ASCII and longer than their 259-byte
// fields: each is held up to the last whole character that fits.
TEST_F(AppsRead, LongTextsBeyondAsciiEndOnACharacterBoundary)
{
    const std::string u = "\xc3\xbc", euro = "\xe2\x82\xac";
    struct {
        const char *sub;
        std::string name, version, want;
    } cases[] = {
        {"B1", repeated(u, 200), "1.0", repeated(u, 129) + " -> 1.0"},
        {"B2", "Euro", repeated(euro, 100), "Euro -> " + repeated(euro, 86)},
        {"B3", "Tool 2.5" + repeated(u, 300), "",
         "Tool 2.5" + repeated(u, 125) + " -> 2.5" + repeated(u, 125)},
    };
    for (const auto &c : cases)
        entry(kUninstall, c.sub, c.name.c_str(), c.version.empty() ? nullptr : c.version.c_str());
    ASSERT_EQ(scan(), 1);
    std::vector<std::string> want;
    for (const auto &c : cases)
        want.push_back(c.want);
    EXPECT_EQ(active(), want);
    for (zmListNode *n = rec_.apps.head; n; n = n->next) {
        auto *a = static_cast<zmAppRec *>(n->data);
        EXPECT_TRUE(zmUtf8IsValid(a->name)) << a->name;
        EXPECT_TRUE(zmUtf8IsValid(a->version)) << a->version;
        EXPECT_LE(std::string(a->name).size(), 259u);
        EXPECT_LE(std::string(a->version).size(), 259u);
    }
}

} // namespace
