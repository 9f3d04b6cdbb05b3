#include "zm/platform/utf8.h"

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

namespace
{

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, MendReplacesEachInvalidSequenceOnceAndKeepsValidText)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"Spüler 日本 🙂", "Spüler 日本 🙂"},
        {"caf\xe9", "caf" + kFffd},                          // Latin-1 byte
        {"caf\xe9!", "caf" + kFffd + "!"},                   // ... inside the text
        {"ab\xc3", "ab" + kFffd},                            // lead byte cut at the end
        {"\xe2\x82x", kFffd + "x"},                          // a cut three-byte form is one sequence
        {"\xc0\xaf", kFffd + kFffd},                         // overlong '/'
        {"\xed\xa0\x80", kFffd + kFffd + kFffd},             // a surrogate
        {"\x80\x80", kFffd + kFffd},                         // stray continuation bytes
        {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd}, // above U+10FFFF
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zmUtf8Mend(c.in), c.out) << c.in;
        EXPECT_TRUE(zmUtf8IsValid(zmUtf8Mend(c.in))) << c.in;
        EXPECT_EQ(zmUtf8IsValid(c.in), c.in == c.out) << c.in;
    }
    EXPECT_EQ(zmUtf8Mend(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Utf8, FitEndsOnACharacterBoundaryWithinTheField)
{
    struct Case {
        std::string text;
        size_t max, fit;
    } cases[] = {
        {"short", 15, 5},
        {"Überrechnerßäöü", 15, 14}, // 'ä' would end at byte 16
        {"Überrechnerßäöü", 16, 16},
        {"üüü", 5, 4},
        {"üüü", 1, 0},
        {"a🙂", 4, 1},
        {"a🙂", 5, 5},
        {"ab\xe9\xe9", 3, 3}, // an invalid byte stands alone
        {"", 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmUtf8Fit(c.text, c.max), c.fit) << c.text << " in " << c.max;
}

TEST(Utf8, FitUtf16CountsTheUnitsOfAWindowsName)
{
    struct Case {
        std::string text;
        size_t max, fit;
    } cases[] = {
        {"short", 15, 5},
        {"ÜBERRECHNERßÄÖÜ", 15, 20}, // fifteen characters in twenty bytes
        {"ÜBERRECHNERßÄÖÜX", 15, 20},
        {"日本語のコンピューター名前です", 15, 45},
        {"abc🙂", 4, 3}, // the pair would end at unit 5
        {"abc🙂", 5, 7},
        {"ab\xe9\xe9"
         "c",
         3, 3},
        {"", 15, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmUtf8FitUtf16(c.text, c.max), c.fit) << c.text << " in " << c.max;
}

TEST(Utf8, FoldMatchesCaseFormsBeyondAsciiAndNothingElse)
{
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"ÄRGER-PROZEß", "ärger-prozeß", true},
        {"TËST\\Ärger", "tëst\\ärger", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true}, // final sigma folds with sigma
        {"\xe2\x84\xaa", "k", true},  // KELVIN SIGN folds to k
        {"Backup", "BACKUP", true},
        {"prozeß", "prozess", false},    // simple folding keeps ß one character
        {"İstanbul", "istanbul", false}, // dotted capital I has no simple folding
        {"ärger", "arger", false},
        {"caf\xe9", "CAF\xc9", false}, // invalid bytes are kept as they are
        {"ẞ", "ß", true},              // capital sharp s folds simply to ß ...
        {"ẞ", "ss", false},            // ... never fully to ss
        {"ǅ", "Ǆ", true},              // a titlecase letter folds with its capital
        {"Ꭰ", "ꭰ", true},            // Cherokee folds to its capitals
        {"𐐀", "𐐨", true},              // Deseret, beyond U+FFFF
        {"Ÿ", "ÿ", true},              // a capital far from its small letter
        {"ı", "i", false},             // dotless i is a letter of its own
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmUtf8Fold(c.a) == zmUtf8Fold(c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(zmUtf8Fold("caf\xe9"), "caf\xe9");
}

// Whether two names are one may not depend on what the machine has installed:
// the mappings come with the program, and no case library is ever mapped.
TEST(Utf8, CaseMappingsNeedNoLibraryAtRunTime)
{
    EXPECT_EQ(zmUtf8Fold("DIENST-Ä"), "dienst-ä");
    EXPECT_EQ(zmUtf8Upper("dienst-ä"), "DIENST-Ä");
    std::string maps = zmTestReadFile("/proc/self/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libicu"), std::string::npos) << maps;
}

// Every character's fold is its own fold: a table that maps one letter of a
// pair onto the next pair would fold it twice.
TEST(Utf8, FoldOfEveryCharacterIsFoldedAlready)
{
    for (uint32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        std::string text;
        if (c < 0x800)
            text = {char(0xC0 | (c >> 6))};
        else if (c < 0x10000)
            text = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F))};
        else
            text = {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F))};
        text += char(0x80 | (c & 0x3F));
        std::string once = zmUtf8Fold(text);
        ASSERT_TRUE(zmUtf8IsValid(once)) << std::hex << c;
        ASSERT_EQ(zmUtf8Fold(once), once) << std::hex << c;
    }
}

TEST(Utf8, UpperIsTheSimpleUpperCaseOfEachCharacter)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"ǆ", "Ǆ"}, {"ǅ", "Ǆ"}, {"ς", "Σ"}, {"ÿ", "Ÿ"}, {"𐐨", "𐐀"}, {"ꭰ", "Ꭰ"}, {"ẞ", "ẞ"}, {"ﬀ", "ﬀ"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmUtf8Upper(c.in), c.out) << c.in;
    EXPECT_EQ(zmUtf8Upper("Überrechnerßäöü"), "ÜBERRECHNERßÄÖÜ");
    EXPECT_EQ(zmUtf8Upper("host-1.example"), "HOST-1.EXAMPLE");
    EXPECT_EQ(zmUtf8Upper("ı"), "I"); // dotless i: the same in every locale
    EXPECT_EQ(zmUtf8Upper("ab\xc3"), "AB\xc3");
}

} // namespace
