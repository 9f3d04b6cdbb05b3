// libcurl loaded on first use: the table, the trampolines' hand-over of
// every option type, and a process where the library cannot be loaded.
#include "platform/linux/curllib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/curlpair.h"
#include "tests/support/testenv.h"
#include "zm/platform/curlcore.h"
#include "zm/platform/platform.h"
#include "zm/platform/winhttp.h"

namespace
{

TEST(CurlLib, TheInstalledLibraryHasEveryFunctionOfTheTable)
{
    const ZmCurlLibApi *api = zmCurlLib().get();
    ASSERT_NE(api, nullptr) << zmCurlLib().error();
#define ZM_CURL_LIB_EXPECT(result, name, parameters, arguments) EXPECT_NE(api->name, nullptr) << #name;
    ZM_CURL_LIB_FUNCTIONS(ZM_CURL_LIB_EXPECT)
    ZM_CURL_LIB_EXPECT(, curl_easy_setopt, , )
    ZM_CURL_LIB_EXPECT(, curl_easy_getinfo, , )
    ZM_CURL_LIB_EXPECT(, curl_easy_strerror, , )
#undef ZM_CURL_LIB_EXPECT
    EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
}

TEST(CurlLib, AFileThatIsNoLibcurlIsRefusedWithItsName)
{
    ZmCurlLibApi api;
    std::string err;
    EXPECT_FALSE(zmCurlLib().load("libzm-no-such-curl.so.4", &api, &err));
    EXPECT_EQ(err.rfind("libcurl libzm-no-such-curl.so.4 cannot be loaded: ", 0), 0u) << err;
    EXPECT_EQ(api.curl_easy_init, nullptr);
    // A library without libcurl's functions (the C library has none of them).
    EXPECT_FALSE(zmCurlLib().load("libc.so.6", &api, &err));
    EXPECT_EQ(err.rfind("libcurl libc.so.6 lacks curl_global_init, curl_easy_init, ", 0), 0u) << err;
    EXPECT_EQ(api.curl_global_init, nullptr);
}

size_t keep(char *bytes, size_t size, size_t count, void *body)
{
    static_cast<std::string *>(body)->append(bytes, size * count);
    return size * count;
}

// Each option and item type class once, read back from a file:// transfer:
// a value handed over as the wrong type would change what is fetched or read.
TEST(CurlLib, OptionsAndItemsOfEveryTypeReachTheLibrary)
{
    ZmTempDir dir;
    const std::string path = dir.sub("digits");
    ASSERT_TRUE(zmTestWriteFile(path, "0123456789"));
    const std::string url = "file://" + path;
    std::unique_ptr<ZmCurlPair> pair = ZmCurlPair::make();
    ASSERT_TRUE(pair);
    CURL *h = pair->easy();
    struct Case {
        CURLoption option;
        long asLong;
        curl_off_t asOffT;
        const char *asText;
        std::string body;
    } cases[] = {
        {CURLOPT_RESUME_FROM, 8, 0, nullptr, "89"},         // long
        {CURLOPT_RESUME_FROM_LARGE, 0, 6, nullptr, "6789"}, // off_t
        {CURLOPT_RANGE, 0, 0, "2-5", "2345"},               // object pointer
    };
    int marker = 0;
    for (const Case &c : cases) {
        std::string body;
        curl_easy_reset(h);
        ASSERT_EQ(curl_easy_setopt(h, CURLOPT_URL, url.c_str()), CURLE_OK);
        ASSERT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep), CURLE_OK); // function pointer
        ASSERT_EQ(curl_easy_setopt(h, CURLOPT_WRITEDATA, &body), CURLE_OK);
        ASSERT_EQ(curl_easy_setopt(h, CURLOPT_PRIVATE, &marker), CURLE_OK);
        if (c.asText)
            ASSERT_EQ(curl_easy_setopt(h, c.option, c.asText), CURLE_OK);
        else if (c.option == CURLOPT_RESUME_FROM_LARGE)
            ASSERT_EQ(curl_easy_setopt(h, c.option, c.asOffT), CURLE_OK);
        else
            ASSERT_EQ(curl_easy_setopt(h, c.option, c.asLong), CURLE_OK);
        ASSERT_EQ(pair->run(nullptr), CURLE_OK) << c.body;
        EXPECT_EQ(body, c.body);

        char *effective = nullptr, *priv = nullptr;
        long status = -1;
        double seconds = -1;
        curl_off_t size = -1;
        curl_socket_t socket = 0;
        curl_slist *engines = nullptr;
        EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
        EXPECT_STREQ(effective, url.c_str());
        EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_PRIVATE, &priv), CURLE_OK);
        EXPECT_EQ(static_cast<void *>(priv), static_cast<void *>(&marker));
        EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &seconds), CURLE_OK);
        EXPECT_GE(seconds, 0);
        EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &size), CURLE_OK);
        EXPECT_EQ(size, static_cast<curl_off_t>(c.body.size()));
        EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket), CURLE_OK);
        EXPECT_EQ(socket, CURL_SOCKET_BAD);
        EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_SSL_ENGINES, &engines), CURLE_OK);
        curl_slist_free_all(engines);
    }
    const curl_blob pem{const_cast<char *>("not a certificate"), 17, CURL_BLOB_COPY};
    EXPECT_EQ(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &pem), CURLE_OK);
    // A type class libcurl does not have is refused, never guessed at.
    EXPECT_EQ(curl_easy_setopt(h, static_cast<CURLoption>(50001), 1L), CURLE_UNKNOWN_OPTION);
    long none = 0;
    EXPECT_EQ(curl_easy_getinfo(h, static_cast<CURLINFO>(0x700001), &none), CURLE_UNKNOWN_OPTION);
}

// In a process of its own (the library must not have been loaded before):
// every kind of transfer fails as libcurl fails when it cannot start, the
// caller's error says why, and stderr says it once.
TEST(CurlLibDeathTest, WithoutTheLibraryEveryTransferFailsAndOneLineSaysWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *const why = "libcurl libzm-no-such-curl.so.4 cannot be loaded: ";
    EXPECT_EXIT(
        {
            zmCurlLib().useFile("libzm-no-such-curl.so.4");
            zmCurlGlobalInit();
            bool ok = true;
            for (int i = 0; i < 2; ++i) {
                ZmCurlRequest request;
                request.url = "http://127.0.0.1:9/";
                ZmCurlResult result;
                ok = ok && zmCurlTransfer(request, &result) == 0 && result.code == ZM_CURLE_FAILED_INIT &&
                     result.error.rfind(why, 0) == 0;
                ZmCurlSession session;
                ok = ok && session.transfer(request, &result) == 0 && result.code == ZM_CURLE_FAILED_INIT;
            }
            ZmFtpRequest ftp;
            ftp.host = "127.0.0.1:9";
            ok = ok && zmCurlFtp(ftp) == ZM_CURLE_FAILED_INIT;
            ok = ok && zmCurlCodeText(ZM_CURLE_FAILED_INIT).rfind(why, 0) == 0;
            ZmHInternet session = zmWinHttpOpen("t", ZM_WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
            ZmHInternet connect = zmWinHttpConnect(session, "127.0.0.1", 9, 0);
            ZmHInternet request = zmWinHttpOpenRequest(connect, "GET", "/", nullptr, nullptr, nullptr, 0);
            ok = ok && request && !zmWinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) &&
                 zmPlatGetLastError() != 0;
            zmWinHttpCloseHandle(request);
            zmWinHttpCloseHandle(connect);
            zmWinHttpCloseHandle(session);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^libcurl libzm-no-such-curl.so.4 cannot be loaded: [^\n]*; no HTTP, HTTPS or FTP transfer can be "
        "made\n$");
}

} // namespace
