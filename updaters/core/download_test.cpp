#include "updaters/core/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "common/statefile.h"
#include "tests/support/servletpeer.h"
#include "updaters/core/download_fixture.h"
#include "zm/platform/clock.h"

namespace
{

using BundleListTest = ZmHomeTest;

TEST_F(BundleListTest, NamesThatEnterTheList)
{
    zmLogSetStyle(ZM_LOG_FORCE_LF);
    openLog(&zmDbgDownload, "download.dbg");
    zmDebugRec *log = nullptr;
    openLog(&log, "gwupdate.dbg");
    zmBundleListInit(&log);
    std::string longest = "agent-" + std::string(93, 'x'); // 99 characters
    struct Case {
        std::string name;
        int added;
    } cases[] = {
        {"agent-Win32_XP", 1},
        {"gateway-Win32_2003", 1},
        {"agent-Win32_XP", 0}, // present
        {"", 0},
        {"agent", 0},
        {"agent-Win32-XP", 0},
        {"-Win32_XP", 0},
        {"agent-", 0},
        {"agent\\-x-Win32_XP", 0}, // '\' is refused here, also as an escape
        {"agent-..", 0},
        {"agent-Win32..XP", 0},
        {"agent-C:Win32", 0},
        {"agent-Win/32", 0},
        {"agent-Win32\nXP", 0},
        {longest, 1},
        {longest + "y", 0},
    };
    std::string expected;
    for (const Case &c : cases) {
        EXPECT_EQ(zmBundleListAdd(c.name.c_str()), c.added) << c.name;
        if (c.added)
            expected += c.name + "\n";
    }
    // Rewritten whole as the list grew; nothing was taken from outside.
    EXPECT_EQ(read("state/bundle.sta"), expected);
    EXPECT_EQ(zmBundleListChecksum("agent-Win32_XP"), 0u);
    EXPECT_EQ(zmBundleListChecksum("agent-Win32"), 0u);
    zmDebugRecFree(&log);
    zmDebugRecFree(&zmDbgDownload);
}

TEST_F(BundleListTest, LoadsTheCacheFile)
{
    zmLogSetStyle(ZM_LOG_FORCE_LF);
    zmDebugRec *log = nullptr;
    openLog(&log, "gwupdate.dbg");
    zmBundleListInit(&log);
    write("bundle/agent-Win32_XP.zip", "bundle bytes");
    write("state/bundle.sta", "agent-Win\n"        // 9 characters: skipped
                              "agent-Win32_XP\r\n" // CR LF
                              "gateway-Win32_7\n"  // no production file
                              "../../etc-passwd\n" // refused
                              "agent-Win32_XP\n"   // again: one entry
                              "agent-Win9");       // 10 characters, no line feed
    EXPECT_EQ(zmBundleListLoad(), 1);
    // A listed bundle without its file costs no retried opens.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(zmBundleListChecksum("agent-Win32_XP"), zmStringCrc32("bundle bytes"));
    EXPECT_EQ(zmBundleListChecksum("gateway-Win32_7"), ZM_CRC_NONE);
    std::string crc = std::to_string(zmStringCrc32("bundle bytes"));
    EXPECT_EQ(entries("log/gwupdate.dbg"), "zmBundleListLoad(): Bundle List From Cache:\n"
                                           "  agent-Win32_XP, " +
                                               crc +
                                               "\n"
                                               "  gateway-Win32_7, 4294967295\n"
                                               "  agent-Win9, 4294967295\n");
    EXPECT_EQ(zmBundleListFlush(), 1);
    EXPECT_EQ(read("state/bundle.sta"), "agent-Win32_XP\ngateway-Win32_7\nagent-Win9\n");
    zmBundleListInit(&log);
    zmBundleListLog("Memory Dump of Bundle List:\n");
    EXPECT_NE(entries("log/gwupdate.dbg").find("Memory Dump of Bundle List:\n   None\n"), std::string::npos);
    zmDebugRecFree(&log);
}

// Any client id may put ZM_BUNDLE_NAMES_PER_CLIENT names into the list, one
// source address ZM_BUNDLE_NAMES_PER_SOURCE, and the list holds
// ZM_BUNDLE_LIST_MAX names at most, from the cache file too. A name whose
// bundle is in production is taken whatever the bounds, with its CRC-32.
TEST_F(BundleListTest, TheListAndEachClientsShareAreBounded)
{
    zmBundleListInit(nullptr);
    std::string why;
    for (int i = 0; i < ZM_BUNDLE_NAMES_PER_CLIENT; ++i)
        ASSERT_EQ(
            zmBundleListAddFor(("ext" + std::to_string(i) + "-Win32_7").c_str(), "agent-a", "10.0.0.1", &why),
            1);
    EXPECT_EQ(zmBundleListAddFor("extra-Win32_7", "agent-a", "10.0.0.2", &why), -1);
    EXPECT_EQ(why, "the client has added 32 names already");
    EXPECT_EQ(zmBundleListAddFor("ext0-Win32_7", "agent-a", "10.0.0.1", &why), 0); // present
    EXPECT_EQ(zmBundleListAddFor("extra-Win32_7", "agent-b", "10.0.0.1", &why), 1);
    EXPECT_EQ(zmBundleListAdd("other-Win32_7"), 1);

    // One address, many client ids.
    for (int id = 0; id * ZM_BUNDLE_NAMES_PER_CLIENT < ZM_BUNDLE_NAMES_PER_SOURCE; ++id)
        for (int i = 0; i < ZM_BUNDLE_NAMES_PER_CLIENT; ++i)
            zmBundleListAddFor(("s" + std::to_string(id) + "x" + std::to_string(i) + "-os").c_str(),
                               "made-" + std::to_string(id), "10.0.0.3", &why);
    EXPECT_EQ(zmBundleListChecksum("s7x31-os"), 0u);
    EXPECT_EQ(zmBundleListAddFor("more-os", "made-new", "10.0.0.3", &why), -1);
    EXPECT_EQ(why, "the address 10.0.0.3 has added 256 names already");
    EXPECT_EQ(zmBundleListAddFor("more-os", "made-new", "10.0.0.4", &why), 1);

    zmDebugRec *log = nullptr;
    openLog(&log, "gwupdate.dbg");
    zmBundleListInit(&log);
    std::string cache;
    for (size_t i = 0; i < ZM_BUNDLE_LIST_MAX + 6; ++i)
        cache += "name" + std::to_string(i) + "-Win32_7\n";
    write("state/bundle.sta", cache + "agent-Win32_8\n");
    write("bundle/agent-Win32_8.zip", "installed 8");
    write("bundle/agent-Win32_9.zip", "installed 9");
    zmBundleListLoad();
    EXPECT_EQ(zmBundleListChecksum("name1023-Win32_7"), ZM_CRC_NONE);
    EXPECT_EQ(zmBundleListChecksum("name1024-Win32_7"), 0u);
    EXPECT_EQ(zmBundleListChecksum("agent-Win32_8"), zmStringCrc32("installed 8"));
    EXPECT_NE(
        read("log/gwupdate.dbg").find("zmBundleListLoad(): 6 names not taken: the bundle list holds 1024.\n"),
        std::string::npos);
    EXPECT_EQ(zmBundleListAdd("late-Win32_7"), 0);
    EXPECT_EQ(zmBundleListAddFor("late-Win32_7", "agent-c", "10.0.0.5", &why), -1);
    EXPECT_EQ(why, "the bundle list holds 1025 names");
    EXPECT_EQ(zmBundleListAddFor("agent-Win32_9", "agent-c", "10.0.0.5", &why), 1);
    EXPECT_EQ(zmBundleListChecksum("agent-Win32_9"), zmStringCrc32("installed 9"));
    zmDebugRecFree(&log);
}

class WebCheckTest : public ZmDownloadTest
{
protected:
    static constexpr const char *kName = "agent-Win32_XP";
    void SetUp() override
    {
        ZmDownloadTest::SetUp();
        ASSERT_EQ(zmBundleListAdd(kName), 1);
    }
    // One web check 300 s after the last; its log lines.
    std::string check()
    {
        zmPlatClockAdvance(ZM_WEBCHECK_INTERVAL * 1000);
        EXPECT_EQ(zmGetBundleUpdates(settings), 1);
        return newLines("log/download.dbg");
    }
    std::string prod() const { return read("bundle/agent-Win32_XP.zip"); }
};

TEST_F(WebCheckTest, ProductionTmpAndNewDownloads)
{
    publishBundle("update16/agent-Win32_XP", "release 1");
    std::string sum = std::to_string(crc("release 1"));

    // A new download, copied into production; the missing files cost no
    // retried opens.
    sleeps.clear();
    std::string log = check();
    EXPECT_TRUE(sleeps.empty());
    EXPECT_NE(log.find("zmCheckForBundleUpdates(): Checking Bundle 'agent-Win32_XP':\n"
                       "zmCheckForBundleUpdates():    Downloading chksum file.\n"
                       "zmCheckForBundleUpdates():    Chksum = " +
                       sum +
                       ".\n"
                       "zmCheckForBundleUpdates():    Prod Chksum = 4294967295.\n"
                       "zmCheckForBundleUpdates():    Tmp Chksum = 4294967295.\n"
                       "zmCheckForBundleUpdates():    Bundle update available.\n"
                       "zmGetBundleUpdates(): UPDATES AVAILABLE.\n"
                       "zmGetBundleUpdates(): Downloading Bundle 'agent-Win32_XP'.\n"
                       "zmGetBundleUpdates():    Chksum = " +
                       sum + ", Expected = " + sum +
                       ".\n"
                       "zmGetBundleUpdates():    Copying tmp Bundle to prod.\n"
                       "zmGetBundleUpdates(): Unlocking Bundle List.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(newLines("log/gwupdate.dbg")
                  .find("zmGetBundleUpdates(): Bundle List Changed:\n  agent-Win32_XP, " + sum + "\n"),
              std::string::npos);
    EXPECT_EQ(prod(), "release 1");
    EXPECT_EQ(zmBundleListChecksum(kName), crc("release 1"));
    EXPECT_EQ(requests("/update16/agent-Win32_XP.zip"), 1u);
    EXPECT_NE(log.find("zmGetBundleUpdates(): Next run in 300 seconds.\n"), std::string::npos);
    EXPECT_EQ(zmWebDownloadFlag.load(), 0);

    // Production current: nothing fetched but the .sum.
    log = check();
    EXPECT_NE(log.find("Prod Bundle is up-to-date.\n"), std::string::npos);
    EXPECT_NE(log.find("zmGetBundleUpdates(): No updates available.\n"), std::string::npos);
    EXPECT_EQ(requests("/update16/agent-Win32_XP.zip"), 1u);

    // A tmp copy that is the published one goes to production without a fetch.
    publishBundle("update16/agent-Win32_XP", "release 2");
    write("tmp/bundle/agent-Win32_XP.zip", "release 2");
    log = check();
    EXPECT_NE(log.find("zmCheckForBundleUpdates():    Tmp Bundle is up-to-date.\n"), std::string::npos);
    EXPECT_NE(log.find("zmGetBundleUpdates():    Bundle already downloaded.\n"
                       "zmGetBundleUpdates():    Copying tmp Bundle to prod.\n"),
              std::string::npos);
    EXPECT_EQ(prod(), "release 2");
    EXPECT_EQ(requests("/update16/agent-Win32_XP.zip"), 1u);
    EXPECT_EQ(read("state/sentupdatechk.sta"), zmStateStampText(zmPlatNow()));
}

// Three wrong checksums in a row rest the bundle 12 hours; a fetch that
// fails does not count; a good download afterwards starts the count anew.
TEST_F(WebCheckTest, WrongChecksumsAndTheRest)
{
    publishBundle("update16/agent-Win32_XP", "tampered", std::to_string(crc("release 1")));
    fault("update16/agent-Win32_XP.zip", "404");
    std::string log = check();
    EXPECT_NE(log.find("zmGetBundleUpdates(): FAILED TO DOWNLOAD BUNDLE.\n"), std::string::npos);
    fault("update16/agent-Win32_XP.zip", "truncate");
    EXPECT_NE(check().find("zmGetBundleUpdates(): FAILED TO DOWNLOAD BUNDLE.\n"), std::string::npos);
    fault("update16/agent-Win32_XP.zip", "");
    EXPECT_FALSE(zmPathExists(path("tmp/bundle/agent-Win32_XP.zip").c_str()));
    time_t restEnds = 0;
    for (int n = 1; n <= 3; n++) {
        restEnds = zmPlatNow() + ZM_WEBCHECK_INTERVAL + ZM_WEBCHECK_REST; // from the check's start
        log = check();
        EXPECT_NE(log.find("FAILED TO DOWNLOAD BUNDLE (" + std::to_string(n) + ").\n"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("FAILED 3 TIMES") != std::string::npos, n == 3) << log;
        EXPECT_FALSE(zmPathExists(path("tmp/bundle/agent-Win32_XP.zip").c_str()));
    }
    EXPECT_FALSE(zmPathExists(path("bundle/agent-Win32_XP.zip").c_str()));
    size_t sums = requests("/update16/agent-Win32_XP.sum");
    log = check();
    EXPECT_NE(log.find("Previous 3 attempts to download failed. Wait cycle will end " +
                       std::to_string(restEnds) + ".\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(requests("/update16/agent-Win32_XP.sum"), sums);

    zmPlatClockAdvance(ZM_WEBCHECK_REST * 1000);
    publishBundle("update16/agent-Win32_XP", "release 1");
    EXPECT_NE(check().find("Copying tmp Bundle to prod."), std::string::npos);
    EXPECT_EQ(prod(), "release 1");
    publishBundle("update16/agent-Win32_XP", "tampered", std::to_string(crc("release 3")));
    EXPECT_NE(check().find("FAILED TO DOWNLOAD BUNDLE (1).\n"), std::string::npos);
    EXPECT_EQ(prod(), "release 1");
}

// The rest counts the time that passed: a clock set back a day during it
// does not hold the bundle a day longer, nor does one set forward end it.
TEST_F(WebCheckTest, TheRestIsTimePassedWhateverTheWallClockDoes)
{
    for (time_t step : {-86400, 86400}) {
        SCOPED_TRACE(step);
        publishBundle("update16/agent-Win32_XP", "tampered", std::to_string(crc("release 1")));
        for (int n = 1; n <= 3; n++)
            check();
        zmPlatClockSetWall(zmPlatNow() + step);
        EXPECT_NE(check().find("Wait cycle will end"), std::string::npos);
        // Each check comes 5 min after the last.
        zmPlatClockAdvance((ZM_WEBCHECK_REST - 3 * ZM_WEBCHECK_INTERVAL) * 1000);
        EXPECT_NE(check().find("Wait cycle will end"), std::string::npos) << "11 h 55 min of 12 h";
        publishBundle("update16/agent-Win32_XP", "release 1");
        EXPECT_NE(check().find("Copying tmp Bundle to prod."), std::string::npos) << "12 h";
        for (const char *copy : {"bundle/agent-Win32_XP.zip", "tmp/bundle/agent-Win32_XP.zip"})
            std::remove(path(copy).c_str());
    }
}

// A redirect is followed within https; one down to plain http is refused
// and, as a failed fetch, not counted.
TEST_F(WebCheckTest, RedirectsOfTheBundle)
{
    publishBundle("update16/agent-Win32_XP", "moved away");
    publish("mirror/agent.zip", "moved away");
    std::string https = "https://web.test:" + std::to_string(web().port("https")) + "/mirror/agent.zip";
    std::string http = "http://127.0.0.1:" + std::to_string(web().port("http")) + "/mirror/agent.zip";
    fault("update16/agent-Win32_XP.zip", "redirect:" + http);
    std::string log = check();
    EXPECT_NE(log.find("zmGetBundleUpdates(): FAILED TO DOWNLOAD BUNDLE.\n"), std::string::npos) << log;
    EXPECT_EQ(requests("/mirror/agent.zip"), 0u);
    fault("update16/agent-Win32_XP.zip", "redirect:" + https);
    log = check();
    EXPECT_NE(log.find("Copying tmp Bundle to prod."), std::string::npos) << log;
    EXPECT_EQ(prod(), "moved away");
    EXPECT_EQ(log.find("FAILED TO DOWNLOAD BUNDLE ("), std::string::npos);
}

TEST_F(WebCheckTest, ChecksumFilesThatAreNoChecksum)
{
    struct Case {
        const char *what, *sum, *fault, *line;
    } cases[] = {
        {"missing", "1", "404", "zmCheckForBundleUpdates():    FAILED TO DOWNLOAD CHKSUM FILE.\n"},
        {"zero", "0\n", "", "zmCheckForBundleUpdates():    INVALID CHKSUM.\n"},
        {"HTML error page", "<html><body>Server Error</body></html>", "",
         "zmCheckForBundleUpdates():    INVALID CHKSUM.\n"},
    };
    publish("update16/agent-Win32_XP.zip", "release 1");
    for (const Case &c : cases) {
        // Not in production, a name whose .sum is missing left the list: the
        // client names it again.
        zmBundleListAdd(kName);
        publish("update16/agent-Win32_XP.sum", c.sum);
        fault("update16/agent-Win32_XP.sum", c.fault);
        std::string log = check();
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << log;
        EXPECT_NE(log.find("zmGetBundleUpdates(): No updates available.\n"), std::string::npos) << c.what;
        EXPECT_FALSE(zmPathExists(path("bundle/agent-Win32_XP.zip").c_str())) << c.what;
        if (*c.fault) {
            EXPECT_FALSE(zmPathExists(path("tmp/bundle/agent-Win32_XP.sum").c_str())) << c.what;
        }
    }
    EXPECT_EQ(requests("/update16/agent-Win32_XP.zip"), 0u);
}

// When the check is due: first call, 300 s later, `updatechk` (deleted),
// a clock set back; `gwupurl` replaces the base.
TEST_F(WebCheckTest, WhenItRunsAndWhere)
{
    publishBundle("update16/agent-Win32_XP", "release 1");
    EXPECT_EQ(zmGetBundleUpdates(settings), 1);
    EXPECT_EQ(zmGetBundleUpdates(settings), 0);
    zmPlatClockAdvance(290 * 1000);
    EXPECT_EQ(zmGetBundleUpdates(settings), 0);
    zmPlatClockAdvance(10 * 1000);
    EXPECT_EQ(zmGetBundleUpdates(settings), 1);
    write("override/updatechk", "");
    EXPECT_EQ(zmGetBundleUpdates(settings), 1);
    EXPECT_FALSE(zmPathExists(path("override/updatechk").c_str()));
    EXPECT_EQ(zmGetBundleUpdates(settings), 0);
    zmPlatClockSetWall(zmPlatNow() - 3600);
    EXPECT_EQ(zmGetBundleUpdates(settings), 1);
    EXPECT_EQ(requests("/update16/agent-Win32_XP.sum"), 4u);

    publishBundle("other/base/agent-Win32_XP", "from the override");
    std::string base = "web.test:" + std::to_string(web().port("https")) + "/other/base";
    write("override/gwupurl.txt", base + "\n");
    std::string log = check();
    EXPECT_NE(log.find("zmGetBundleUpdates(): Using GWUP URL overide value of 'https://" + base + "'.\n"),
              std::string::npos);
    EXPECT_EQ(prod(), "from the override");
    EXPECT_EQ(requests("/update16/agent-Win32_XP.sum"), 4u);
}

// A base in `gwupurl` longer than an override's value is refused with a line:
// cut, it would send the check to another address. The default base serves.
TEST_F(WebCheckTest, AnOverlongGwupurlIsNotTaken)
{
    publishBundle("update16/agent-Win32_XP", "release 1");
    write("override/gwupurl.txt",
          "web.test:" + std::to_string(web().port("https")) + "/" + std::string(600, 'p') + "\n");
    std::string log = check();
    EXPECT_NE(log.find("zmGetBundleUpdates(): Override gwupurl not taken: the first line of override "
                       "'gwupurl' is longer than 511 characters.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Using GWUP URL"), std::string::npos) << log;
    EXPECT_EQ(requests("/update16/agent-Win32_XP.sum"), 1u);
    EXPECT_EQ(prod(), "release 1");
}

// The web's answers are awaited without the list: a client thread reads it
// meanwhile and logins are not answered busy.
TEST_F(WebCheckTest, TheFetchesHoldNeitherTheListNorTheLogins)
{
    publishBundle("update16/agent-Win32_XP", "release 1");
    fault("update16/agent-Win32_XP.sum", "stall:1500");
    std::thread webCheck([this] { zmGetBundleUpdates(settings); });
    for (int i = 0; i < 300 && read("log/download.dbg").find("Downloading chksum file.") == std::string::npos;
         ++i)
        usleep(10000);
    auto checksum = std::async(std::launch::async, [] { return zmBundleListChecksum(kName); });
    EXPECT_EQ(checksum.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
    EXPECT_EQ(zmWebDownloadFlag.load(), 0);
    webCheck.join();
    EXPECT_EQ(prod(), "release 1");
    EXPECT_EQ(zmBundleListChecksum(kName), crc("release 1"));
}

// A client that reads the production file while a check replaces it gets
// the old file or the new one, whole.
TEST_F(WebCheckTest, ReadersSeeTheOldOrTheNewFile)
{
    std::string oldBody(200000, 'o'), newBody(300000, 'n');
    write("bundle/agent-Win32_XP.zip", oldBody);
    publishBundle("update16/agent-Win32_XP", newBody);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(path("bundle/agent-Win32_XP.zip"), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            std::string got = ss.str();
            if (got != oldBody && got != newBody)
                torn++;
            reads++;
        }
    });
    check();
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(prod(), newBody);
}

TEST_F(WebCheckTest, ThroughTheProxy)
{
    if (!ZmTinyProxy::installed())
        GTEST_SKIP() << "tinyproxy not installed";
    ZmTinyProxy proxy;
    ASSERT_TRUE(proxy.start("gwproxy", "pw.d"));
    settings.updateHost = "https://127.0.0.1:" + std::to_string(web().port("https"));
    settings.proxy.use = 1;
    settings.proxy.server = proxy.address();
    settings.proxy.login = "gwproxy";
    settings.proxy.password = "pw.d";
    publishBundle("update16/agent-Win32_XP", "via the proxy");
    check();
    EXPECT_EQ(prod(), "via the proxy");
    EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos);
}

// A proxy password that holds ':' reaches the proxy whole (tinyproxy's
// settings cannot hold one, so the stand-in serves as the proxy here and
// records what it was sent); no log shows it.
TEST_F(WebCheckTest, AProxyPasswordWithAColonIsSentWhole)
{
    std::string at = "127.0.0.1:" + std::to_string(web().port("http"));
    settings.updateHost = "http://" + at;
    settings.proxy.use = 1;
    settings.proxy.server = at;
    settings.proxy.login = "gwproxy";
    settings.proxy.password = "p:w:d";
    publishBundle("update16/agent-Win32_XP", "via the proxy");
    check();
    EXPECT_EQ(prod(), "via the proxy");
    auto sent = web().records({"path", "proxy_auth"});
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]["proxy_auth"], "Basic Z3dwcm94eTpwOnc6ZA=="); // gwproxy:p:w:d
    for (const char *log : {"log/download.dbg", "log/gwupdate.dbg"})
        EXPECT_EQ(read(log).find("p:w:d"), std::string::npos) << log;
}

} // namespace

namespace
{

using BundleFloodTest = ZmDownloadTest;

// Made-up names of clients that log in fill the list, its cache file keeps
// them over a restart, and each costs every web check its fetches. A name
// with no production file that the web answers it does not publish (404)
// leaves the list and the cache file, so that a real client's new name is
// taken again and fetched at the next check.
TEST_F(BundleFloodTest, NamesTheWebDoesNotPublishLeaveTheList)
{
    std::string cache;
    for (size_t i = 0; i + 1 < ZM_BUNDLE_LIST_MAX; ++i)
        cache += "made" + std::to_string(1000 + i) + "-os\n"; // longer than 9
    write("state/bundle.sta", "agent-Win32_XP\n" + cache);
    write("bundle/agent-Win32_XP.zip", "installed");
    zmBundleListLoad();
    std::string why;
    EXPECT_EQ(zmBundleListAddFor("agent-Win32_9", "CID-LEGIT", "10.0.0.9", &why), -1);
    EXPECT_EQ(why, "the bundle list holds 1024 names");

    // Plain http to the stand-in, which publishes none of them: three 404s each.
    settings.updateHost = "http://127.0.0.1:" + std::to_string(web().port("http"));
    zmGetBundleUpdates(settings);
    EXPECT_EQ(zmBundleListChecksum("made1000-os"), 0u);
    EXPECT_EQ(zmBundleListChecksum("agent-Win32_XP"), crc("installed")) << "its production file stays";
    EXPECT_EQ(read("state/bundle.sta"), "agent-Win32_XP\n");
    EXPECT_NE(newLines("log/download.dbg")
                  .find("zmCheckForBundleUpdates():    FAILED TO DOWNLOAD CHKSUM FILE.\n"
                        "zmCheckForBundleUpdates():    Not published and not in production: "
                        "'made1000-os' leaves the bundle list.\n"),
              std::string::npos);

    EXPECT_EQ(zmBundleListAddFor("agent-Win32_9", "CID-LEGIT", "10.0.0.9", &why), 1);
    EXPECT_EQ(read("state/bundle.sta"), "agent-Win32_XP\nagent-Win32_9\n");
    publishBundle("update16/agent-Win32_9", "release 9");
    write("override/updatechk", "");
    zmGetBundleUpdates(settings);
    EXPECT_EQ(requests("/update16/agent-Win32_9.sum"), 1u);
    EXPECT_EQ(read("bundle/agent-Win32_9.zip"), "release 9");
}

// Both of the web's answers that it does not publish a bundle, Not Found
// and Gone, take a name that was never installed out at the web check.
TEST_F(BundleFloodTest, EitherAnswerThatABundleIsNotPublishedTakesTheNameOut)
{
    for (const char *status : {"status:404", "status:410"}) {
        SCOPED_TRACE(status);
        zmBundleListInit(&mainLog_);
        publish("update16/made1000-os.sum", "1");
        fault("update16/made1000-os.sum", status);
        ASSERT_EQ(zmBundleListAdd("made1000-os"), 1);
        write("override/updatechk", "");
        zmGetBundleUpdates(settings);
        std::string log = newLines("log/download.dbg");
        EXPECT_NE(log.find("zmCheckForBundleUpdates():    Not published and not in production: "
                           "'made1000-os' leaves the bundle list.\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(read("state/bundle.sta"), "");
    }
}

// Only the web's answer that a bundle is not published takes a name out: a
// host that cannot be reached, or that answers with an error of its own,
// keeps the names, and their bundles are fetched once the web serves again
// (a client that was never served may not ask again for half an hour).
TEST_F(BundleFloodTest, AnOutageOfTheWebKeepsTheNames)
{
    const std::string web = settings.updateHost;
    struct Case {
        const char *what, *host, *fault;
    } cases[] = {
        {"no host", "https://127.0.0.1:1", ""},
        {"unavailable", "", "status:503"},
        {"server error", "", "status:500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmBundleListInit(&mainLog_);
        std::remove(path("bundle/agent-Win32_9.zip").c_str());
        publish("update16/agent-Win32_9.sum", "1");
        fault("update16/agent-Win32_9.sum", c.fault);
        settings.updateHost = *c.host ? c.host : web;
        ASSERT_EQ(zmBundleListAdd("agent-Win32_9"), 1);
        write("override/updatechk", "");
        zmGetBundleUpdates(settings);
        std::string log = newLines("log/download.dbg");
        EXPECT_NE(log.find("zmCheckForBundleUpdates():    FAILED TO DOWNLOAD CHKSUM FILE.\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("leaves the bundle list"), std::string::npos) << log;
        EXPECT_EQ(read("state/bundle.sta"), "agent-Win32_9\n");

        settings.updateHost = web;
        fault("update16/agent-Win32_9.sum", "");
        publishBundle("update16/agent-Win32_9", std::string("release of ") + c.what);
        write("override/updatechk", "");
        zmGetBundleUpdates(settings);
        EXPECT_EQ(read("bundle/agent-Win32_9.zip"), std::string("release of ") + c.what);
        EXPECT_EQ(zmBundleListChecksum("agent-Win32_9"), crc(std::string("release of ") + c.what));
    }
}

// A name whose bundle reached production is real: it no longer counts
// against the share of the client id and the address that named it.
TEST_F(BundleFloodTest, ANameInProductionLeavesItsClientsShare)
{
    std::string why;
    for (int i = 0; i < ZM_BUNDLE_NAMES_PER_CLIENT; ++i) {
        std::string name = "ext" + std::to_string(i) + "-Win32_7";
        ASSERT_EQ(zmBundleListAddFor(name.c_str(), "CID-A", "10.0.0.1", &why), 1);
        publish("update16/" + name + ".sum", "1");
        fault("update16/" + name + ".sum", "status:503");
    }
    EXPECT_EQ(zmBundleListAddFor("ext32-Win32_7", "CID-A", "10.0.0.1", &why), -1);
    fault("update16/ext0-Win32_7.sum", "");
    publishBundle("update16/ext0-Win32_7", "extension 0");
    zmGetBundleUpdates(settings);
    EXPECT_EQ(read("bundle/ext0-Win32_7.zip"), "extension 0");
    EXPECT_EQ(zmBundleListAddFor("ext32-Win32_7", "CID-A", "10.0.0.1", &why), 1);
    EXPECT_EQ(zmBundleListAddFor("ext33-Win32_7", "CID-A", "10.0.0.1", &why), -1);
}

using DownloadThreadTest = ZmDownloadTest;

// One pass of the download thread: the web check, the support pass (while
// `support` exists) and the migration driver, each against its web base.
TEST_F(DownloadThreadTest, ThePassOfTheThread)
{
    ASSERT_EQ(zmBundleListAdd("agent-Win32_XP"), 1);
    publishBundle("update16/agent-Win32_XP", "release 1");
    publish("migrate/migrate.map", "Win32_XP agent/xp\n");
    write("override/support", "");
    zmDownloadPass(settings);
    EXPECT_EQ(requests("/update16/agent-Win32_XP.sum"), 1u);
    EXPECT_EQ(requests("/support/upload/VAR7/gateway-Win32_2003.sum"), 2u);
    EXPECT_EQ(requests("/migrate/migrate.map"), 1u);
    EXPECT_EQ(requests("/migrate/VAR7.allow"), 3u);
    // A second later nothing is due.
    zmPlatClockAdvance(1000);
    zmDownloadPass(settings);
    EXPECT_EQ(requests("/update16/agent-Win32_XP.sum"), 1u);
    EXPECT_EQ(requests("/migrate/migrate.map"), 1u);
}

// An "agent-" name that leaves the list as not published still brings its
// OS id to the migration pass of the same round, which installs the bundle
// the map names; an OS id that no map line names gets no record.
TEST_F(DownloadThreadTest, ANameThatLeavesTheListStillReachesTheMigration)
{
    write("state/bundle.sta", "agent-Win32_7\nagent-Made_1\n");
    zmBundleListLoad();
    publish("migrate/migrate.map", "Win32_7 agent/Win32_7\n");
    publishBundle("migrate/agent/Win32_7", "migration of Win32_7");
    zmDownloadPass(settings);
    EXPECT_EQ(read("state/bundle.sta"), "");
    EXPECT_EQ(read("migrate/agent/Win32_7.zip"), "migration of Win32_7");
    uint32_t checksum = 0;
    std::string at;
    EXPECT_EQ(zmMigrateAvailable("Win32_7", &checksum, &at), 1);
    EXPECT_EQ(checksum, crc("migration of Win32_7"));
    EXPECT_EQ(at, "agent\\Win32_7");
    EXPECT_NE(read("log/migrate.dbg")
                  .find("zmMigrateUpdates(): No map line for 'Made_1': it leaves the migrate list.\n"),
              std::string::npos)
        << read("log/migrate.dbg");

    // Also while OS ids that clients made up fill the migration list.
    for (int i = 0; i < 1100; ++i)
        zmMigrateAvailable(("Made_" + std::to_string(i)).c_str(), &checksum, &at);
    publish("migrate/migrate.map", "Win32_7 agent/Win32_7\nWin32_8 agent/Win32_8\n");
    publishBundle("migrate/agent/Win32_8", "migration of Win32_8");
    zmBundleListAdd("agent-Win32_8");
    zmPlatClockAdvance(ZM_WEBCHECK_INTERVAL * 1000);
    zmDownloadPass(settings);
    EXPECT_EQ(read("migrate/agent/Win32_8.zip"), "migration of Win32_8");
    EXPECT_EQ(zmMigrateAvailable("Win32_8", &checksum, &at), 1);
}

TEST_F(DownloadThreadTest, HostsFromTheRegistry)
{
    zmDownloadSettings s;
    zmDownloadSettingsReadHosts(&s);
    EXPECT_EQ(s.updateHost, ZM_UPDATE_WEB_HOST_DEFAULT);
    EXPECT_EQ(s.ftpUser, "");
    const char *key = "HKLM\\SOFTWARE\\Brightfold\\Zemra";
    zmRegSet(key, "UpdateWebHost", zmRegValueSz("updates.example.test"));
    zmRegSet(key, "SupportWebHost", zmRegValueSz(""));
    zmRegSet(key, "SupportFtpHost", zmRegValueSz("ftp.example.test:2121"));
    zmRegSet(key, "SupportFtpUser", zmRegValueSz("acct"));
    zmRegSet(key, "SupportFtpPassword", zmRegValueSz("pw:1"));
    zmDownloadSettingsReadHosts(&s);
    EXPECT_EQ(s.updateHost, "updates.example.test");
    EXPECT_EQ(s.supportHost, ZM_SUPPORT_WEB_HOST_DEFAULT);
    EXPECT_EQ(s.ftpHost, "ftp.example.test:2121");
    EXPECT_EQ(s.ftpUser, "acct");
    EXPECT_EQ(s.ftpPassword, "pw:1");
    EXPECT_EQ(zmDownloadUpdateBase(s), "https://updates.example.test/update16");
    EXPECT_EQ(zmDownloadMigrateBase(s), "https://updates.example.test/migrate");
    EXPECT_EQ(zmDownloadSupportBase(s), "https://support.kestrune.invalid/support");
}

} // namespace
