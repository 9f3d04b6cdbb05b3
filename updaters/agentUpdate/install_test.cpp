#include "updaters/agentUpdate/install.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home_fixture.h"
#include "common/log.h"
#include "common/refused.h"
#include "common/svcctl.h"
#include "common/svcctl_fixture.h"
#include "platform/linux/zip_fixture.h"
#include "tests/support/testenv.h"
#include "tests/support/withoutlib.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/registry.h"
#include "zm/platform/zip.h"

namespace
{

// The agent home is <tmp>/agent, so the gateway's package unpacks into
// <tmp>/gateway. The services are test services of the platform's manager
// under the real names; each sleep also passes a twentieth of its time for
// real, so that they get on while the waits are counted.
class AgInstallTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockOnSleep([this](int64_t ms) {
            sleeps.push_back(ms);
            usleep(static_cast<useconds_t>(ms * 50));
        });
        zmDirMakePath(path("agent/tmp/install").c_str());
        zmDirMakePath(path("gateway").c_str());
        zmHomeSet(path("agent").c_str());
        zmLogSetStyle(ZM_LOG_FORCE_LF); // as the updaters write
        openLog(&log_, "update.dbg");
        zmServiceManagerReset();
        for (const char *name : {"Kestrune Agent", "Kestrune Gateway", "Kestrune Gateway Updater"}) {
            ZmScHandle svc = services_.create(name);
            ASSERT_TRUE(ZmTestServices::bringTo(svc, name, "Running")) << name;
        }
    }
    void TearDown() override
    {
        services_.endAll();
        zmServiceCloseControlManager();
        zmDebugRecFree(&log_);
        ZmHomeTest::TearDown();
    }
    std::string log() const { return entries("agent/log/update.dbg"); }

    ZmTestPlatformRoot root_;
    ZmTestServices services_;
    zmDebugRec *log_ = nullptr;
};

struct PackageCase {
    const char *name;
    const zmAgPackage *package;
    std::vector<ZmZipItem> items; // empty: no zip at all
    const char *unpacked;         // a file expected afterwards, "" none
    bool installed;
};

TEST_F(AgInstallTest, PackagesStopUnpackAndStartTheirServices)
{
    const PackageCase cases[] = {
        {"agent",
         &zmAgPackageAgent,
         {{"marker.txt", "new agent"}, {"tmp/ksagupdater.upd", "new updater", 0100755}},
         "agent/tmp/ksagupdater.upd",
         true},
        {"gateway", &zmAgPackageGateway, {{"ksgateway", "new gateway", 0100755}}, "gateway/ksgateway", true},
        {"no zip", &zmAgPackageAgent, {}, "", false},
        {"entry leaving the home",
         &zmAgPackageAgent,
         {{"ok.txt", "x"}, {"../outside.txt", "evil"}},
         "",
         false},
    };
    for (const PackageCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kind = c.package->kind;
        const std::string package = path("agent/tmp/install/" + kind + "-OS.zip");
        if (c.items.empty())
            ASSERT_TRUE(write("agent/tmp/install/" + kind + "-OS.zip", "PK\x03\x04 not really a zip"));
        else
            zmTestMakeZip(package, c.items);
        std::vector<uint32_t> before;
        for (const char *svc : c.package->services)
            if (svc)
                before.push_back(zmServiceProcessId(svc));

        EXPECT_EQ(zmAgInstallPackage(*c.package, "OS", &log_), 1);

        EXPECT_FALSE(zmPathExists(package.c_str()));
        EXPECT_EQ(zmPathExists(path("agent/production/" + kind + "-OS.zip").c_str()) == 1, c.installed)
            << log();
        if (*c.unpacked) {
            EXPECT_TRUE(zmPathExists(path(c.unpacked).c_str())) << log();
        }
        EXPECT_FALSE(zmPathExists(path("outside.txt").c_str()));
        EXPECT_FALSE(zmPathExists(path("agent/ok.txt").c_str()));
        if (!c.installed) {
            EXPECT_NE(log().find("doFileChecks(): Unzipping " + kind + " ball FAILED."), std::string::npos);
        }
        for (size_t i = 0; i < before.size(); i++) {
            const char *svc = c.package->services[i];
            ZmTestServices::waitState(svc, "Running");
            EXPECT_EQ(ZmTestServices::status(svc), "Running") << svc;
            EXPECT_NE(zmServiceProcessId(svc), before[i]) << svc << " was not restarted";
        }
        zmFileDelete(path("agent/production/" + kind + "-OS.zip").c_str());
    }
    EXPECT_NE(log().find("doFileChecks(): Have update for gateway. Stopping Gateway Update Service.\n"
                         "doFileChecks(): Have update for gateway. Stopping Gateway Service.\n"
                         "doFileChecks(): Unzipping gateway ball.\n"
                         "doFileChecks(): Starting Gateway Service.\n"
                         "doFileChecks(): Starting Gateway Update Service.\n"
                         "doFileChecks(): Finished.\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(zmAgInstallPackage(zmAgPackageAgent, "OS", &log_), 0) << "nothing waiting";
}

// The gateway's folder is the whole parent of a home however long its path:
// a parent cut to a buffer named the folder of another install.
TEST_F(AgInstallTest, TheGatewayOfALongHomeIsItsOwn)
{
    std::string q = path("q");
    while (q.size() < 1017)
        q += "/" + std::string(std::min<size_t>(200, 1017 - q.size() - 1), 'q');
    ASSERT_EQ((q + "/siteA").size(), 1023u);
    const std::string other = q + "/siteA/gateway", home = q + "/siteA-primary/agent";
    ASSERT_EQ(home.size(), 1037u);
    for (const std::string &dir : {other, home + "/tmp/install", q + "/siteA-primary/gateway"})
        ASSERT_TRUE(zmPlatMakeDirs(dir)) << dir;
    zmHomeSet(home.c_str());
    zmTestMakeZip(home + "/tmp/install/gateway-OS.zip", {{"ksgateway", "new gateway", 0100755}});
    EXPECT_EQ(zmAgInstallPackage(zmAgPackageGateway, "OS", &log_), 1);
    EXPECT_EQ(zmTestReadFile(q + "/siteA-primary/gateway/ksgateway"), "new gateway") << log();
    EXPECT_FALSE(zmPathExists((other + "/ksgateway").c_str()));
    EXPECT_TRUE(zmPathExists((home + "/production/gateway-OS.zip").c_str()));
}

TEST_F(AgInstallTest, APackageAboveTheCapIsRemovedAndItsBytesStopNoServiceAgain)
{
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "MaxUnpackBytes", zmRegValueDword(1000)),
              ZM_ERROR_SUCCESS);
    zmCaBundleReload();
    const std::string package = path("agent/tmp/install/agent-OS.zip");
    zmTestMakeZip(package, {{"a.bin", std::string(600, 'a')}, {"b.bin", std::string(600, 'b')}});
    const std::string bytes = read("agent/tmp/install/agent-OS.zip");
    EXPECT_EQ(zmAgInstallPackage(zmAgPackageAgent, "OS", &log_), 1);
    EXPECT_FALSE(zmPathExists(package.c_str()));
    EXPECT_FALSE(zmPathExists(path("agent/production/agent-OS.zip").c_str()));
    EXPECT_FALSE(zmPathExists(path("agent/a.bin").c_str()));
    EXPECT_NE(
        log().find("doFileChecks(): Unzipping agent ball FAILED. refused: the entries declare 1200 bytes, "
                   "more than the cap of 1000 bytes"),
        std::string::npos)
        << log();

    // The same bytes again: removed at once, the agent left running.
    ZmTestServices::waitState("Kestrune Agent", "Running");
    const uint32_t pid = zmServiceProcessId("Kestrune Agent");
    ASSERT_TRUE(write("agent/tmp/install/agent-OS.zip", bytes));
    EXPECT_EQ(zmAgInstallPackage(zmAgPackageAgent, "OS", &log_), 1);
    EXPECT_FALSE(zmPathExists(package.c_str()));
    EXPECT_EQ(zmServiceProcessId("Kestrune Agent"), pid);
    EXPECT_NE(
        log().find("doFileChecks(): agent ball was refused before and has not changed. Package removed.\n"),
        std::string::npos)
        << log();
}

// A writer that finishes the package just after its unpack failed on the
// partial bytes: the refusal names the bytes that were tried, so the update
// check fetches the finished package again and it is installed.
TEST_F(AgInstallTest, APackageFinishedWhileItsUnpackFailedIsInstalledWhenFetchedAgain)
{
    const std::string package = path("agent/tmp/install/agent-OS.zip");
    zmTestMakeZip(package, {{"marker.txt", "new agent"}});
    const std::string finished = read("agent/tmp/install/agent-OS.zip");
    const std::string partial = finished.substr(0, finished.size() / 2);
    ASSERT_TRUE(write("agent/tmp/install/agent-OS.zip", partial));
    zmPackageRefuseHookSet([&](const std::string &) { write("agent/tmp/install/agent-OS.zip", finished); });
    EXPECT_EQ(zmAgInstallPackage(zmAgPackageAgent, "OS", &log_), 1);
    zmPackageRefuseHookSet({});
    EXPECT_NE(log().find("doFileChecks(): Unzipping agent ball FAILED."), std::string::npos) << log();
    uint32_t refused = 0;
    ASSERT_EQ(zmPackageRefusedCrc(package, &refused), 1);
    EXPECT_EQ(refused, zmCrc32Update(0, partial.data(), partial.size()));

    ASSERT_TRUE(write("agent/tmp/install/agent-OS.zip", finished)); // fetched again
    EXPECT_EQ(zmAgInstallPackage(zmAgPackageAgent, "OS", &log_), 1);
    EXPECT_EQ(read("agent/marker.txt"), "new agent") << log();
    EXPECT_EQ(read("agent/production/agent-OS.zip"), finished);
    EXPECT_EQ(log().find("refused before"), std::string::npos) << log();
}

// The gateway's folder on a file system of 72 MiB: with 64 MiB kept free,
// 8 MiB may unpack there; the ballast leaves 2 MiB for a package of 4 MiB.
TEST_F(AgInstallTest, APackageRefusedForWantOfRoomIsFetchedAndInstalledOnceThereIsRoom)
{
    ZmTestSmallDisk disk;
    std::string why = disk.mount(path("gateway"), 72);
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(disk.leaveFree(66u << 20));
    const std::string package = path("agent/tmp/install/gateway-OS.zip");
    const std::string program(4u << 20, 'g');
    zmTestMakeZip(package, {{"ksgateway", program, 0100755, true}});
    const std::string bytes = read("agent/tmp/install/gateway-OS.zip");
    EXPECT_EQ(zmAgInstallPackage(zmAgPackageGateway, "OS", &log_), 1);
    EXPECT_FALSE(zmPathExists(path("gateway/ksgateway").c_str()));
    EXPECT_NE(log().find("doFileChecks(): Unzipping gateway ball FAILED. refused: the entries declare "),
              std::string::npos)
        << log();
    uint32_t crc = 0;
    EXPECT_EQ(zmPackageRefusedCrc(package, &crc), 1) << "not fetched again while there is no room";

    disk.release();
    EXPECT_EQ(zmPackageRefusedCrc(package, &crc), 0) << "fetched again";
    ASSERT_TRUE(write("agent/tmp/install/gateway-OS.zip", bytes));
    EXPECT_EQ(zmAgInstallPackage(zmAgPackageGateway, "OS", &log_), 1);
    EXPECT_EQ(read("gateway/ksgateway"), program);
    EXPECT_TRUE(zmPathExists(path("agent/production/gateway-OS.zip").c_str()));
}

// Without the ZIP library nothing lies in the package: it stays in
// tmp/install, refused nothing and its services untouched, and one line says
// why however many passes meet it; the first pass with the library installs it.
TEST_F(AgInstallTest, APackageMetWithoutTheZipLibraryWaitsAndIsInstalledOnceItLoads)
{
    const std::string package = path("agent/tmp/install/gateway-OS.zip");
    zmTestMakeZip(package, {{"ksgateway", "new gateway", 0100755}});
    const std::string bytes = read("agent/tmp/install/gateway-OS.zip");
    const uint32_t pid = zmServiceProcessId("Kestrune Gateway");
    {
        ZmTestHiddenLib noZip(zmZipLibHide);
        for (int pass = 0; pass < 2; pass++)
            EXPECT_EQ(zmAgInstallPackage(zmAgPackageGateway, "OS", &log_), 1);
    }
    EXPECT_EQ(read("agent/tmp/install/gateway-OS.zip"), bytes);
    EXPECT_FALSE(zmPathExists((package + ".refused").c_str()));
    EXPECT_FALSE(zmPathExists(path("gateway/ksgateway").c_str()));
    EXPECT_EQ(zmServiceProcessId("Kestrune Gateway"), pid) << log();
    const std::string waits = "doFileChecks(): gateway ball not unzipped now: libzip ";
    EXPECT_NE(log().find(waits), std::string::npos) << log();
    EXPECT_EQ(log().find(waits), log().rfind(waits)) << log();
    EXPECT_EQ(log().find("Stopping"), std::string::npos) << log();

    EXPECT_EQ(zmAgInstallPackage(zmAgPackageGateway, "OS", &log_), 1);
    EXPECT_EQ(read("gateway/ksgateway"), "new gateway") << log();
    EXPECT_EQ(read("agent/production/gateway-OS.zip"), bytes);
    EXPECT_FALSE(zmPathExists(package.c_str()));
}

} // namespace
