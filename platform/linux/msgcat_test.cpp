// Message catalogues: loading, choosing the language and filling inserts.
#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/eventlog.h"

namespace
{

const char kCatalogue[] = "; service messages\n"
                          "MessageId=7036\n"
                          "The %1 service entered the %2 state.\n"
                          ".\n"
                          "\n"
                          "MessageId=0xC0000434\r\n"
                          "Language=1031\r\n"
                          "Dienst %1 beendet.\r\n"
                          ".\r\n"
                          "MessageId=0xC0000434\n"
                          "Language=1033\n"
                          "Two lines: %1\n"
                          "and %2!s! then %%1 %3 %n%tend%0 not this\n"
                          ".\n"
                          "MessageId=1\n"
                          "Language=1031\n"
                          "Nur deutsch\n"
                          ".\n"
                          "MessageId=7036\n"
                          "A second template for 7036 is ignored.\n"
                          ".\n";

class CatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path_ = dir_.sub("svc.cat");
        ASSERT_TRUE(zmTestWriteFile(path_, kCatalogue));
        ASSERT_EQ(zmPlatLoadLibraryEx(path_.c_str(), ZM_LOAD_LIBRARY_AS_DATAFILE, &m_), ZM_ERROR_SUCCESS);
    }
    void TearDown() override { zmPlatFreeLibrary(m_); }

    ZmTempDir dir_;
    std::string path_;
    ZmModule m_ = nullptr;
};

TEST_F(CatalogueTest, FormatsTemplatesByIdentifierAndLanguage)
{
    const char *two[] = {"Print Spooler", "stopped"};
    const char *hostile[] = {"%s%n%x", "%2"};
    struct Case {
        const char *what;
        ZmDword flags, id, language;
        const char *const *args;
        ZmDword count;
        ZmDword rc;
        const char *text;
    };
    const ZmDword fromModule = ZM_FORMAT_MESSAGE_FROM_HMODULE;
    const ZmDword array = fromModule | ZM_FORMAT_MESSAGE_ARGUMENT_ARRAY;
    const Case cases[] = {
        {"inserts ignored: the template as written", fromModule | ZM_FORMAT_MESSAGE_IGNORE_INSERTS, 7036, 0,
         nullptr, 0, ZM_ERROR_SUCCESS, "The %1 service entered the %2 state.\r\n"},
        {"two inserts", array, 7036, 1033, two, 2, ZM_ERROR_SUCCESS,
         "The Print Spooler service entered the stopped state.\r\n"},
        {"the user's language among several, escapes, a marker beyond the inserts", array, 0xC0000434, 0, two,
         2, ZM_ERROR_SUCCESS, "Two lines: Print Spooler\r\nand stopped then %1 %3 \r\n\tend"},
        {"inserts are text, never formats", array, 7036, 1033, hostile, 2, ZM_ERROR_SUCCESS,
         "The %s%n%x service entered the %2 state.\r\n"},
        {"too few inserts keep their markers", array, 7036, 1033, two, 1, ZM_ERROR_SUCCESS,
         "The Print Spooler service entered the %2 state.\r\n"},
        {"a language asked for", fromModule | ZM_FORMAT_MESSAGE_IGNORE_INSERTS, 0xC0000434, 1031, nullptr, 0,
         ZM_ERROR_SUCCESS, "Dienst %1 beendet.\r\n"},
        {"any language when the default has none", fromModule | ZM_FORMAT_MESSAGE_IGNORE_INSERTS, 1, 0,
         nullptr, 0, ZM_ERROR_SUCCESS, "Nur deutsch\r\n"},
        {"US English only where it is written", array, 1, 1033, two, 2, ZM_ERROR_RESOURCE_LANG_NOT_FOUND, ""},
        {"no such identifier", array, 4242, 0, two, 2, ZM_ERROR_MR_MID_NOT_FOUND, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(zmPlatFormatMessage(c.flags, m_, c.id, c.language, c.args, c.count, &out), c.rc) << c.what;
        EXPECT_EQ(out, c.text) << c.what;
    }
}

TEST_F(CatalogueTest, OnlyCataloguesLoadAndOnlyAsData)
{
    ZmModule m = nullptr;
    struct Case {
        const char *what, *content;
        ZmDword flags, rc;
    };
    const Case cases[] = {
        {"no flags: no code is run", kCatalogue, 0, ZM_ERROR_BAD_FORMAT},
        {"references not resolved", kCatalogue, ZM_DONT_RESOLVE_DLL_REFERENCES, ZM_ERROR_SUCCESS},
        {"a text line outside a message", "MessageId=1\nx\n.\nstray\n", ZM_LOAD_LIBRARY_AS_DATAFILE,
         ZM_ERROR_BAD_FORMAT},
        {"an identifier that is no number", "MessageId=one\nx\n.\n", ZM_LOAD_LIBRARY_AS_DATAFILE,
         ZM_ERROR_BAD_FORMAT},
        {"a message without its end", "MessageId=1\nx\n", ZM_LOAD_LIBRARY_AS_DATAFILE, ZM_ERROR_BAD_FORMAT},
        {"a binary file",
         "\x7f"
         "ELF\x02\x01\x01",
         ZM_LOAD_LIBRARY_AS_DATAFILE, ZM_ERROR_BAD_FORMAT},
    };
    for (const Case &c : cases) {
        std::string p = dir_.sub("case.cat");
        ASSERT_TRUE(zmTestWriteFile(p, c.content));
        EXPECT_EQ(zmPlatLoadLibraryEx(p.c_str(), c.flags, &m), c.rc) << c.what;
        EXPECT_EQ(m != nullptr, c.rc == ZM_ERROR_SUCCESS) << c.what;
        zmPlatFreeLibrary(m);
        m = nullptr;
    }
    EXPECT_EQ(zmPlatLoadLibraryEx(dir_.sub("none.cat").c_str(), ZM_LOAD_LIBRARY_AS_DATAFILE, &m),
              ZM_ERROR_FILE_NOT_FOUND);
    // Paths written the Windows way load too.
    std::string windowsPath = dir_.path() + "\\svc.cat";
    ASSERT_EQ(zmPlatLoadLibraryEx(windowsPath.c_str(), ZM_LOAD_LIBRARY_AS_DATAFILE, &m), ZM_ERROR_SUCCESS);
    zmPlatFreeLibrary(m);
}

} // namespace
