#include <gtest/gtest.h>

#include <string>

#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/downloadlist.h"
#include "common/files.h"
#include "common/home_fixture.h"
#include "common/levellog.h"
#include "tests/support/httppeer.h"
#include "tests/support/testenv.h"
#include "updaters/updater/sisupdater.h"
#include "zm/platform/registry.h"

namespace
{

uint32_t crc(const std::string &s)
{
    return zmCrc32Update(0, s.data(), s.size());
}

class DownloadCheck : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        ASSERT_TRUE(ZmHttpPeer::trustCa());
        ASSERT_TRUE(web_.start({"--root", files_.sub("web")}));
        for (const char *d : {"log", "tmp/download", "production", "override"})
            write(std::string(d) + "/.keep", "");
        openLog(&zmDbgUpdaterMain, "updaterMain.dbg");
        zmUpdaterReset();
    }
    void TearDown() override
    {
        web_.stop();
        zmDebugRecFree(&zmDbgUpdaterMain);
        zmLogSetLevel(0);
        zmCaBundleReload();
        ZmHomeTest::TearDown();
    }
    void publish(const std::string &name, const std::string &content, const std::string &fault = "")
    {
        ASSERT_TRUE(zmTestWriteFile(files_.sub("web/pkg/" + name), content));
        if (!fault.empty()) {
            ASSERT_TRUE(zmTestWriteFile(files_.sub("web/pkg/" + name + ".fault"), fault));
        }
    }
    std::string base() const { return web_.url("/pkg", "https", "localhost"); }
    size_t fetched(const std::string &name) const { return web_.count("/pkg/" + name); }

    ZmTestPlatformRoot root_;
    ZmTempDir files_;
    ZmHttpPeer web_{"webfiles.py"};
};

TEST_F(DownloadCheck, ListLines)
{
    const std::string good = "fresh package bytes", held = "downloaded before", prod = "installed already";
    publish("fresh.zip", good);
    publish("bad.zip", good);
    publish("cut.zip", std::string(4096, 'z'), "truncate");
    write("production/prod.zip", prod);
    write("tmp/download/held.zip", held);
    struct Case {
        const char *zip;
        uint32_t crc;
        zmDownloadOutcome want;
        size_t requests;
        bool installed;
    } cases[] = {
        {"prod.zip", crc(prod), zmDownloadOutcome::Current, 0, false},
        {"held.zip", crc(held), zmDownloadOutcome::Copied, 0, true},
        {"fresh.zip", crc(good), zmDownloadOutcome::Copied, 1, true},
        {"bad.zip", crc(good) + 1, zmDownloadOutcome::BadCrc, 1, false},
        {"missing.zip", 5, zmDownloadOutcome::Failed, 2, false},
        {"cut.zip", crc(std::string(4096, 'z')), zmDownloadOutcome::Failed, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zip);
        zmDownloadItem item{c.zip, c.crc, base()};
        EXPECT_EQ(zmDownloadOne(item), c.want);
        EXPECT_EQ(fetched(c.zip), c.requests);
        EXPECT_EQ(zmPathExists(path(std::string("tmp/install/") + c.zip).c_str()) != 0, c.installed);
        if (c.installed) {
            EXPECT_EQ(crc(read(std::string("tmp/install/") + c.zip)), c.crc);
        }
    }
    // Nothing half-copied stays behind, and a failed fetch leaves no file.
    EXPECT_FALSE(zmPathExists(path("tmp/install/bad.zip.part").c_str()));
    EXPECT_FALSE(zmPathExists(path("tmp/download/missing.zip").c_str()));
    std::string log = entries("log/updaterMain.dbg");
    EXPECT_NE(log.find("zmDownloadCheck():    Product is already up-to-date.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("zmDownloadCheck():    File already downloaded.\n"), std::string::npos);
    EXPECT_NE(log.find("zmDownloadCheck():    Download finished and chksum is correct.\n"),
              std::string::npos);
    EXPECT_NE(log.find("zmDownloadCheck():    Download finished, BAD CHKSUM!!!\n"), std::string::npos);
    EXPECT_NE(log.find("zmDownloadCheck():    Copy successful.\n"), std::string::npos);
}

TEST_F(DownloadCheck, ListIsConsumedUnderItsLockAndOnlyWhenDue)
{
    const std::string good = "package";
    publish("c1.zip", good);
    std::string list = "c1.zip\t" + std::to_string(crc(good)) + "\t" + base() + "\n" + "../evil.zip\t1\t" +
                       base() + "\n" + "short\tline\n";
    write("tmp/download/list.txt", list);
    zmLogSetLevel(1);
    zmDownloadCheck();
    EXPECT_EQ(read("tmp/install/c1.zip"), good);
    EXPECT_FALSE(zmPathExists(path("tmp/download/list.txt").c_str()));
    EXPECT_EQ(web_.count(), 1u);
    std::string log = entries("log/updaterMain.dbg");
    EXPECT_NE(log.find("zmDownloadCheck(): List found.\n"), std::string::npos) << log;
    // The list is read under the download lock, released before the
    // package is fetched and handed over under the install lock.
    size_t dl = log.find("Got file lock (zmDownloadCheck)"), dlRel = log.find("Released file lock", dl),
           in = log.find("zipinstall.lock' (zmDownloadCheck)");
    size_t inRel = log.find("Released file lock", in);
    ASSERT_NE(dl, std::string::npos);
    EXPECT_LT(log.find("zipdownload.lock' (zmDownloadCheck)"), dl);
    EXPECT_LT(dl, log.find("zmDownloadCheck(): List found.\n"));
    EXPECT_LT(dlRel, log.find("zmDownloadCheck():    Downloading file...\n"));
    EXPECT_LT(dlRel, in);
    EXPECT_NE(inRel, std::string::npos);

    // Not due again within 60 s, unless `downloadrun` asks; that is deleted.
    write("tmp/download/list.txt", list);
    zmDownloadCheck();
    EXPECT_TRUE(zmPathExists(path("tmp/download/list.txt").c_str()));
    write("override/downloadrun", "");
    zmDownloadCheck();
    EXPECT_FALSE(zmPathExists(path("tmp/download/list.txt").c_str()));
    EXPECT_FALSE(zmPathExists(path("override/downloadrun").c_str()));
    write("override/downloadrun", "");
    zmDownloadCheck();
    EXPECT_NE(entries("log/updaterMain.dbg").find("zmDownloadCheck(): No list available.\n"),
              std::string::npos);
}

} // namespace
