// libzip loaded on first use: the table, and a process where the library
// cannot be loaded.
#include "platform/linux/ziplib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zm/platform/zip.h"

namespace
{

TEST(ZipLib, TheInstalledLibraryHasEveryFunctionOfTheTable)
{
    const ZmZipLibApi *api = zmZipLib().get();
    ASSERT_NE(api, nullptr) << zmZipLib().error();
    EXPECT_EQ(zmZipUnavailable(), nullptr);
#define ZM_ZIP_LIB_EXPECT(result, name, ...) EXPECT_NE(api->name, nullptr) << #name;
    ZM_ZIP_LIB_FUNCTIONS(ZM_ZIP_LIB_EXPECT)
    ZM_ZIP_LIB_TEXTS(ZM_ZIP_LIB_EXPECT)
#undef ZM_ZIP_LIB_EXPECT
    zip_error_t e;
    zip_error_init_with_code(&e, ZIP_ER_NOENT);
    EXPECT_STREQ(zip_error_strerror(&e), "No such file");
    zip_error_fini(&e);
}

TEST(ZipLib, AFileThatIsNoLibzipIsRefusedWithItsName)
{
    ZmZipLibApi api;
    std::string err;
    EXPECT_FALSE(zmZipLib().load("libzm-no-such-zip.so.4", &api, &err));
    EXPECT_EQ(err.rfind("libzip libzm-no-such-zip.so.4 cannot be loaded: ", 0), 0u) << err;
    EXPECT_FALSE(zmZipLib().load("libc.so.6", &api, &err));
    EXPECT_EQ(err.rfind("libzip libc.so.6 lacks zip_close, zip_discard, zip_open, ", 0), 0u) << err;
    EXPECT_EQ(api.zip_open, nullptr);
}

// In a process of its own (the library must not have been loaded before):
// an archive cannot be opened, the caller's error says why, zmZipUnavailable
// tells the caller that the failure lies outside it, and stderr says it once.
TEST(ZipLibDeathTest, WithoutTheLibraryAnArchiveFailsAndOneLineSaysWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zmZipLib().useFile("libzm-no-such-zip.so.4");
            bool ok = zmZipLib().error().empty();
            ok = ok && zmZipUnavailable() && zmZipUnavailable() == zmZipLib().error();
            for (int i = 0; i < 2; ++i) {
                std::string error;
                ok = ok && zmUnzip({"unzip", "/nonexistent/a.zip"}, 1 << 20, &error) == 0 &&
                     error == "cannot open archive /nonexistent/a.zip: " + zmZipLib().error() &&
                     zmZipLib().error().rfind("libzip libzm-no-such-zip.so.4 cannot be loaded: ", 0) == 0;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^libzip libzm-no-such-zip.so.4 cannot be loaded: [^\n]*; no ZIP archive can be read or written\n$");
}

} // namespace
