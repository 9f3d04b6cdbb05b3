// Add-ons on the fake clock against the command web-service peer: packages
// unpacked, kept and removed, the list scanned, and setInstalledAddons sent
// on change, once a day, 30 s after a failure and after a clock step back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/cabundle.h"
#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/webclient.h"
#include "common/zipwrite.h"
#include "platform/linux/zip_fixture.h"
#include "robot/addon.h"
#include "robot/robotstate.h"
#include "tests/support/httppeer.h"
#include "tests/support/withoutlib.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"
#include "zm/platform/zip.h"

class Addons : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        for (const char *d : {"addon", "log", "production"})
            zmDirMakePath(path(kHome + d).c_str());
        zmHomeSet(path(kHome).c_str());
        g_zmRobot.robotId = "r<&>1";
        zmWebReset();
        ASSERT_TRUE(peer_.start({"--robot", "r<&>1=s"}));
        zmGetWebServiceUrl(peer_.url("/remotews3/tdwl_ws.asmx").c_str());
        zmAddonInit();
    }
    void TearDown() override
    {
        zmAddonReset();
        zmWebReset();
        g_zmRobot.robotId.clear();
        ZmHomeTest::TearDown();
    }
    // addon/<name>.zip holding the given files.
    void package(const std::string &name, const std::map<std::string, std::string> &files)
    {
        std::string stage = path("stage-" + name);
        std::vector<std::string> items;
        for (const auto &[rel, text] : files) {
            ASSERT_TRUE(zmTestWriteFile(stage + "/" + rel, text));
            items.push_back(rel);
        }
        std::string err;
        ASSERT_TRUE(zmZipCreate(stage, home("addon/" + name + ".zip"), items, &err)) << err;
        std::filesystem::remove_all(stage);
    }
    std::string home(const std::string &rel) const { return path(kHome + rel); }
    // The add-on lists the peer received, in order.
    std::vector<std::string> sent() const
    {
        std::vector<std::string> out;
        for (auto &r : peer_.records({"call", "addons", "robotId"}))
            if (r["call"] == "setInstalledAddons") {
                EXPECT_EQ(r["robotId"], "r<&>1");
                out.push_back(r["addons"]);
            }
        return out;
    }
    const std::string kHome = "sister/products/C1/";
    ZmHttpPeer peer_{"cmdws.py"};
};

TEST_F(Addons, PackagesFoldersAndTheListSent)
{
    package("tools", {{"addon.xml", "<addon><id>R&D 100%</id></addon>"}, {"run.vbs", "one"}});
    std::string zipped = zmTestReadFile(home("addon/tools.zip"));
    zmAddonPass();
    EXPECT_EQ(zmTestReadFile(home("addon/tools/run.vbs")), "one");
    EXPECT_EQ(zmTestReadFile(home("production/addon/tools.zip")), zipped) << "the package is kept";
    EXPECT_FALSE(zmPathExists(home("addon/tools.zip").c_str()));
    EXPECT_EQ(sent(), (std::vector<std::string>{"R&D 100%"})) << "the id escaped in the envelope";

    // The same name again overwrites; a second folder with the same id is the same add-on.
    package("tools", {{"run.vbs", "two"}});
    package("tools2", {{"addon.xml", "<id>R&D 100%</id>"}});
    zmAddonPass();
    EXPECT_EQ(zmTestReadFile(home("addon/tools/run.vbs")), "two");
    EXPECT_TRUE(zmPathExists(home("addon/tools/addon.xml").c_str())) << "the folder is not emptied first";
    std::string folder;
    ASSERT_TRUE(zmAddonDir("R&D 100%", &folder));
    EXPECT_EQ(folder, "tools");
    EXPECT_EQ(sent().size(), 1u) << "nothing changed";

    // A folder gone: the other one with the id serves; both gone: sent again.
    std::filesystem::remove_all(home("addon/tools"));
    zmAddonPass();
    ASSERT_TRUE(zmAddonDir("R&D 100%", &folder));
    EXPECT_EQ(folder, "tools2");
    std::filesystem::remove_all(home("addon/tools2"));
    zmAddonPass();
    EXPECT_FALSE(zmAddonDir("R&D 100%", &folder));
    EXPECT_EQ(sent(), (std::vector<std::string>{"R&D 100%", ""}));
    package("more", {{"addon.xml", "<id>plain-2</id>"}});
    zmAddonPass();
    EXPECT_EQ(sent().back(), "plain-2") << "an id with nothing to escape";
    // An id written escaped in its addon.xml is its value, sent and looked up as such.
    package("amp", {{"addon.xml", "<id>A&amp;B</id>"}});
    zmAddonPass();
    EXPECT_EQ(sent().back(), "plain-2\nA&B");
    EXPECT_TRUE(zmAddonDir("A&B", &folder));

    // A package that is no ZIP is kept in production and never retried.
    ASSERT_TRUE(zmTestWriteFile(home("addon/bad.zip"), "not a zip"));
    zmAddonPass();
    EXPECT_FALSE(zmPathExists(home("addon/bad.zip").c_str()));
    EXPECT_EQ(zmTestReadFile(home("production/addon/bad.zip")), "not a zip");
    EXPECT_NE(entries(kHome + "log/addon.dbg").find("zmAddonInstall(): Unzipping bad.zip failed."),
              std::string::npos);
}

TEST_F(Addons, AnAddonPutBackIsReportedAgain)
{
    package("tools", {{"addon.xml", "<id>tools-1</id>"}});
    zmAddonPass();
    std::filesystem::rename(home("addon/tools"), path("aside"));
    zmAddonPass();
    std::filesystem::rename(path("aside"), home("addon/tools"));
    zmAddonPass();
    EXPECT_EQ(sent(), (std::vector<std::string>{"tools-1", "", "tools-1"}));
    std::string folder;
    EXPECT_TRUE(zmAddonDir("tools-1", &folder));
}

// A worker looks its add-on up while the list goes to a service that takes
// its time: the lookup does not wait for the service.
TEST_F(Addons, AWorkerFindsItsAddonWhileTheListIsSent)
{
    peer_.stop();
    ZmHttpPeer slow("cmdws.py");
    ASSERT_TRUE(slow.start({"--robot", "r<&>1=s", "--service", "ok", "--service", "stall:60"}));
    zmGetWebServiceUrl(slow.url("/remotews3/tdwl_ws.asmx").c_str());
    package("tools", {{"addon.xml", "<id>tools-1</id>"}});
    zmAddonPass();
    package("more", {{"addon.xml", "<id>tools-2</id>"}});
    std::atomic<bool> passed{false}, looked{false};
    std::thread pass([&] {
        zmAddonPass();
        passed = true;
    });
    auto sends = [&] {
        size_t n = 0;
        for (auto &r : slow.records({"call"}))
            n += r["call"] == "setInstalledAddons";
        return n;
    };
    for (int i = 0; i < 1000 && sends() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sends(), 2u);
    std::string folder;
    std::thread worker([&] {
        zmAddonDir("tools-1", &folder);
        looked = true;
    });
    for (int i = 0; i < 500 && !looked; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(looked.load()) << "the lookup waited for the service";
    EXPECT_FALSE(passed.load());
    slow.stop(); // the send fails at once
    worker.join();
    pass.join();
    EXPECT_EQ(folder, "tools");
}

// An id longer than its field, measured as its value, names no add-on: two
// ids that share their first 255 characters would become one record, and
// the service would be told an id neither carries.
TEST_F(Addons, AnIdLongerThanItsFieldIsSkipped)
{
    const std::string start(250, 'i'), fits = start + "&amp;1234";
    package("long1", {{"addon.xml", "<id>" + start + "12345-one</id>"}});
    package("long2", {{"addon.xml", "<id>" + start + "12345-twoo</id>"}});
    package("fits", {{"addon.xml", "<id>" + fits + "</id>"}});
    zmAddonPass();
    EXPECT_EQ(sent(), (std::vector<std::string>{start + "&1234"})) << "255 characters after unescaping";
    std::string folder;
    EXPECT_FALSE(zmAddonDir((start + "12345").c_str(), &folder));
    std::string log = entries(kHome + "log/addon.dbg");
    for (const char *name : {"long1", "long2"})
        EXPECT_NE(log.find("zmAddOnCheck(): '" + std::string(name) +
                           "' has an id of more than 255 characters in its addon.xml.\n"),
                  std::string::npos)
            << log;
}

TEST_F(Addons, APackageLargerThanTheCapIsSetAsideUnpacked)
{
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "MaxUnpackBytes", zmRegValueDword(300)),
              ZM_ERROR_SUCCESS);
    zmCaBundleReload();
    package("big", {{"addon.xml", "<id>big</id>"}, {"data.bin", std::string(400, 'd')}});
    zmAddonPass();
    EXPECT_FALSE(zmPathExists(home("addon/big/data.bin").c_str()));
    EXPECT_FALSE(zmPathExists(home("addon/big.zip").c_str())) << "not tried again";
    EXPECT_TRUE(zmPathExists(home("production/addon/big.zip").c_str()));
    std::string log = entries(kHome + "log/addon.dbg");
    EXPECT_NE(log.find("zmAddonInstall(): Unzipping big.zip failed. refused: "), std::string::npos) << log;
    EXPECT_NE(log.find("more than the cap of 300 bytes"), std::string::npos) << log;
}

// Without the ZIP library nothing lies in the package: it stays in the
// add-on folder, not set aside in production, with one line however many
// passes meet it; the first pass with the library unpacks it.
TEST_F(Addons, APackageMetWithoutTheZipLibraryWaitsAndIsUnpackedOnceItLoads)
{
    package("later", {{"addon.xml", "<id>later</id>"}, {"run.vbs", "run"}});
    {
        ZmTestHiddenLib noZip(zmZipLibHide);
        zmAddonPass();
        zmAddonPass();
    }
    EXPECT_TRUE(zmPathExists(home("addon/later.zip").c_str()));
    EXPECT_FALSE(zmPathExists(home("production/addon/later.zip").c_str()));
    EXPECT_FALSE(zmPathExists(home("addon/later/run.vbs").c_str()));
    std::string log = entries(kHome + "log/addon.dbg");
    const std::string waits = "zmAddonInstall(): later.zip not unzipped now: libzip ";
    EXPECT_NE(log.find(waits), std::string::npos) << log;
    EXPECT_EQ(log.find(waits), log.rfind(waits)) << log;

    zmAddonPass();
    EXPECT_EQ(zmTestReadFile(home("addon/later/run.vbs")), "run");
    EXPECT_TRUE(zmPathExists(home("production/addon/later.zip").c_str()));
    EXPECT_FALSE(zmPathExists(home("addon/later.zip").c_str()));
    EXPECT_EQ(sent().back(), "later");
}

TEST_F(Addons, SendsOnceADayAfterAFailureAndAfterAStepBack)
{
    // The peer answers the second send's two tries with 500.
    peer_.stop();
    ZmHttpPeer failing("cmdws.py");
    ASSERT_TRUE(failing.start({"--robot", "r<&>1=s", "--service", "ok", "--service", "500", "--service",
                               "500", "--service", "ok"}));
    zmGetWebServiceUrl(failing.url("/remotews3/tdwl_ws.asmx").c_str());
    auto sends = [&] {
        size_t n = 0;
        for (auto &r : failing.records({"call"}))
            n += r["call"] == "setInstalledAddons";
        return n;
    };
    zmAddonPass();
    ASSERT_EQ(sends(), 1u) << "the first pass always sends";
    zmPlatClockAdvance(86399 * 1000LL);
    zmAddonPass();
    EXPECT_EQ(sends(), 1u);
    zmPlatClockAdvance(1000);
    zmAddonPass();
    EXPECT_EQ(sends(), 3u) << "a day later: two tries, both refused";
    zmPlatClockAdvance(29 * 1000);
    zmAddonPass();
    EXPECT_EQ(sends(), 3u);
    zmPlatClockAdvance(1000);
    zmAddonPass();
    EXPECT_EQ(sends(), 4u) << "30 s after the failure";
    zmPlatClockAdvance(1000);
    zmAddonPass();
    EXPECT_EQ(sends(), 4u) << "sent: the next is a day away";
    zmPlatClockSetWall(zmPlatNow() - 3600);
    zmAddonPass();
    EXPECT_EQ(sends(), 5u) << "the clock went back";
    EXPECT_NE(entries(kHome + "log/addon.dbg").find("addonThread(): zmAddOnSendList() failed.\n"),
              std::string::npos);
}
