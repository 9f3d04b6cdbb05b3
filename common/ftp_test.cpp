#include "common/ftp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>

#include "common/cabundle.h"
#include "tests/support/ftppeer.h"
#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{

const char *kUser = "support-upload-01";
const char *kPassword = "pw:9secrt";

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST(CurlErrorText, TextsOfTheResultCodes)
{
    struct Case {
        int code;
        const char *text;
    } cases[] = {{0, ""},
                 {6, "DNS ISSUE"},
                 {9, "Destination file could not be downloaded."},
                 {20, "FTP Write Error."},
                 {21, "FTP Quote Error."},
                 {25, "FTP failed to upload file."},
                 {28, "TIMEOUT"},
                 {67, "Invalid user/pwd."},
                 {35, "Error code 35."}};
    for (const Case &c : cases)
        EXPECT_EQ(zmCurlErrorText(c.code), c.text) << c.code;
}

class FtpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZmHttpPeer::trustCa();
        ASSERT_TRUE(zmTestWriteFile(dir_.sub("logs.zip"), "PK zip bytes"));
    }
    void TearDown() override { zmCaBundleReload(); }
    zmFtpRec rec(const ZmFtpPeer &peer, const std::string &remote) const
    {
        zmFtpRec r;
        r.host = peer.host();
        r.user = kUser;
        r.password = kPassword;
        r.localFile = dir_.sub("logs.zip");
        r.remotePath = remote;
        r.timeoutSeconds = 10;
        return r;
    }

    ZmTestPlatformRoot root_;
    ZmTempDir dir_;
};

// An upload makes the folders of its path, lands whole, and is deleted again.
TEST_F(FtpTest, UploadsIntoNewFoldersAndDeletes)
{
    ZmFtpPeer peer;
    ASSERT_TRUE(peer.start(kUser, kPassword));
    std::string err;
    ASSERT_EQ(zmFtpUpload(rec(peer, "VAR01/sub/logs.zip"), &err), 1) << err << peer.errors();
    EXPECT_EQ(err, "");
    EXPECT_EQ(zmTestReadFile(peer.root() + "/VAR01/sub/logs.zip"), "PK zip bytes");
    // Again into folders that exist now.
    ASSERT_EQ(zmFtpUpload(rec(peer, "VAR01/sub/logs.zip"), &err), 1) << err;
    EXPECT_EQ(zmFtpDelete(rec(peer, "VAR01/sub/logs.zip"), &err), 1) << err;
    EXPECT_FALSE(exists(peer.root() + "/VAR01/sub/logs.zip"));
    EXPECT_EQ(zmFtpDelete(rec(peer, "VAR01/sub/logs.zip"), &err), 0);
    EXPECT_EQ(err, "FTP Quote Error.");
}

// The time-out of an upload bounds a silence, not the whole: a server that
// keeps taking the file above 1 KiB a second gets it whole however many
// time-outs that takes; one that takes it slower than that fails it about one
// time-out after it began. The server's answer must follow the last bytes
// within the response time-out, and on the loopback megabytes of them sit in
// the sockets' buffers after the last send: hence the high rate.
TEST_F(FtpTest, AnUploadGoesOnWhileTheServerKeepsTheMinimumRate)
{
    const std::string large(16000000, 'u');
    ASSERT_TRUE(zmTestWriteFile(dir_.sub("large.zip"), large));
    ASSERT_TRUE(zmTestWriteFile(dir_.sub("small.zip"), large.substr(0, 200000)));
    struct Case {
        const char *what, *file;
        int readRate, timeoutSeconds;
        const char *err;
        double maxSeconds;
    } cases[] = {
        {"16 MB at 4 MB/s, longer than the time-out", "large.zip", 4000000, 3, "", 60},
        {"200 KB at 300 B/s", "small.zip", 300, 1, "TIMEOUT", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZmFtpPeer peer;
        ASSERT_TRUE(peer.start(kUser, kPassword, false, "", c.readRate));
        zmFtpRec r = rec(peer, std::string("VAR01/") + c.file);
        r.localFile = dir_.sub(c.file);
        r.timeoutSeconds = c.timeoutSeconds;
        std::string err;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(zmFtpUpload(r, &err), *c.err ? 0 : 1) << peer.errors();
        EXPECT_EQ(err, c.err);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  c.maxSeconds);
        if (!*c.err) {
            EXPECT_TRUE(zmTestReadFile(peer.root() + "/VAR01/" + c.file) == zmTestReadFile(r.localFile));
        }
    }
}

// Each refusal with its text, before or after the server is asked; no text
// ever holds the password.
TEST_F(FtpTest, RefusalsAndTheirTexts)
{
    ZmFtpPeer peer;
    ASSERT_TRUE(peer.start(kUser, kPassword));
    ZmFtpPeer plain;
    ASSERT_TRUE(plain.start(kUser, kPassword, true));
    struct Case {
        const char *what;
        zmFtpRec r;
        const char *err;
    };
    zmFtpRec wrongPassword = rec(peer, "VAR01/a.zip"), noLocal = rec(peer, "VAR01/a.zip"),
             noRemote = rec(peer, ""), missing = rec(peer, "VAR01/a.zip"), empty = rec(peer, "VAR01/a.zip"),
             unset = rec(peer, "VAR01/a.zip"), noTls = rec(plain, "VAR01/a.zip"),
             lineBreak = rec(peer, "VAR01/a.zip\r\nDELE x"), otherScheme = rec(plain, "VAR01/a.zip"),
             accountInUrl = rec(plain, "VAR01/a.zip"), noServer = rec(plain, "VAR01/a.zip");
    wrongPassword.password = "wrong:pw";
    noLocal.localFile = "";
    missing.localFile = dir_.sub("none.zip");
    zmTestWriteFile(dir_.sub("empty.zip"), "");
    empty.localFile = dir_.sub("empty.zip");
    unset.user = unset.password = "";
    otherScheme.host = "sftp://" + plain.host();
    accountInUrl.host = "ftp://" + std::string(kUser) + "@" + plain.host();
    noServer.host = "ftp://";
    std::string missingText = "File '" + missing.localFile + "' does not exist or has size of 0.";
    std::string emptyText = "File '" + empty.localFile + "' does not exist or has size of 0.";
    Case cases[] = {
        {"wrong password", wrongPassword, "Invalid user/pwd."},
        {"no local file", noLocal, "Local file not specified."},
        {"no remote file", noRemote, "Remote file not specified."},
        {"missing local file", missing, missingText.c_str()},
        {"empty local file", empty, emptyText.c_str()},
        {"account unset", unset, "FTP account not set."},
        {"server without TLS", noTls, "Error code 64."},
        {"line break in the path", lineBreak, "Invalid FTP setting or path."},
        {"a scheme other than ftp", otherScheme, "Invalid FTP setting or path."},
        {"an account in the host", accountInUrl, "Invalid FTP setting or path."},
        {"no server after the scheme", noServer, "Invalid FTP setting or path."},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(zmFtpUpload(c.r, &err), 0) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(err.find(kPassword), std::string::npos);
    }
    EXPECT_FALSE(exists(plain.root() + "/VAR01/a.zip"));
    EXPECT_EQ(peer.errors().find(kPassword), std::string::npos);
}

// Plain FTP only where the host setting writes out "ftp://": there the
// login, MKD, STOR and DELE all go plain; without the scheme a server that
// refuses TLS never sees the account.
TEST_F(FtpTest, PlainFtpOnlyWhereTheSettingWritesItOut)
{
    ZmFtpPeer plain;
    ASSERT_TRUE(plain.start(kUser, kPassword, true));
    zmFtpRec r = rec(plain, "VAR01/sub/logs.zip");
    r.host = "ftp://" + plain.host() + "/";
    std::string err;
    ASSERT_EQ(zmFtpUpload(r, &err), 1) << err << plain.errors();
    EXPECT_EQ(zmTestReadFile(plain.root() + "/VAR01/sub/logs.zip"), "PK zip bytes");
    EXPECT_EQ(zmFtpDelete(r, &err), 1) << err;
    EXPECT_FALSE(exists(plain.root() + "/VAR01/sub/logs.zip"));
    std::string seen = plain.commands();
    for (const char *command : {"USER support-upload-01\nPASS\n", "MKD VAR01\n", "MKD VAR01/sub\n",
                                "STOR logs.zip\n", "DELE VAR01/sub/logs.zip\n"})
        EXPECT_NE(seen.find(command), std::string::npos) << command << " in\n" << seen;
    EXPECT_EQ(seen.find("AUTH"), std::string::npos) << seen;

    ZmFtpPeer refusing;
    ASSERT_TRUE(refusing.start(kUser, kPassword, true));
    r = rec(refusing, "VAR01/logs.zip");
    EXPECT_EQ(zmFtpUpload(r, &err), 0);
    EXPECT_EQ(err, "Error code 64.");
    EXPECT_EQ(zmFtpDelete(r, &err), 0);
    EXPECT_EQ(err, "Error code 64.");
    seen = refusing.commands();
    EXPECT_NE(seen.find("AUTH TLS\n"), std::string::npos) << seen;
    for (const char *command : {"USER", "PASS", "MKD", "STOR", "DELE"})
        EXPECT_EQ(seen.find(command), std::string::npos) << command << " in\n" << seen;
    EXPECT_FALSE(exists(refusing.root() + "/VAR01"));
}

} // namespace
