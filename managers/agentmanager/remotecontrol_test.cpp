// The remote-control view: the version rule, the check of the four
// components, and the install against the web servers' stand-in.
#include <QPlainTextEdit>
#include <QProgressBar>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/cabundle.h"
#include "common/filelock.h"
#include "common/zipwrite.h"
#include "managers/agentmanager/mainform_fixture.h"
#include "managers/agentmanager/rcdownload.h"
#include "managers/agentmanager/remotecontrol.h"
#include "tests/support/httppeer.h"
#include "zm/platform/clock.h"

namespace
{

TEST(ZmVersionAboveTest, DotsRemovedThenGreater)
{
    const std::pair<const char *, bool> cases[] = {
        {"2.1.1043", false},    {"2.1.1044", true}, {"2.1.1044b", false}, {"", false},
        {"2.1.1044\r\n", true}, {"...", false},     {"-2.1.1044", false},
    };
    for (const auto &[text, above] : cases)
        EXPECT_EQ(versionAbove(text, 211043), above) << text;
    EXPECT_EQ(zmSisterProgram("\"/opt/tide well/tdwlagent\" -service"), "/opt/tide well/tdwlagent");
    EXPECT_EQ(zmSisterProgram(ZM_REG_ERROR), "");
    EXPECT_FALSE(zmPlainFileName("agent-../x.zip"));
    EXPECT_FALSE(zmPlainFileName("agent-a/b.zip"));
    EXPECT_FALSE(zmPlainFileName("agent-Win32_7\r\nx.zip"));
    EXPECT_TRUE(zmPlainFileName("agent-Win32_7.zip"));
}

TEST(ZmStagePackageTest, APackageIsStagedOnlyBetweenInstallPasses)
{
    zmPlatClockFake(1700000000);
    ZmTempDir sister;
    std::filesystem::create_directories(sister.sub("tmp/install"));
    ASSERT_TRUE(zmTestWriteFile(sister.sub("download.zip"), "package v2"));
    const std::string lock = sister.sub("tmp/zipinstall.lock"), staged = sister.sub("tmp/install/c1.zip");
    // The desktop agent's install pass holds the lock.
    zmFileLock pass;
    zmFileLockInit(&pass, lock.c_str(), nullptr, "zmInstallCheck");
    ASSERT_EQ(zmLockFile(&pass), 1);
    std::atomic<int> result{-1};
    std::string err;
    std::thread stage([&] { result = zmStagePackage(sister.sub("download.zip"), staged, lock, &err); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(result.load(), -1);
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_FALSE(std::filesystem::exists(staged + ".part"));
    zmUnlockFile(&pass);
    stage.join();
    EXPECT_EQ(result.load(), 1) << err;
    EXPECT_EQ(zmTestReadFile(staged), "package v2");
    zmPlatClockReal();
}

TEST(ZmStagePackageTest, ASisterHomeWithoutItsTmpFolderFailsAtOnce)
{
    // The service still names the sister home, but its tmp folder is gone (or
    // was never made): no install pass runs there, and the manager must not
    // wait for the folder as the lock would.
    ZmTempDir sister;
    ASSERT_TRUE(zmTestWriteFile(sister.sub("download.zip"), "package"));
    std::string err;
    EXPECT_EQ(zmStagePackage(sister.sub("download.zip"), sister.sub("tmp/install/c1.zip"),
                             sister.sub("tmp/zipinstall.lock"), &err),
              0);
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(std::filesystem::exists(sister.sub("tmp")));
}

class ZmRemoteControlTest : public ZmMainFormTest
{
protected:
    // The view's pauses pass on a fake clock.
    void SetUp() override
    {
        ZmMainFormTest::SetUp();
        zmPlatClockFake(1700000000);
    }
    void TearDown() override
    {
        ZmMainFormTest::TearDown();
        zmPlatClockReal();
    }
    // The sister product: its agent behind a quoted command line with an
    // argument, the robot and the remote-control package's version file.
    void installSister(const char *agentVersion, const char *robotVersion, const char *rcVersion)
    {
        sister = std::make_unique<ZmFakeConsole>(sisterHome.sub("tdwlagent"));
        sister->script("v", agentVersion);
        ASSERT_EQ(zmRegSet("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" ZM_SISTER_SERVICE, "ImagePath",
                           zmRegValueSz("\"" + sister->path() + "\" -service", ZM_REG_EXPAND_SZ)),
                  ZM_ERROR_SUCCESS);
        std::filesystem::create_directories(sisterHome.sub("products/C1"));
        robot = std::make_unique<ZmFakeConsole>(sisterHome.sub("products/C1/tdwlrmr"));
        robot->script("v", robotVersion);
        zmTestWriteFile(sisterHome.sub("products/C6/version"), rcVersion);
    }
    std::vector<std::string> labels() const
    {
        std::vector<std::string> t;
        for (QLabel *l :
             {form->RcCompKsAg, form->RcCompTdwlAg, form->RcCompTdwlRmr, form->RcCompTdwlRc, form->RcAvail})
            t.push_back(textOf(l));
        return t;
    }
    bool buttonsOn() const
    {
        return form->RcInstall->isEnabled() && form->RcCopy->isEnabled() && form->RcClear->isEnabled();
    }

    ZmTempDir sisterHome;
    std::unique_ptr<ZmFakeConsole> sister, robot;
};

using Labels = std::vector<std::string>;

TEST_F(ZmRemoteControlTest, TheCheckOfTheFourComponents)
{
    registerHome();
    installPrograms();
    agent->script("v", "2.1.1043\n");
    ASSERT_TRUE(startManager());
    EXPECT_FALSE(form->dlMsg->isVisible() || form->ProgressBarDownload->isVisibleTo(form.get()));
    form->showView("RemoteControl");
    EXPECT_EQ(labels(), (Labels{"No", "No", "No", "No", "No"}));
    EXPECT_EQ(form->sisterHome(), "");
    EXPECT_TRUE(buttonsOn());

    installSister("2.0.0018\r\n", "2.0.0018\n", "1.0.0006");
    click(form->CheckRcNow);
    EXPECT_EQ(labels(), (Labels{"No", "Yes", "Yes", "Yes", "No"}));
    EXPECT_EQ(form->sisterHome(), sisterHome.path());
    EXPECT_EQ(sister->runs().back().args, (std::vector<std::string>{"-v"}));
    EXPECT_EQ(textOf(form->CheckRcNow), "Check Now");

    agent->script("v", "2.1.1044\n");
    form->refreshServices();
    robot->script("v", "2.0.0017\n");
    click(form->CheckRcNow);
    EXPECT_EQ(labels(), (Labels{"Yes", "Yes", "No", "Yes", "No"}));
    EXPECT_TRUE(buttonsOn());
    robot->script("v", "2.0.0018\n");
    click(form->CheckRcNow);
    EXPECT_EQ(labels(), (Labels{"Yes", "Yes", "Yes", "Yes", "Yes"}));
    EXPECT_FALSE(form->RcInstall->isEnabled() || form->RcCopy->isEnabled() || form->RcClear->isEnabled());
}

class ZmRcInstallTest : public ZmRemoteControlTest
{
protected:
    ZmRcInstallTest() : web("webfiles.py") {}
    void SetUp() override
    {
        ZmRemoteControlTest::SetUp();
        ASSERT_TRUE(web.start({"--root", served.path()}));
        const std::pair<const char *, std::string> settings[] = {
            {"UpdateWebHost", web.url("", "https")},
            {"SisterPackagesHost", web.url("/", "https")},
            {"AgentManagerFolder", managerFolder.path()},
            {"CaBundle", ZmHttpPeer::caFile()}};
        for (const auto &[name, value] : settings)
            ASSERT_EQ(zmRegSet("HKLM\\" ZM_MANAGER_SETTINGS_KEY, name, zmRegValueSz(value)),
                      ZM_ERROR_SUCCESS);
        zmCaBundleReload();
        // Each package a small archive of its own.
        for (const char *zip : {"tdwl-products/tdwlagent-Win32.zip", "tdwl-products/tdwlrmr-Win32.zip",
                                "tdwl-products/tdwlrc-Win32.zip", "update16/agent-Linux_Test.zip"}) {
            ASSERT_TRUE(zmTestWriteFile(packed.sub("content.txt"), std::string(3000, 'z') + zip));
            std::string err;
            std::filesystem::create_directories(std::filesystem::path(served.sub(zip)).parent_path());
            ASSERT_TRUE(zmZipCreate(packed.path(), served.sub(zip), {"content.txt"}, &err)) << err;
        }
        registerHome();
        installPrograms();
        agent->script("v", "2.1.1043\n");
        agent->script("osid", "Linux_Test\n");
        std::filesystem::create_directories(home.sub("tmp/install"));
        std::filesystem::create_directories(sisterHome.sub("tmp/install"));
        installSister("2.0.0017", "", "");
        ASSERT_TRUE(startManager());
        form->showView("RemoteControl");
        prompter.shown.clear();
    }
    void TearDown() override
    {
        ZmRemoteControlTest::TearDown();
        zmCaBundleReload();
    }
    std::string rcOutput() const { return zmFromQt(form->RcOutput->toPlainText()); }
    bool nothingStaged() const
    {
        return std::filesystem::is_empty(sisterHome.sub("tmp/install")) &&
               std::filesystem::is_empty(home.sub("tmp/install"));
    }

    ZmHttpPeer web;
    ZmTempDir served, packed, managerFolder;
};

const char kInstallHead[] = "NOTE: IF THE KESTRUNE AGENT IS GETTING UPDATE, THEN THIS GUI\n"
                            "            MIGHT GET CLOSED DURING THE UPDATE INSTALL. PLEASE RESTART \n"
                            "            THIS GUI AND CHECK THE STATUS IN THIS CASE.\n";

TEST_F(ZmRcInstallTest, EveryMissingPackageIsFetchedAndStaged)
{
    // One of them without a Content-Length: its body is still written.
    zmTestWriteFile(served.sub("tdwl-products/tdwlrc-Win32.zip.fault"), "nolength");
    click(form->RcInstall);
    std::string want = std::string(kInstallHead);
    for (const char *product :
         {"Tidewell Agent", "Tidewell RMR", "Tidewell Remote Control", "Kestrune Agent"})
        want += std::string("\nGetting update for ") + product + "...Success.\nInstalling update for " +
                product + "...Success.";
    want += "\n\nNOTE: THE INSTALLS MIGHT TAKE A FEW MINUTES TO REGISTER.\n"
            "            PLEASE USE THE 'Check Now' BUTTON TO REFRESH THIS SCREEN.";
    EXPECT_EQ(rcOutput(), want);
    const std::pair<std::string, const char *> staged[] = {
        {sisterHome.sub("tmp/install/tdwlagent-Win32.zip"), "tdwl-products/tdwlagent-Win32.zip"},
        {sisterHome.sub("tmp/install/tdwlrmr-Win32.zip"), "tdwl-products/tdwlrmr-Win32.zip"},
        {sisterHome.sub("tmp/install/tdwlrc-Win32.zip"), "tdwl-products/tdwlrc-Win32.zip"},
        {home.sub("tmp/install/agent-Linux_Test.zip"), "update16/agent-Linux_Test.zip"}};
    for (const auto &[path, source] : staged) {
        std::string bytes = zmTestReadFile(path);
        EXPECT_FALSE(bytes.empty()) << path;
        EXPECT_EQ(bytes, zmTestReadFile(served.sub(source))) << path;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sisterHome.sub("tmp/install")), {}), 3);
    // The sister packages were staged under the desktop agent's install lock.
    EXPECT_TRUE(std::filesystem::exists(sisterHome.sub("tmp/zipinstall.lock")));
    EXPECT_FALSE(std::filesystem::exists(home.sub("tmp/zipinstall.lock")));
    EXPECT_TRUE(std::filesystem::exists(managerFolder.sub("tmp/manager/tdwlagent-Win32.zip")));
    EXPECT_FALSE(form->dlMsg->isVisibleTo(form.get()));
    // The bar went to the last package's length.
    int last = int(zmTestReadFile(served.sub("update16/agent-Linux_Test.zip")).size());
    EXPECT_EQ(form->ProgressBarDownload->maximum(), last);
    EXPECT_EQ(form->ProgressBarDownload->value(), last);
    EXPECT_EQ(textOf(form->RcInstall), "Install Needed Updates Now");
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmRcInstallTest, AFailedDownloadStagesNothing)
{
    struct Case {
        const char *what, *fault;
        std::string body; // "" keeps the archive
    } cases[] = {
        {"not found", "404", ""},
        {"a body cut short", "truncate", ""},
        {"a body that is no archive", "", "<html>sorry</html>"},
    };
    std::string archive = zmTestReadFile(served.sub("tdwl-products/tdwlagent-Win32.zip"));
    for (const Case &c : cases) {
        zmTestWriteFile(served.sub("tdwl-products/tdwlagent-Win32.zip"), c.body.empty() ? archive : c.body);
        zmTestWriteFile(served.sub("tdwl-products/tdwlagent-Win32.zip.fault"), c.fault);
        click(form->RcClear);
        click(form->RcInstall);
        EXPECT_EQ(rcOutput(), std::string(kInstallHead) + "\nGetting update for Tidewell Agent...FAILED!.")
            << c.what;
        std::string shown = textOf(form->dlMsg);
        EXPECT_EQ(shown.rfind("FAILED to download tdwlagent-Win32.zip.\r\n", 0), 0u)
            << c.what << ": " << shown;
        EXPECT_GT(shown.size(), std::string("FAILED to download tdwlagent-Win32.zip.\r\n").size()) << c.what;
        EXPECT_TRUE(nothingStaged()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(managerFolder.sub("tmp/manager/tdwlagent-Win32.zip"))) << c.what;
        EXPECT_EQ(textOf(form->RcInstall), "Install Needed Updates Now");
    }
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmRcInstallTest, APackageThatKeepsComingIsStagedHoweverLongItTakes)
{
    // The archive comes in pieces, and each piece that moves the bar moves
    // the platform clock by ten minutes: hours in all, at a steady rate.
    zmTestWriteFile(served.sub("tdwl-products/tdwlagent-Win32.zip.fault"), "trickle:50");
    QObject::connect(form->ProgressBarDownload, &QProgressBar::valueChanged,
                     [] { zmPlatClockAdvance(600000); });
    click(form->RcInstall);
    const std::string head = std::string(kInstallHead) + "\nGetting update for Tidewell Agent...Success.\n" +
                             "Installing update for Tidewell Agent...Success.";
    EXPECT_EQ(rcOutput().substr(0, head.size()), head);
    EXPECT_EQ(zmTestReadFile(sisterHome.sub("tmp/install/tdwlagent-Win32.zip")),
              zmTestReadFile(served.sub("tdwl-products/tdwlagent-Win32.zip")));
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ZmRcInstallTest, WithoutTheSisterProductItsPackagesHaveNowhereToGo)
{
    ASSERT_EQ(zmRegDelete("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" ZM_SISTER_SERVICE, nullptr),
              ZM_ERROR_SUCCESS);
    click(form->RcInstall);
    EXPECT_EQ(rcOutput(), std::string(kInstallHead) + "\nGetting update for Tidewell Agent...Success.\n"
                                                      "Installing update for Tidewell Agent...FAILED!.");
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "Install Failed");
    EXPECT_TRUE(nothingStaged());
    EXPECT_FALSE(std::filesystem::exists("/tmp/install/tdwlagent-Win32.zip.part"));
}

} // namespace
