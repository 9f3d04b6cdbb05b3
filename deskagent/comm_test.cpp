#include "deskagent/comm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home_fixture.h"
#include "common/levellog.h"
#include "common/sissettings.h"
#include "common/webclient.h"
#include "deskagent/commlist.h"
#include "deskagent/deskstate.h"
#include "deskagent/deskweb.h"
#include "deskagent/products.h"
#include "tests/support/httppeer.h"
#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{

uint32_t crc(const std::string &s)
{
    return zmCrc32Update(0, s.data(), s.size());
}

class Comm : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        // Transfers time out in real time; only the pauses are faked.
        zmPlatClockOnSleep(nullptr);
        ASSERT_TRUE(ZmHttpPeer::trustCa());
        ASSERT_TRUE(web_.start({"--root", files_.sub("web")}));
        zmMutexInit(&zmMutexProductList, "productList");
        zmProductsReset();
        zmComReset();
        for (const char *d : {"log", "tmp/download", "production", "override", "state"})
            write(std::string(d) + "/.keep", "");
        openLog(&zmDbgDeskAgent, "agent.dbg");
        openLog(&zmDbgDeskComm, "communication.dbg");
        g_zmDesk.agentId = "AID 7&x";
        g_zmDesk.osId = "Win32_XP";
    }
    void TearDown() override
    {
        ws_.stop();
        web_.stop();
        zmProductsReset();
        zmDebugRecFree(&zmDbgDeskAgent);
        zmDebugRecFree(&zmDbgDeskComm);
        zmLogSetLevel(0);
        zmWebReset();
        zmSisSettingsReload();
        zmCaBundleReload();
        ZmHomeTest::TearDown();
    }
    void startWs(std::vector<std::string> replies)
    {
        std::vector<std::string> args;
        for (const std::string &r : replies) {
            args.push_back("--reply");
            args.push_back(r);
        }
        ASSERT_TRUE(ws_.start(args));
        g_zmDesk.givenUrl = ws_.url("", "https", "localhost");
        zmSetUrlBase(0);
        zmDeskUseClient();
    }
    std::string webUrl(const std::string &path) const { return web_.url(path, "https", "localhost"); }
    void publish(const std::string &rel, const std::string &content)
    {
        ASSERT_TRUE(zmTestWriteFile(files_.sub("web/" + rel), content));
    }
    zmProductRec *product(const char *id) { return zmProductListUpdate(id, id, "", ""); }
    std::vector<ZmHttpPeer::Request> posts(const std::string &command) const
    {
        std::vector<ZmHttpPeer::Request> out;
        for (ZmHttpPeer::Request &r : ws_.records({"command", "body"}))
            if (r["command"] == command)
                out.push_back(r);
        return out;
    }
    std::string comLog() const { return entries("log/communication.dbg"); }
    bool exists(const std::string &rel) const { return zmPathExists(path(rel).c_str()) != 0; }

    ZmTestPlatformRoot root_;
    ZmTempDir files_;
    ZmHttpPeer web_{"webfiles.py"};
    ZmHttpPeer ws_{"agentws.py"};
};

TEST_F(Comm, UpdateCheckFindsTheMapAndReportsOnlyChanges)
{
    const std::string package = "c1 package";
    publish("dl/c1/c1.map", "TDWL_MAP\r\nWin32_XP_SP2\t1\tother.zip\r\nWin32_XP\t" +
                                std::to_string(crc(package)) + "\tc1-xp.zip\r\n");
    startWs({"m2=string:  " + webUrl("/dl/c1/c1.map") + " "});
    zmProductRec *c1 = product("C1");
    zmUpdateCheck();
    EXPECT_STREQ(c1->linkBase, webUrl("/dl/c1").c_str());
    EXPECT_STREQ(c1->mapName, "c1.map");
    EXPECT_STREQ(c1->zipName, "c1-xp.zip");
    EXPECT_EQ(c1->downloadCrc, crc(package));
    EXPECT_EQ(c1->lastSentOutOfDate, 1);
    ASSERT_EQ(posts("m2").size(), 1u);
    EXPECT_EQ(posts("m2")[0]["body"], "p1=C1");
    ASSERT_EQ(posts("m4").size(), 1u);
    EXPECT_EQ(posts("m4")[0]["body"], "p1=AID+7%26x&p2=C1&p3=true");
    EXPECT_TRUE(exists("products/C1/override/outofdate"));
    std::vector<ZmHttpPeer::Request> maps = web_.requests("/dl/c1/c1.map");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0]["user_agent"], "");
    EXPECT_EQ(read("state/product-C1.sta"), "c1-xp.zip");

    // Later checks ask m2 no more and report only a change.
    zmUpdateCheck();
    EXPECT_EQ(posts("m2").size(), 1u);
    EXPECT_EQ(posts("m4").size(), 1u);
    EXPECT_EQ(web_.requests("/dl/c1/c1.map").size(), 2u);
    c1->productionCrc = crc(package); // as the install pass leaves it
    zmUpdateCheck();
    ASSERT_EQ(posts("m4").size(), 2u);
    EXPECT_EQ(posts("m4")[1]["body"], "p1=AID+7%26x&p2=C1&p3=false");
    EXPECT_FALSE(exists("products/C1/override/outofdate"));
    std::string log = comLog();
    EXPECT_NE(log.find("zmUpdateCheck():    Need to get download location.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("zmUpdateCheck():    Already have download location.\n"), std::string::npos);
    EXPECT_NE(log.find("zmUpdateCheck(): Waiting on product list lock.\n"), std::string::npos);
    EXPECT_NE(log.find("zmUpdateCheck():    Product is current.\n"), std::string::npos);

    // Beta mode reads the map under the beta base.
    publish("tdwl-beta/c1.map", "TDWL_MAP\nWin32_XP\t9\tc1-beta.zip\n");
    ASSERT_EQ(zmRegSet("HKLM\\" ZM_SIS_SETTINGS_KEY, "BetaBaseURL", zmRegValueSz(webUrl(""))),
              ZM_ERROR_SUCCESS);
    zmSisSettingsReload();
    write("override/usebeta", "");
    zmUpdateCheck();
    EXPECT_STREQ(c1->zipName, "c1-beta.zip");
    EXPECT_EQ(web_.requests("/tdwl-beta/c1.map").size(), 1u);
    EXPECT_NE(comLog().find("zmUpdateCheck(): USING BETA URL BASE (" + webUrl("") + "/tdwl-beta).\n"),
              std::string::npos);
}

TEST_F(Comm, UpdateCheckFailuresLeaveTheProductAlone)
{
    publish("dl/bad.map", "NOT_A_MAP\nWin32_XP\t1\tx.zip\n");
    publish("dl/other.map", "TDWL_MAP\nWin32_2003\t1\tx.zip\n");
    publish("dl/four.map", "TDWL_MAP\nWin32_XP\t1\tx.zip\textra\n");
    struct Case {
        const char *map, *line;
    } cases[] = {
        {"bad.map", "Map file is INVALID!"},
        {"other.map", "OSID NOT FOUND IN MAP!"},
        {"four.map", "Map file entry is INVALID!"},
        {"gone.map", "Map file download FAILED!"},
    };
    std::vector<std::string> replies;
    for (const Case &c : cases)
        replies.push_back("m2=string:" + webUrl(std::string("/dl/") + c.map));
    replies.push_back("m2=string:nolink");
    startWs(replies);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        zmProductsReset();
        zmProductRec *rec = product("C3");
        zmUpdateCheck();
        EXPECT_STREQ(rec->zipName, "");
        EXPECT_EQ(rec->lastSentOutOfDate, -1);
        EXPECT_NE(comLog().find(std::string("zmUpdateCheck():    ") + c.line + "\n"), std::string::npos);
    }
    zmProductsReset();
    zmProductRec *rec = product("C3");
    zmUpdateCheck();
    EXPECT_STREQ(rec->linkBase, "");
    EXPECT_TRUE(posts("m4").empty());
}

TEST_F(Comm, ALinkOrAPackageNameLongerThanItsFieldIsRefusedWhole)
{
    // A link of 257 characters, cut to 255, would name the map ".../c1.m".
    std::string link = webUrl("/dl/");
    link += std::string(257 - link.size() - 7, 'd') + "/c1.map";
    ASSERT_EQ(link.size(), 257u);
    // A package name of 110 characters does not fit the record's 99.
    publish("dl/long.map", "TDWL_MAP\nWin32_XP\t7\tc1-" + std::string(106, 'x') + ".zip\n");
    startWs({"m2=string:" + link, "m2=string:" + webUrl("/dl/long.map")});
    zmProductRec *rec = product("C1");
    zmUpdateCheck();
    EXPECT_NE(comLog().find("zmUpdateCheck():    Link is INVALID!\n"), std::string::npos) << comLog();
    EXPECT_STREQ(rec->linkBase, "");
    EXPECT_EQ(web_.count(), 0u);

    zmUpdateCheck();
    EXPECT_NE(comLog().find("zmUpdateCheck():    Map file entry is INVALID!\n"), std::string::npos)
        << comLog();
    EXPECT_STREQ(rec->zipName, "");
    EXPECT_EQ(rec->downloadCrc, 0xFFFFFFFFu);
    EXPECT_EQ(rec->lastSentOutOfDate, -1);
    EXPECT_TRUE(posts("m4").empty());
    char err[256];
    ASSERT_EQ(zmUpdateAllowedParser("<ArrayOfNV><NV><N>C1</N><V>1</V></NV></ArrayOfNV>", err), 1);
    EXPECT_FALSE(exists("tmp/download/list.txt"));
}

TEST_F(Comm, AllowedListWritesTheDownloadList)
{
    startWs({});
    auto known = [this](const char *id, uint32_t download, uint32_t production) {
        zmProductRec *rec = product(id);
        std::snprintf(rec->zipName, sizeof rec->zipName, "%s.zip", id);
        std::snprintf(rec->linkBase, sizeof rec->linkBase, "https://dl.test/%s", id);
        rec->downloadCrc = download;
        rec->productionCrc = production;
        return rec;
    };
    known("C1", 11, 10);
    known("C3", 33, 0xFFFFFFFFu); // nothing in production: listed whatever m5 says
    known("C6", 66, 66);          // current: m4 false
    known("A1", 2, 1);
    std::string nv =
        "<ArrayOfNV><NV><N>C1</N><V>1</V></NV><NV><N>C6</N><V>1</V></NV><NV><N>A1</N><V>0</V></NV>"
        "<NV><N>XX</N><V>1</V></NV></ArrayOfNV>";
    char err[256];
    ASSERT_EQ(zmUpdateAllowedParser(nv.c_str(), err), 1);
    EXPECT_EQ(read("tmp/download/list.txt"),
              "C1.zip\t11\thttps://dl.test/C1\nC3.zip\t33\thttps://dl.test/C3\n");
    ASSERT_EQ(posts("m4").size(), 1u);
    EXPECT_EQ(posts("m4")[0]["body"], "p1=AID+7%26x&p2=C6&p3=false");
    EXPECT_NE(comLog().find("zmUpdateAllowedParser(): ProductID = 'XX', Allowed = '1'.\n"),
              std::string::npos);

    // A reply without the list changes nothing; an empty NV ends the scan.
    EXPECT_EQ(zmUpdateAllowedParser("<string>busy</string>", err), 0);
    EXPECT_EQ(read("tmp/download/list.txt"),
              "C1.zip\t11\thttps://dl.test/C1\nC3.zip\t33\thttps://dl.test/C3\n");
    ASSERT_EQ(zmUpdateAllowedParser("<ArrayOfNV><NV></NV><NV><N>C1</N><V>1</V></NV></ArrayOfNV>", err), 1);
    EXPECT_EQ(read("tmp/download/list.txt"), "C3.zip\t33\thttps://dl.test/C3\n");

    // Nothing due: the file goes.
    zmProductFind("C3")->productionCrc = 33;
    ASSERT_EQ(zmUpdateAllowedParser("<ArrayOfNV></ArrayOfNV>", err), 1);
    EXPECT_FALSE(exists("tmp/download/list.txt"));
}

TEST_F(Comm, ListLeavesOutWholeLinesPastItsLimit)
{
    startWs({});
    for (int i = 0; i < 40; i++) {
        std::string id = "P" + std::to_string(i);
        zmProductRec *rec = product(id.c_str());
        std::snprintf(rec->zipName, sizeof rec->zipName, "%s.zip", id.c_str());
        std::snprintf(rec->linkBase, sizeof rec->linkBase, "https://dl.test/%s",
                      std::string(230, 'x').c_str());
        rec->downloadCrc = 7;
    }
    char err[256];
    ASSERT_EQ(zmUpdateAllowedParser("<ArrayOfNV></ArrayOfNV>", err), 1);
    std::string list = read("tmp/download/list.txt");
    EXPECT_LE(list.size(), 9999u);
    EXPECT_GT(list.size(), 9999u - 260);
    ASSERT_EQ(list.back(), '\n');
    std::vector<zmDownloadItem> items = zmDownloadListParse(list.c_str());
    EXPECT_EQ(items.size(), static_cast<size_t>(std::count(list.begin(), list.end(), '\n')));
    EXPECT_LT(items.size(), 40u);
    EXPECT_NE(comLog().find("zmUpdateAllowedParser(): Product 'P39' does not fit into the download list now"),
              std::string::npos);
}

TEST_F(Comm, UpdateRmrForcesTheFetchAndListsC1)
{
    startWs({"m5=page:<ArrayOfNV><NV><N>C1</N><V>0</V></NV></ArrayOfNV>"});
    zmProductRec *c1 = product("C1");
    std::snprintf(c1->zipName, sizeof c1->zipName, "c1.zip");
    std::snprintf(c1->linkBase, sizeof c1->linkBase, "https://dl.test/c1");
    c1->downloadCrc = 5;
    c1->productionCrc = 4;
    zmComPass(); // the first pass runs everything
    EXPECT_EQ(posts("m5").size(), 1u);
    EXPECT_FALSE(exists("tmp/download/list.txt"));
    write("override/updatermr", "");
    zmComPass();
    ASSERT_EQ(posts("m5").size(), 2u);
    EXPECT_EQ(posts("m5")[1]["body"], "p1=AID+7%26x");
    EXPECT_EQ(read("tmp/download/list.txt"), "c1.zip\t5\thttps://dl.test/c1\n");
    EXPECT_FALSE(exists("override/updatermr"));
    EXPECT_NE(comLog().find("comThread(): Found update RMR override.\n"), std::string::npos);
    zmComPass();
    EXPECT_EQ(posts("m5").size(), 2u);
    // The one-shot overrides run their step once more.
    write("override/updateallowedchk", "");
    zmComPass();
    EXPECT_EQ(posts("m5").size(), 3u);
    EXPECT_FALSE(exists("override/updateallowedchk"));
}

TEST_F(Comm, IntervalsCountTimePassedWhateverTheWallClockDoes)
{
    startWs({});
    auto passes = [](int n) {
        for (int i = 0; i < n; i++) {
            zmComPass();
            zmPlatClockAdvance(1000);
        }
    };
    auto checks = [this] {
        std::string log = comLog();
        size_t n = 0;
        for (size_t at = log.find("zmUpdateCheck(): Finish.\n"); at != std::string::npos;
             at = log.find("zmUpdateCheck(): Finish.\n", at + 1))
            n++;
        return n;
    };
    passes(900);
    EXPECT_EQ(checks(), 3u);
    EXPECT_EQ(posts("m5").size(), 3u);
    // An hour back (a clock put right): the 300-s steps go on.
    zmPlatClockSetWall(zmPlatNow() - 3600);
    passes(1800);
    EXPECT_EQ(checks(), 9u);
    EXPECT_EQ(posts("m5").size(), 9u);
}

TEST_F(Comm, ListWaitsForTheUpdatersLockWithoutHoldingTheProductList)
{
    startWs({});
    zmProductRec *c3 = product("C3");
    std::snprintf(c3->zipName, sizeof c3->zipName, "c3.zip");
    std::snprintf(c3->linkBase, sizeof c3->linkBase, "https://dl.test/c3");
    c3->downloadCrc = 3;
    std::string ready = path("holder.ready"), done = path("holder.done");
    std::string code = "import fcntl,sys,time\n"
                       "f=open(sys.argv[1],'a+')\n"
                       "fcntl.lockf(f,fcntl.LOCK_EX,1,0)\n"
                       "open(sys.argv[2],'w').close()\n"
                       "while not __import__('os').path.exists(sys.argv[3]): time.sleep(0.02)\n";
    int pid = zmTestSpawn({"/usr/bin/python3", "-c", code, path("tmp/zipdownload.lock"), ready, done},
                          path("holder.err"));
    ASSERT_GT(pid, 0);
    while (!exists("holder.ready"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::atomic<int> finished{0};
    std::thread parser([&] {
        char err[256];
        zmUpdateAllowedParser("<ArrayOfNV></ArrayOfNV>", err);
        finished = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(finished.load(), 0);
    EXPECT_FALSE(exists("tmp/download/list.txt"));
    // The main loop's walks go on meanwhile.
    EXPECT_EQ(zmProductFind("C3"), c3);
    zmTestWriteFile(done, "");
    parser.join();
    zmTestStop(&pid);
    EXPECT_EQ(read("tmp/download/list.txt"), "c3.zip\t3\thttps://dl.test/c3\n");
}

// Whether another thread could take the mutex now.
bool isFree(zmMutex *mutex)
{
    if (!mutex->handle.try_lock())
        return false;
    mutex->handle.unlock();
    return true;
}

TEST_F(Comm, NoProductLockIsHeldAcrossAWebCall)
{
    // Each answer waits until the test lets it go: meanwhile the main loop's
    // product check must get the list and the product.
    publish("dl/c6.map", "TDWL_MAP\nWin32_XP\t6\tc6.zip\n");
    publish("dl/c6.map.fault", "hold:" + path("go.map"));
    startWs({"m2=string:" + webUrl("/dl/c6.map"), "m4=hold:" + path("go.m4"), "m4=hold:" + path("go.m4b"),
             "m6=hold:" + path("go.m6")});
    zmProductRec *c6 = product("C6");
    auto during = [&](const std::function<bool()> &sent, const std::string &go) {
        for (int i = 0; i < 3000 && !sent(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(sent());
        EXPECT_TRUE(isFree(&c6->mutex)) << go;
        EXPECT_TRUE(isFree(&zmMutexProductList)) << go;
        write(go, "");
    };

    std::thread check(zmUpdateCheck);
    during([&] { return web_.count("/dl/c6.map") == 1; }, "go.map");
    during([&] { return posts("m4").size() == 1; }, "go.m4");
    check.join();
    EXPECT_STREQ(c6->zipName, "c6.zip");
    EXPECT_EQ(c6->lastSentOutOfDate, 1);

    c6->productionCrc = 6; // up to date: the allowed list reports it
    std::thread allowed([] {
        char err[256];
        zmUpdateAllowedParser("<ArrayOfNV><NV><N>C6</N><V>1</V></NV></ArrayOfNV>", err);
    });
    during([&] { return posts("m4").size() == 2; }, "go.m4b");
    allowed.join();

    g_zmProductVersionSend = 1;
    std::thread versions(zmSendProductVersion);
    during([&] { return posts("m6").size() == 1; }, "go.m6");
    versions.join();
    EXPECT_EQ(c6->versionSend, 0);
    EXPECT_EQ(g_zmProductVersionSend.load(), 0);
}

TEST_F(Comm, VersionsAreReportedOnceAndRetriedUntilTheySucceed)
{
    // Each post tries twice.
    startWs({"m6=page:<ok/>", "m6=500:down", "m6=500:down", "m6=page:<ok/>"});
    zmProductRec *a1 = product("A1");
    std::snprintf(a1->version, sizeof a1->version, "2.0.0021");
    zmProductRec *c1 = product("C1");
    c1->versionSend = 0;
    g_zmProductVersionSend = 1;
    zmLogSetLevel(5);
    zmSendProductVersion();
    ASSERT_EQ(posts("m6").size(), 1u);
    EXPECT_EQ(posts("m6")[0]["body"], "p1=AID+7%26x&p2=A1&p3=2.0.0021");
    EXPECT_EQ(a1->versionSend, 0);
    EXPECT_EQ(g_zmProductVersionSend.load(), 0);
    zmSendProductVersion();
    EXPECT_EQ(posts("m6").size(), 1u);

    // A changed version file sets the flags; a failure keeps them for the next pass.
    std::snprintf(c1->version, sizeof c1->version, "3.1");
    c1->versionSend = 1;
    g_zmProductVersionSend = 1;
    zmSendProductVersion();
    EXPECT_EQ(c1->versionSend, 1);
    EXPECT_EQ(g_zmProductVersionSend.load(), 1);
    zmSendProductVersion();
    ASSERT_EQ(posts("m6").size(), 4u);
    EXPECT_EQ(posts("m6")[3]["body"], "p1=AID+7%26x&p2=C1&p3=3.1");
    EXPECT_EQ(c1->versionSend, 0);
    std::string log = comLog();
    EXPECT_NE(log.find("zmSendProductVersion():    SEND FAILED (500, "), std::string::npos) << log;
    EXPECT_NE(log.find("zmSendProductVersion():    Page: '<ok/>'\n"), std::string::npos);
    EXPECT_NE(log.find("zmSendProductVersion():    Version send not required now.\n"), std::string::npos);
}

} // namespace
