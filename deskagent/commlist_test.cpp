#include "deskagent/commlist.h"

#include <gtest/gtest.h>

namespace
{

TEST(CommList, MapFiles)
{
    const std::string zip99 = std::string(95, 'z') + ".zip", zip100 = "z" + zip99;
    struct Case {
        std::string body;
        const char *osId;
        zmMapResult want;
        std::string zip;
        uint32_t crc;
    } cases[] = {
        {"TDWL_MAP\nWin32_XP\t123\tc1-xp.zip\n", "Win32_XP", zmMapResult::Ok, "c1-xp.zip", 123},
        {"TDWL_MAP\r\nWin32_XP\t4294967295\tc1-xp.zip\r\n", "Win32_XP", zmMapResult::Ok, "c1-xp.zip",
         4294967295u},
        {"TDWL_MAP v2\nWin32_XP\t7\tx.zip", "Win32_XP", zmMapResult::Ok, "x.zip", 7},
        // The id is a prefix of another: only the id and a TAB match.
        {"TDWL_MAP\nWin32_XP_SP2\t1\tsp2.zip\nWin32_XP\t2\txp.zip\n", "Win32_XP", zmMapResult::Ok, "xp.zip",
         2},
        {"TDWL_MAP\nWin32_2003\t1\ta.zip\n", "Win32_XP", zmMapResult::NotFound, "", 0},
        {"TDWL_MAP\nWin32_XP\t1\ta.zip\textra\n", "Win32_XP", zmMapResult::EntryInvalid, "", 0},
        {"TDWL_MAP\nWin32_XP\tabc\ta.zip\n", "Win32_XP", zmMapResult::EntryInvalid, "", 0},
        {"TDWL_MAP\nWin32_XP\t4294967296\ta.zip\n", "Win32_XP", zmMapResult::EntryInvalid, "", 0},
        {"TDWL_MAP\nWin32_XP\t1\t../a.zip\n", "Win32_XP", zmMapResult::EntryInvalid, "", 0},
        {"TDWL_MAP\nWin32_XP\t1\t\n", "Win32_XP", zmMapResult::EntryInvalid, "", 0},
        // The record holds a package name of 99 characters; a longer one is
        // refused, never cut to another name.
        {"TDWL_MAP\nWin32_XP\t1\t" + zip99 + "\n", "Win32_XP", zmMapResult::Ok, zip99, 1},
        {"TDWL_MAP\nWin32_XP\t1\t" + zip100 + "\n", "Win32_XP", zmMapResult::EntryInvalid, "", 0},
        // Only the first line may be the header.
        {"Win32_XP\t1\ta.zip\nTDWL_MAP\n", "Win32_XP", zmMapResult::Invalid, "", 0},
        {"TDWL_MA\nWin32_XP\t1\ta.zip\n", "Win32_XP", zmMapResult::Invalid, "", 0},
        {"", "Win32_XP", zmMapResult::Empty, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        zmMapEntry e;
        EXPECT_EQ(zmMapFileParse(c.body.c_str(), c.osId, &e), c.want);
        if (c.want == zmMapResult::Ok) {
            EXPECT_EQ(e.zip, c.zip);
            EXPECT_EQ(e.crc, c.crc);
        }
    }
}

TEST(CommList, MapLinks)
{
    auto page = [](const std::string &text) { return "<string xmlns=\"x\">" + text + "</string>"; };
    const std::string base = "https://dl.test/" + std::string(230, 'd');
    struct Case {
        std::string page;
        zmLinkResult want;
        std::string base, map;
    } cases[] = {
        {page(" https://dl.test/c1/c1.map\r\n"), zmLinkResult::Ok, "https://dl.test/c1", "c1.map"},
        {page("a&amp;b/c.map"), zmLinkResult::Ok, "a&b", "c.map"},
        // 255 characters fit, 256 are never cut into another address;
        // blanks around it do not count.
        {page(base + "/" + std::string(254 - base.size(), 'm')), zmLinkResult::Ok, base,
         std::string(254 - base.size(), 'm')},
        {page(base + "/" + std::string(255 - base.size(), 'm')), zmLinkResult::TooLong, "", ""},
        {page("  " + base + "/c1.map  "), zmLinkResult::Ok, base, "c1.map"},
        {page("nolink"), zmLinkResult::None, "", ""},
        {"<other>x/y</other>", zmLinkResult::None, "", ""},
        {page("https://dl.test/c1+/c1.map"), zmLinkResult::Invalid, "", ""},
        {page("https://dl.test/c1/"), zmLinkResult::Invalid, "", ""},
        {page("https://dl.test/c1/" + std::string(100, 'm')), zmLinkResult::Invalid, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        std::string link, got, map;
        ASSERT_EQ(zmMapLinkParse(c.page.c_str(), &link, &got, &map), c.want);
        if (c.want == zmLinkResult::Ok) {
            EXPECT_EQ(got, c.base);
            EXPECT_EQ(map, c.map);
        }
    }
}

TEST(CommList, AllowedReplies)
{
    const std::string pad(250, ' ');
    struct Case {
        std::string page;
        int found;
        std::vector<std::pair<std::string, std::string>> want;
        int tooLong;
    } cases[] = {
        {"<string>nothing</string>", 0, {}, 0},
        {"<ArrayOfNV><NV><N>C1</N><V>1</V></NV><NV><N>C3</N><V>0</V></NV></ArrayOfNV>",
         1,
         {{"C1", "1"}, {"C3", "0"}},
         0},
        // An NV without V, or with an empty one, is left out; the scan goes on.
        {"<ArrayOfNV><NV><N>C1</N><V>1</V></NV><NV><N>C3</N></NV><NV><N>C6</N><V>1</V></NV></ArrayOfNV>",
         1,
         {{"C1", "1"}, {"C6", "1"}},
         0},
        {"<ArrayOfNV><NV><N>C6</N><V></V></NV><NV><N>C1</N><V>1</V></NV></ArrayOfNV>", 1, {{"C1", "1"}}, 0},
        {"<ArrayOfNV><NV><N></N><V>1</V></NV><NV><V>1</V></NV><NV><N>C1</N><V>1</V></NV></ArrayOfNV>",
         1,
         {{"C1", "1"}},
         0},
        // An empty NV element ends it.
        {"<ArrayOfNV xmlns=\"x\"><NV></NV><NV><N>C1</N><V>1</V></NV></ArrayOfNV>", 1, {}, 0},
        {"<ArrayOfNV><NV><N>ZZ</N><V>1</V></NV></ArrayOfNV>", 1, {{"ZZ", "1"}}, 0},
        // Texts longer than their fields are left out whole, never cut to
        // another id: N and V hold 49 characters, an element 255.
        {"<ArrayOfNV><NV><N>" + std::string(50, 'n') + "</N><V>1</V></NV><NV><N>" + std::string(49, 'n') +
             "</N><V>1</V></NV></ArrayOfNV>",
         1,
         {{std::string(49, 'n'), "1"}},
         1},
        {"<ArrayOfNV><NV><N>C1</N><V>1" + std::string(49, '0') + "</V></NV></ArrayOfNV>", 1, {}, 1},
        {"<ArrayOfNV><NV><N>C1</N><V>1</V>" + pad + "</NV><NV><N>C3</N><V>1</V></NV></ArrayOfNV>",
         1,
         {{"C3", "1"}},
         1},
        {"<ArrayOfNV><NV><N>C1</N><V>1</V>" + pad.substr(0, 238) + "</NV></ArrayOfNV>", 1, {{"C1", "1"}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<zmAllowedNV> got;
        int tooLong = -1;
        EXPECT_EQ(zmAllowedParse(c.page.c_str(), &got, &tooLong), c.found);
        EXPECT_EQ(tooLong, c.tooLong);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].n, c.want[i].first);
            EXPECT_EQ(got[i].v, c.want[i].second);
        }
    }
}

} // namespace
