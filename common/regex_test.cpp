#include "common/regex.h"

#include "common/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

zmRegExPtr compile(const char *pattern, int caseSensitive = 0)
{
    char err[ZM_ERR_LEN] = "";
    zmRegExPtr re(zmRegExCompile(pattern, caseSensitive, err));
    EXPECT_TRUE(re) << err;
    return re;
}

} // namespace

TEST(RegEx, CaselessUnlessCaseIsAsked)
{
    zmRegExPtr caseless = compile("disk");
    EXPECT_EQ(zmRegExMatch(caseless.get(), "Free DISK space low"), 1);
    EXPECT_EQ(zmRegExTest(caseless.get(), "Free DISK space low"), 1);
    EXPECT_EQ(zmRegExMatch(caseless.get(), "memory"), 0);

    zmRegExPtr exact = compile("disk", 1);
    EXPECT_EQ(zmRegExMatch(exact.get(), "Free DISK space low"), 0);
    EXPECT_EQ(zmRegExMatch(exact.get(), "free disk"), 1);
}

TEST(RegEx, AnchorsAndEmptyPattern)
{
    zmRegExPtr anchored = compile("^svc$");
    EXPECT_EQ(zmRegExMatch(anchored.get(), "svc"), 1);
    EXPECT_EQ(zmRegExMatch(anchored.get(), "mysvc"), 0);
    zmRegExPtr empty = compile("");
    EXPECT_EQ(zmRegExMatch(empty.get(), ""), 1);
    EXPECT_EQ(zmRegExMatch(empty.get(), "anything"), 1);
}

TEST(RegEx, CompileErrorGivesOffset)
{
    char err[ZM_ERR_LEN] = "";
    EXPECT_EQ(zmRegExCompile("ab(c", 0, err), nullptr);
    std::string text = err;
    EXPECT_EQ(text.rfind("zmRegExCompile(): PCRE compilation failed at offset 4: ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');

    EXPECT_EQ(zmRegExCompile("a)b", 0, err), nullptr);
    EXPECT_NE(std::string(err).find("at offset 1: "), std::string::npos) << err;
    EXPECT_EQ(zmRegExCompile("[z-a]", 0, nullptr), nullptr);

    err[0] = 0;
    EXPECT_EQ(zmRegExCompile(nullptr, 0, err), nullptr);
    EXPECT_STREQ(err, "");
}

TEST(RegEx, ManyGroupsStillMatchAndNullsDoNot)
{
    // Twenty groups do not fit the offsets kept per match; it is still a match.
    zmRegExPtr re = compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)(n)(o)(p)(q)(r)(s)(t)");
    EXPECT_EQ(zmRegExMatch(re.get(), "xxabcdefghijklmnopqrstxx"), 1);
    EXPECT_EQ(zmRegExMatch(re.get(), nullptr), 0);
    EXPECT_EQ(zmRegExMatch(nullptr, "abc"), 0);
    zmRegExFree(nullptr);
}

TEST(RegEx, OnePatternSharedByThreads)
{
    zmRegExPtr re = compile("^proc-[0-9]+$");
    std::vector<std::thread> threads;
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                std::string name = (i % 2 ? "proc-" : "proc-x") + std::to_string(i);
                hits[t] += zmRegExMatch(re.get(), name.c_str());
            }
        });
    for (auto &th : threads)
        th.join();
    for (int h : hits)
        EXPECT_EQ(h, 1000);
}

TEST(RegEx, LengthVariantSeesPastNulBytesAndOnlyWithinTheLength)
{
    zmRegExPtr re = compile("status: ok");
    const std::string page("<html>\0\0<p>Status: OK</p>", 25);
    struct Case {
        size_t len;
        int match;
    } cases[] = {{page.size(), 1}, {page.size() - 5, 0}, {6, 0}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(zmRegExMatchN(re.get(), page.data(), c.len), c.match);
        EXPECT_EQ(zmRegExTestN(re.get(), page.data(), c.len), c.match);
    }
    // The text form stops at the first NUL.
    EXPECT_EQ(zmRegExTest(re.get(), page.c_str()), 0);
    // A pattern that asks for the NUL byte itself finds it.
    zmRegExPtr nul = compile("l>\\x00\\x00<p");
    EXPECT_EQ(zmRegExMatchN(nul.get(), page.data(), page.size()), 1);
    EXPECT_EQ(zmRegExMatchN(nullptr, page.data(), page.size()), 0);
    EXPECT_EQ(zmRegExMatchN(re.get(), nullptr, 4), 0);
}

// Text is UTF-8: a valid subject is matched by character (a dot, a class, a
// quantifier and a caseless letter take the whole character); a subject that
// is not valid UTF-8 is matched by byte as always, and is never an error.
TEST(RegEx, ValidUtf8ByCharacterAnyOtherTextByByte)
{
    struct Case {
        const char *pattern;
        int caseSensitive;
        const char *text;
        int match;
    } cases[] = {
        {"^Sp.ler$", 0, "Spüler", 1},
        {"^.$", 0, "🙂", 1},
        {"^ü+$", 1, "üü", 1},
        {"^[äöü]x$", 1, "üx", 1},
        {"ÄRGER-PROZEß", 0, "ärger-prozeß läuft", 1},
        {"ärger", 1, "ÄRGER", 0},
        {"^[^a]$", 1, "ü", 1},
        // ASCII as before, beside text beyond it.
        {"^\\w+$", 1, "Spüler", 0},
        {"spooler", 0, "Der SPOOLER läuft", 1},
        {"^disk [0-9]+$", 0, "DISK 42", 1},
        // Not UTF-8 (Latin-1): bytes, as before.
        {"a.b", 0,
         "a\xe9"
         "b",
         1},
        {"^caf.$", 0, "caf\xe9", 1},
        {"caf\xe9", 1, "caf\xe9", 1},
        {"Sp.ler", 0, "Sp\xfcler \xff", 1},
        {"ü", 1, "ab\xc3", 0},
    };
    for (const Case &c : cases) {
        zmRegExPtr re = compile(c.pattern, c.caseSensitive);
        EXPECT_EQ(zmRegExMatch(re.get(), c.text), c.match) << c.pattern << " on " << c.text;
    }
    // A page with NUL bytes and a character beyond ASCII.
    const char page[] = "<p>Grüße\0und mehr</p>";
    zmRegExPtr re = compile("Gr..e.und");
    EXPECT_EQ(zmRegExMatchN(re.get(), page, sizeof page - 1), 1);
}
