// The package download of the remote-control view against the web servers'
// stand-in: what it says when a package does not come, the events that move
// the bar, and the window's event loop running while it waits.
#include "managers/agentmanager/rcdownload.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/zipwrite.h"
#include "managers/lib/managerform_fixture.h"
#include "tests/support/httppeer.h"
#include "tests/support/testenv.h"
#include "zm/platform/net.h"

namespace
{

// Bytes that do not pack smaller.
std::string noise(size_t n)
{
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

class ZmDownloadTest : public ::testing::Test
{
protected:
    ZmDownloadTest() : web("webfiles.py") {}
    void SetUp() override
    {
        zmManagerTestApp();
        ASSERT_TRUE(web.start({"--root", served.path()}));
        ASSERT_TRUE(ZmHttpPeer::trustCa());
        zmNetSetResolver(ZmHttpPeer::testNames);
        ASSERT_TRUE(zmTestWriteFile(packed.sub("content.txt"), std::string(30000, 'z')));
        std::string err;
        ASSERT_TRUE(zmZipCreate(packed.path(), served.sub("a.zip"), {"content.txt"}, &err)) << err;
        archive = zmTestReadFile(served.sub("a.zip"));
    }
    void TearDown() override
    {
        zmNetSetResolver(nullptr);
        zmCaBundleReload();
    }
    // The download of url into the target, with the events it raised.
    std::string fetch(const std::string &url, int stallSeconds = ZM_DOWNLOAD_STALL_SECONDS)
    {
        starts.clear();
        counts.clear();
        finished = 0;
        ZmDownloadEvents events;
        events.responseStart = [this](long long total) { starts.push_back(total); };
        events.dataAvailable = [this](long long count) { counts.push_back(count); };
        events.responseFinished = [this] { finished++; };
        return zmDownloadFile(url, target(), events, stallSeconds);
    }
    std::string target() const { return dir.sub("a.zip"); }
    void fault(const std::string &text) { zmTestWriteFile(served.sub("a.zip.fault"), text); }

    ZmTestPlatformRoot root;
    ZmTempDir served, packed, dir;
    ZmHttpPeer web;
    std::string archive;
    std::vector<long long> starts, counts;
    int finished = 0;
};

// Each way a package can fail to come, with the text the view shows after
// "FAILED to download ...", and the file gone.
TEST_F(ZmDownloadTest, WhyAPackageDidNotCome)
{
    const std::string https = web.url("/a.zip", "https");
    struct Case {
        std::string what, fault, url, why;
    } cases[] = {
        {"not found", "404", https, "the server answered with status 404"},
        {"a server error", "status:503", https, "the server answered with status 503"},
        {"a body cut short", "truncate", https, "Transferred a partial file"},
        {"a redirect loop", "redirect:" + https, https, "Number of redirects hit maximum amount"},
        {"a redirect to another scheme", "redirect:file:///etc/passwd", https, "Unsupported protocol"},
        {"a redirect down to http", "redirect:" + web.url("/a.zip"), https, "Unsupported protocol"},
        {"an unknown name", "", web.url("/a.zip", "https", "nowhere.test"), "Couldn't resolve host name"},
        {"a refused connection", "", "https://127.0.0.1:1/a.zip", "Couldn't connect to server"},
        {"a foreign certificate", "", web.url("/a.zip", "https_foreign"),
         "SSL peer certificate or SSH remote key was not OK"},
        {"a server for another name", "", web.url("/a.zip", "https_wronghost"),
         "SSL peer certificate or SSH remote key was not OK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fault(c.fault);
        EXPECT_EQ(fetch(c.url), c.why);
        EXPECT_FALSE(std::filesystem::exists(target()));
    }

    fault("");
    zmTestWriteFile(served.sub("a.zip"), "<html>sorry</html>");
    EXPECT_EQ(fetch(https), "the download is no ZIP archive (Not a zip archive)");
    EXPECT_FALSE(std::filesystem::exists(target()));
}

// The answer's length starts the bar, each block moves it, and the end is
// told once; a redirect within https is followed and raises nothing itself.
TEST_F(ZmDownloadTest, EventsOfAWholePackage)
{
    const long long size = static_cast<long long>(archive.size());
    struct Case {
        std::string what, fault;
        long long total;
    } cases[] = {
        {"with a length", "", size},
        {"without a length", "nolength", -1},
        {"in pieces", "trickle:1", size},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fault(c.fault);
        EXPECT_EQ(fetch(web.url("/a.zip", "https")), "");
        EXPECT_EQ(zmTestReadFile(target()), archive);
        EXPECT_EQ(starts, std::vector<long long>{c.total});
        ASSERT_FALSE(counts.empty());
        EXPECT_EQ(counts.back(), size);
        EXPECT_EQ(finished, 1);
    }

    ASSERT_TRUE(zmTestWriteFile(served.sub("moved.zip"), "x"));
    zmTestWriteFile(served.sub("moved.zip.fault"), "redirect:" + web.url("/a.zip", "https"));
    EXPECT_EQ(fetch(web.url("/moved.zip", "https")), "");
    EXPECT_EQ(zmTestReadFile(target()), archive);
    EXPECT_EQ(starts, std::vector<long long>{size});
}

// A package that keeps coming above 1 KiB a second is taken however much
// longer than the stall time it runs; one that trickles below that rate
// fails once the stall time has passed, as any failed download.
TEST_F(ZmDownloadTest, ATrickleEndsAfterTheStallTimeASteadyPackageNever)
{
    ASSERT_TRUE(zmTestWriteFile(packed.sub("noise.bin"), noise(40000)));
    std::string err;
    ASSERT_TRUE(zmZipCreate(packed.path(), served.sub("large.zip"), {"noise.bin"}, &err)) << err;
    const std::string large = zmTestReadFile(served.sub("large.zip"));
    struct Case {
        const char *what;
        const std::string &package;
        const char *fault; // it comes in 20 pieces this far apart
        std::string why;
    } cases[] = {
        {"40 KB at 20 KB/s, twice the stall time", large, "trickle:100", ""},
        {"a small one at 30 B/s", archive, "trickle:300", "Timeout was reached"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(zmTestWriteFile(served.sub("a.zip"), c.package));
        fault(c.fault);
        EXPECT_EQ(fetch(web.url("/a.zip", "https"), 1), c.why);
        EXPECT_EQ(std::filesystem::exists(target()), c.why.empty());
        if (c.why.empty()) {
            EXPECT_TRUE(zmTestReadFile(target()) == c.package);
        }
    }
}

// The server's name is looked up by the layer's resolver, as for every
// other transfer of the programs.
TEST_F(ZmDownloadTest, TheNameGoesThroughTheLayersResolver)
{
    EXPECT_EQ(fetch(web.url("/a.zip", "https", "web.test")), "");
    EXPECT_EQ(zmTestReadFile(target()), archive);
}

// The window's events are handled while the server keeps it waiting.
TEST_F(ZmDownloadTest, TheEventLoopRunsWhileThePackageComes)
{
    fault("stall:300");
    bool downloading = false, ranDuring = false;
    QTimer::singleShot(0, [&] { ranDuring = downloading; });
    downloading = true;
    EXPECT_EQ(fetch(web.url("/a.zip", "https")), "");
    downloading = false;
    EXPECT_TRUE(ranDuring);
}

} // namespace
