#include "updaters/core/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "common/cabundle.h"
#include "common/refused.h"
#include "common/svcctl.h"
#include "common/svcctl_fixture.h"
#include "common/zipwrite.h"
#include "platform/linux/zip_fixture.h"
#include "tests/support/ftppeer.h"
#include "tests/support/pyrun.h"
#include "tests/support/withoutlib.h"
#include "updaters/core/download_fixture.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"
#include "zm/platform/zip.h"

namespace
{

constexpr const char *kSvc = "Support Svc";
constexpr const char *kFtpUser = "gw-support-upload";
constexpr const char *kFtpPassword = "ftp:s3cr7";

class SupportTest : public ZmDownloadTest
{
protected:
    void SetUp() override
    {
        ZmDownloadTest::SetUp();
        // Sleeps of the fake clock pass a twentieth for real, so that the
        // test service gets on while the waits are counted.
        zmPlatClockOnSleep([this](int64_t ms) {
            sleeps.push_back(ms);
            usleep(static_cast<useconds_t>(ms * 50));
        });
        zmServiceManagerReset();
        settings.ftpUser = kFtpUser;
        settings.ftpPassword = kFtpPassword;
        ASSERT_TRUE(ftp_.start(kFtpUser, kFtpPassword, false, webRoot() + "/support/upload"));
        settings.ftpHost = ftp_.host();
        zmSupportRecGateway(settings, &rec);
        rec.service = kSvc;
        rec.managerImage = "KsTestManager";
        write("gateway.ini", "varid=VAR7\n");
        write("log/old.log", "an old log\n");
    }
    void TearDown() override
    {
        services_.endAll();
        zmServiceCloseControlManager();
        if (manager_ > 0) {
            kill(manager_, SIGKILL);
            waitpid(manager_, nullptr, 0);
        }
        ZmDownloadTest::TearDown();
    }
    std::string commandsPath() const { return "support/upload/VAR7/GW0042.gwcmds"; }
    // Publishes a command file and runs it; the main log's new lines.
    std::string run(const std::string &commands)
    {
        publish(commandsPath(), commands);
        zmSupportCommands(rec);
        return newLines("log/gwupdate.dbg");
    }
    bool published(const std::string &rel) const
    {
        return access((webRoot() + "/" + rel).c_str(), F_OK) == 0;
    }
    // A program of that image name, as the manager that the install kills.
    void startManager()
    {
        std::string image = path("bin/KsTestManager");
        std::filesystem::create_directories(path("bin"));
        std::filesystem::copy_file("/bin/sleep", image);
        manager_ = fork();
        if (manager_ == 0) {
            execl(image.c_str(), "KsTestManager", "300", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    bool managerGone()
    {
        for (int i = 0; i < 200; i++) {
            if (waitpid(manager_, nullptr, WNOHANG) == manager_) {
                manager_ = -1;
                return true;
            }
            usleep(10000);
        }
        return false;
    }

    zmSupportRec rec;
    ZmTestServices services_;
    ZmFtpPeer ftp_;
    pid_t manager_ = -1;
};

// The bundle is installed with the service stopped and the manager ended:
// unpacked into the home, copied into support/, the service started again.
TEST_F(SupportTest, InstallsABundleUnderAStoppedService)
{
    ZmScHandle svc = services_.create(kSvc);
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(ZmTestServices::bringTo(svc, kSvc, "Running"));
    startManager();
    zmTestWriteFile(files("stage/support/zip.txt"), "helper notes\n");
    zmTestWriteFile(files("stage/bin/tool.cfg"), "tool=1\n");
    std::string err;
    ASSERT_EQ(zmZipCreate(files("stage"), "../bundle.zip", {"support", "bin"}, &err), 1) << err;
    publishBundle("support/upload/VAR7/gateway-Win32_2003", zmTestReadFile(files("bundle.zip")));

    EXPECT_EQ(zmSupport(rec), 1);
    std::string log = newLines("log/gwupdate.dbg");
    std::string sum = std::to_string(crc(zmTestReadFile(files("bundle.zip"))));
    EXPECT_NE(log.find("zmSupportCheckForBundle(): Chksum = " + sum +
                       ".\n"
                       "zmSupportCheckForBundle(): Tmp Chksum = 4294967295.\n"
                       "zmSupportCheckForBundle(): Support Bundle update available.\n"
                       "zmSupport(): SUPPORT UPDATE AVAILABLE.\n"
                       "zmSupport(): Downloading Support Bundle 'gateway-Win32_2003'.\n"
                       "zmSupport(): Chksum = " +
                       sum + ", Expected = " + sum +
                       ".\n"
                       "zmSupport(): Download successful.\n"
                       "zmSupport(): Stopping the Gateway Service.\n"
                       "zmSupport(): Support Svc Service stopped successfully.\n"
                       "zmSupport(): Unzipping the support bundle.\n"
                       "zmSupport(): Copying tmp Bundle to support.\n"
                       "zmSupport(): Starting the Support Svc Service.\n"
                       "zmSupport(): Support Svc Service started successfully.\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(managerGone());
    EXPECT_EQ(read("support/zip.txt"), "helper notes\n");
    EXPECT_EQ(read("bin/tool.cfg"), "tool=1\n");
    EXPECT_EQ(read("support/gateway-Win32_2003.zip"), zmTestReadFile(files("bundle.zip")));
    ZmTestServices::waitState(kSvc, "Running");
    EXPECT_EQ(ZmTestServices::status(kSvc), "Running");

    // Installed once per checksum.
    EXPECT_EQ(zmSupport(rec), 0);
    EXPECT_NE(newLines("log/gwupdate.dbg")
                  .find("zmSupportCheckForBundle(): Support Bundle is up-to-date.\n"
                        "zmSupport(): No support updates available.\n"),
              std::string::npos);
}

// Archives that are corrupt, whose entries leave the home or that unpack to
// more than the cap write nothing outside it and are logged; the service
// runs again afterwards. Such a bundle is not installed, and not unpacked
// again while it is the one published.
TEST_F(SupportTest, BadBundlesWriteNothingOutside)
{
    ASSERT_NE(services_.create(kSvc), nullptr);
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "MaxUnpackBytes", zmRegValueDword(1000)),
              ZM_ERROR_SUCCESS);
    zmCaBundleReload();
    const std::string make = "import sys,zipfile\n"
                             "z=zipfile.ZipFile(sys.argv[1],\"w\")\n"
                             "i=zipfile.ZipInfo(sys.argv[2])\n"
                             "i.external_attr=(int(sys.argv[3],8))<<16\n"
                             "z.writestr(i,sys.argv[4])\n"
                             "z.writestr(\"fine.txt\",\"fine\")\n"
                             "z.close()";
    const std::string big(1200, 'b');
    struct Case {
        const char *what, *entry, *mode, *body;
    } cases[] = {
        {"parent folder", "../escaped.txt", "100644", "out"},
        {"absolute path", "/tmp/zm-support-abs.txt", "100644", "out"},
        {"symbolic link", "link", "120777", "/etc/passwd"},
        {"truncated", "big.txt", "100644", "x"},
        {"above the cap", "big.txt", "100644", big.c_str()},
    };
    std::filesystem::create_directories(files(""));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(files("bad.zip").c_str());
        zmTestPython(make, {files("bad.zip"), c.entry, c.mode, c.body});
        std::string bytes = zmTestReadFile(files("bad.zip"));
        ASSERT_FALSE(bytes.empty());
        if (std::string(c.what) == "truncated")
            bytes.resize(bytes.size() / 2);
        publishBundle("support/upload/VAR7/gateway-Win32_2003", bytes);
        EXPECT_EQ(zmSupport(rec), 0);
        std::string log = newLines("log/gwupdate.dbg");
        EXPECT_NE(log.find("zmSupport(): Failed to unzip the support bundle."), std::string::npos) << log;
        EXPECT_NE(log.find("zmSupport(): Support Svc Service started successfully.\n"), std::string::npos);
        EXPECT_FALSE(zmPathExists(path("fine.txt").c_str()));
        EXPECT_FALSE(zmPathExists(path("link").c_str()));
        EXPECT_FALSE(zmPathExists(path("big.txt").c_str()));
        if (std::string(c.what) == "above the cap") {
            EXPECT_NE(log.find("refused: the entries declare "), std::string::npos) << log;
        }
        // Not installed; the next pass does not stop the service for it again.
        EXPECT_FALSE(zmPathExists(path("support/gateway-Win32_2003.zip").c_str()));
        EXPECT_EQ(zmSupport(rec), 0);
        std::string next = newLines("log/gwupdate.dbg");
        EXPECT_NE(next.find("zmSupportCheckForBundle(): Tmp Support Bundle is up-to-date.\n"
                            "zmSupport(): SUPPORT UPDATE AVAILABLE.\n"
                            "zmSupport(): Support Bundle already downloaded.\n"
                            "zmSupport(): The support bundle was refused before and has not changed.\n"),
                  std::string::npos)
            << next;
        EXPECT_EQ(next.find("Stopping the"), std::string::npos) << next;
    }
    EXPECT_FALSE(zmPathExists(files("../escaped.txt").c_str()));
    EXPECT_FALSE(zmPathExists((std::filesystem::path(path("")).parent_path() / "escaped.txt").c_str()));
    EXPECT_FALSE(zmPathExists("/tmp/zm-support-abs.txt"));
}

// A bundle whose good bytes land just after its unpack failed on the bytes
// published before: the refusal names the bytes that failed, so once the
// web publishes the good ones, the pass installs the copy already in tmp.
TEST_F(SupportTest, ABundleFinishedWhileItsUnpackFailedIsInstalledByTheNextPass)
{
    ZmScHandle svc = services_.create(kSvc);
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(ZmTestServices::bringTo(svc, kSvc, "Running"));
    zmTestMakeZip(files("bundle.zip"), {{"support/notes.txt", "helper notes\n"}});
    const std::string good = zmTestReadFile(files("bundle.zip"));
    publishBundle("support/upload/VAR7/gateway-Win32_2003", good.substr(0, good.size() / 2));
    zmPackageRefuseHookSet([&](const std::string &pkg) { zmTestWriteFile(pkg, good); });
    EXPECT_EQ(zmSupport(rec), 0);
    zmPackageRefuseHookSet({});
    EXPECT_NE(newLines("log/gwupdate.dbg").find("zmSupport(): Failed to unzip the support bundle."),
              std::string::npos);

    publishBundle("support/upload/VAR7/gateway-Win32_2003", good);
    EXPECT_EQ(zmSupport(rec), 1);
    std::string log = newLines("log/gwupdate.dbg");
    EXPECT_NE(log.find("zmSupport(): Support Bundle already downloaded.\n"), std::string::npos) << log;
    EXPECT_EQ(read("support/notes.txt"), "helper notes\n");
    EXPECT_EQ(read("support/gateway-Win32_2003.zip"), good);
}

// The home on a file system of 72 MiB: with 64 MiB kept free, 8 MiB may
// unpack there; the ballast leaves 2 MiB for a bundle of 4 MiB.
class SupportOnSmallDisk : public SupportTest
{
protected:
    void SetUp() override
    {
        std::string why = disk_.mount(path(""), 72);
        if (!why.empty())
            GTEST_SKIP() << why;
        SupportTest::SetUp();
    }
    void TearDown() override
    {
        if (!IsSkipped())
            SupportTest::TearDown();
    }
    ZmTestSmallDisk disk_;
};

TEST_F(SupportOnSmallDisk, ABundleRefusedForWantOfRoomIsInstalledOnceThereIsRoom)
{
    ZmScHandle svc = services_.create(kSvc);
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(ZmTestServices::bringTo(svc, kSvc, "Running"));
    ASSERT_TRUE(disk_.leaveFree(66u << 20));
    const std::string big(4u << 20, 's');
    zmTestMakeZip(files("bundle.zip"), {{"support/big.bin", big, 0, true}});
    publishBundle("support/upload/VAR7/gateway-Win32_2003", zmTestReadFile(files("bundle.zip")));
    EXPECT_EQ(zmSupport(rec), 0);
    std::string log = newLines("log/gwupdate.dbg");
    EXPECT_NE(log.find("zmSupport(): Failed to unzip the support bundle. refused: the entries declare "),
              std::string::npos)
        << log;
    EXPECT_FALSE(zmPathExists(path("support/big.bin").c_str()));

    // Not tried while the room is missing; once it is there, installed.
    EXPECT_EQ(zmSupport(rec), 0);
    EXPECT_NE(newLines("log/gwupdate.dbg").find("zmSupport(): The support bundle was refused before"),
              std::string::npos);
    disk_.release();
    EXPECT_EQ(zmSupport(rec), 1) << newLines("log/gwupdate.dbg");
    EXPECT_EQ(read("support/big.bin"), big);
}

// Without the ZIP library the bundle waits in tmp, refused nothing and the
// service left running, with one line however many passes meet it; the
// first pass with the library installs it, with no download again.
TEST_F(SupportTest, ABundleMetWithoutTheZipLibraryWaitsAndIsInstalledOnceItLoads)
{
    ZmScHandle svc = services_.create(kSvc);
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(ZmTestServices::bringTo(svc, kSvc, "Running"));
    const uint32_t pid = zmServiceProcessId(kSvc);
    zmTestMakeZip(files("bundle.zip"), {{"support/notes.txt", "helper notes\n"}});
    const std::string bundle = zmTestReadFile(files("bundle.zip"));
    publishBundle("support/upload/VAR7/gateway-Win32_2003", bundle);
    std::string log;
    {
        ZmTestHiddenLib noZip(zmZipLibHide);
        EXPECT_EQ(zmSupport(rec), 0);
        EXPECT_EQ(zmSupport(rec), 0);
        log = newLines("log/gwupdate.dbg");
    }
    const std::string waits = "zmSupport(): The support bundle is not unzipped now: libzip ";
    EXPECT_NE(log.find(waits), std::string::npos) << log;
    EXPECT_EQ(log.find(waits), log.rfind(waits)) << log;
    EXPECT_EQ(log.find("Stopping the"), std::string::npos) << log;
    EXPECT_EQ(zmServiceProcessId(kSvc), pid);
    EXPECT_EQ(read("tmp/support/gateway-Win32_2003.zip"), bundle);
    EXPECT_FALSE(zmPathExists(path("tmp/support/gateway-Win32_2003.zip.refused").c_str()));
    EXPECT_FALSE(zmPathExists(path("support/notes.txt").c_str()));

    EXPECT_EQ(zmSupport(rec), 1);
    log = newLines("log/gwupdate.dbg");
    EXPECT_NE(log.find("zmSupport(): Support Bundle already downloaded.\n"), std::string::npos) << log;
    EXPECT_EQ(read("support/notes.txt"), "helper notes\n");
    EXPECT_EQ(read("support/gateway-Win32_2003.zip"), bundle);
}

TEST_F(SupportTest, CommandFiles)
{
    ASSERT_NE(services_.create(kSvc), nullptr);
    struct Case {
        const char *what;
        std::string commands, lines;
        bool valid; // deleted on the server too
    } cases[] = {
        {"no B first", "X\nC delete junk.txt\nE\n", "zmSupportCommands(): Invalid command buffer.\n", false},
        {"no line feed before E", "B C delete junk.txt E", "zmSupportCommands(): Invalid command buffer.\n",
         false},
        {"capitals and runs of blanks", "B\r\nC   DELETE \t junk.txt  \r\nE\r\nC delete keep.txt\n",
         "zmSupportCommands(): Processing cmd line 'C DELETE junk.txt'.\n"
         "zmSupportCommands(): Doing cmd 'delete'.\n"
         "zmSupportCommands(): Finished delete.\n",
         true},
        {"missing arguments", "B\nC\nC zip a.zip\nC upload\nC delete\nC service start\nC bogus x\nE\n",
         "zmSupportCommands(): Invalid line (not enough params) 'C'.\n"
         "zmSupportCommands(): Processing cmd line 'C zip a.zip'.\n"
         "zmSupportCommands(): Doing cmd 'zip'.\n"
         "zmSupportCmdZip(): Invalid number of parameters.\n"
         "zmSupportCommands(): Finished zip.\n"
         "zmSupportCommands(): Processing cmd line 'C upload'.\n"
         "zmSupportCommands(): Doing cmd 'upload'.\n"
         "zmSupportCmdUpload(): Invalid number of parameters.\n"
         "zmSupportCommands(): Processing cmd line 'C delete'.\n"
         "zmSupportCommands(): Doing cmd 'delete'.\n"
         "zmSupportCmdDelete(): Invalid number of parameters.\n"
         "zmSupportCommands(): Finished delete.\n"
         "zmSupportCommands(): Processing cmd line 'C service start'.\n"
         "zmSupportCommands(): Doing cmd 'service'.\n"
         "zmSupportCmdService(): Invalid number of parameters.\n"
         "zmSupportCommands(): Finished service.\n"
         "zmSupportCommands(): Processing cmd line 'C bogus x'.\n"
         "zmSupportCommands(): Invalid cmd line 'C bogus x'.\n",
         true},
        {"the path rule",
         "B\nC delete ../keep.txt\nC delete /keep.txt\nC delete \\keep.txt\nC delete C:keep.txt\n"
         "C zip ../a.zip log\nC zip a.zip log/../..\nC upload ../gateway.ini\nE\n",
         "zmSupportCmdDelete(): Delete file name cannot contain '..' or start with '/' or '\\'.\n"
         "zmSupportCommands(): Finished delete.\n",
         true},
        {"the own service and a bad action",
         "B\nC service stop Kestrune Gateway Updater\nC service pause Support Svc\nE\n",
         "zmSupportCmdService(): Service is 'Kestrune Gateway Updater'.\n"
         "zmSupportCmdService(): Cannot modify our own service.\n",
         true},
        // The service manager takes a KELVIN SIGN for a 'k': so does the check.
        {"the own service spelt beyond ASCII",
         "B\nC service stop \xe2\x84\xaa"
         "estrune GATEWAY Updater\nE\n",
         "zmSupportCmdService(): Cannot modify our own service.\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write("junk.txt", "junk");
        write("keep.txt", "keep");
        std::string log = run(c.commands);
        EXPECT_NE(log.find("zmSupportCommands(): COMMANDS FILE AVAILABLE.\n"), std::string::npos);
        EXPECT_NE(log.find(c.lines), std::string::npos) << log;
        EXPECT_EQ(published(commandsPath()), !c.valid);
        EXPECT_FALSE(zmPathExists(path("tmp/support/GW0042.gwcmds").c_str()));
        EXPECT_EQ(read("keep.txt"), "keep");
        EXPECT_EQ(!!zmPathExists(path("junk.txt").c_str()),
                  !c.valid || c.lines.find("junk") == std::string::npos);
    }
    EXPECT_NE(run("").find("zmSupportCommands(): Failed to read commands file.\n"), std::string::npos);
    std::remove((webRoot() + "/" + commandsPath()).c_str());
    zmSupportCommands(rec);
    EXPECT_NE(newLines("log/gwupdate.dbg").find("zmSupportCommands(): No commands available.\n"),
              std::string::npos);
    // The rule holds for the name after "{KS_CID}" is replaced.
    rec.clientId = "../GW";
    EXPECT_EQ(zmSupportCmdDelete(rec, {"C", "delete", "{KS_CID}keep.txt"}), 0);
    EXPECT_EQ(zmSupportCmdZip(rec, {"C", "zip", "{KS_CID}.zip", "log"}), 0);
    EXPECT_EQ(read("keep.txt"), "keep");
}

// A command file whose delete on the server fails is fetched again at every
// pass, also by an updater started anew: it runs once, logged once; a changed
// file runs. Once a later pass deletes it, the same file published again
// runs again.
TEST_F(SupportTest, ACommandFileLeftOnTheServerRunsOnce)
{
    const std::string commands = "B\nC delete junk.txt\nE\n";
    const std::string done = "zmSupportCommands(): Doing cmd 'delete'.\n";
    rec.settings.ftpPassword = "wrong:pw"; // the delete on the server fails
    write("junk.txt", "junk");
    std::string log = run(commands);
    EXPECT_NE(log.find(done), std::string::npos) << log;
    EXPECT_NE(log.find("zmSupportCommands(): Failed to delete the commands file on the server. Invalid "
                       "user/pwd.\n"
                       "Command file GW0042.gwcmds could not be deleted; not run again.\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(published(commandsPath()));
    EXPECT_EQ(read("state/supportcmds.sta"), std::to_string(crc(commands)) + " GW0042.gwcmds\n");

    zmSupportRec restarted;
    zmSupportRecGateway(settings, &restarted);
    restarted.settings.ftpPassword = rec.settings.ftpPassword;
    for (const zmSupportRec *r : {&rec, &rec, &restarted}) {
        write("junk.txt", "junk");
        EXPECT_EQ(zmSupportCommands(*r), 0);
        EXPECT_EQ(newLines("log/gwupdate.dbg"), "");
        EXPECT_EQ(read("junk.txt"), "junk");
        EXPECT_FALSE(zmPathExists(path("tmp/support/GW0042.gwcmds").c_str()));
    }

    log = run("B\nC delete junk.txt\nC delete none.txt\nE\n");
    EXPECT_NE(log.find(done), std::string::npos) << log;
    EXPECT_FALSE(zmPathExists(path("junk.txt").c_str()));

    rec.settings.ftpPassword = kFtpPassword;
    EXPECT_EQ(zmSupportCommands(rec), 0);
    EXPECT_FALSE(published(commandsPath()));
    EXPECT_EQ(read("state/supportcmds.sta"), "");
    write("junk.txt", "junk");
    log = run(commands);
    EXPECT_NE(log.find(done), std::string::npos) << log;
    EXPECT_FALSE(zmPathExists(path("junk.txt").c_str()));
    EXPECT_FALSE(published(commandsPath()));
    EXPECT_EQ(read("state/supportcmds.sta"), "");
}

// A command file that zips waits on the server while no archive can be
// written: none of its commands runs and it is not recorded as run; the
// first pass with the ZIP library runs it whole.
TEST_F(SupportTest, ACommandFileThatZipsWaitsForTheZipLibrary)
{
    const std::string commands = "B\nC zip out.zip log\nC delete junk.txt\nE\n";
    write("junk.txt", "junk");
    std::string log;
    {
        ZmTestHiddenLib noZip(zmZipLibHide);
        log = run(commands);
        EXPECT_EQ(zmSupportCommands(rec), 0);
        log += newLines("log/gwupdate.dbg");
    }
    const std::string waits = "zmSupportCommands(): The commands file waits: libzip ";
    EXPECT_NE(log.find(waits), std::string::npos) << log;
    EXPECT_EQ(log.find(waits), log.rfind(waits)) << log;
    EXPECT_EQ(log.find("Doing cmd"), std::string::npos) << log;
    EXPECT_EQ(read("junk.txt"), "junk");
    EXPECT_TRUE(published(commandsPath()));
    EXPECT_EQ(read("state/supportcmds.sta"), "");

    zmSupportCommands(rec);
    log = newLines("log/gwupdate.dbg");
    EXPECT_NE(log.find("zmSupportCommands(): Finished zip.\n"), std::string::npos) << log;
    EXPECT_TRUE(zmPathExists(path("out.zip").c_str()));
    EXPECT_FALSE(zmPathExists(path("junk.txt").c_str()));
    EXPECT_FALSE(published(commandsPath()));
}

// Names that keep the rule but lead out of the home through a link are
// refused: nothing outside is archived, uploaded or deleted.
TEST_F(SupportTest, LinksOutOfTheHome)
{
    std::filesystem::create_directories(files("outside"));
    zmTestWriteFile(files("outside/secret.txt"), "outside\n");
    std::filesystem::create_directory_symlink(files("outside"), path("linked"));
    std::string log = run("B\n"
                          "C zip out.zip linked\n"
                          "C zip linked/out.zip log\n"
                          "C upload linked/secret.txt\n"
                          "C delete linked/secret.txt\n"
                          "E\n");
    EXPECT_NE(log.find("zmSupportCmdZip(): A name leads out of the home through a link.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find(
            "zmSupportCmdUpload(): File upload FAILED. The file leads out of the home through a link.\n"),
        std::string::npos);
    EXPECT_NE(log.find("zmSupportCmdDelete(): The file leads out of the home through a link.\n"),
              std::string::npos);
    EXPECT_FALSE(zmPathExists(path("out.zip").c_str()));
    EXPECT_FALSE(zmPathExists(files("outside/out.zip").c_str()));
    EXPECT_FALSE(published("support/upload/VAR7/secret.txt"));
    EXPECT_EQ(zmTestReadFile(files("outside/secret.txt")), "outside\n");
}

// zip, upload, service: an archive Python reads, uploaded into the VAR ID's
// folder, a service restarted; no password in any log.
TEST_F(SupportTest, ZipUploadAndService)
{
    ASSERT_NE(services_.create(kSvc), nullptr);
    std::string log = run("B\n"
                          "C zip logs/{KS_CID}.zip log gateway.ini\n"
                          "C upload logs/{KS_CID}.zip\n"
                          "C service restart Support Svc\n"
                          "E\n");
    EXPECT_NE(log.find("zmSupportCmdZip(): Zip file name 'logs/{KS_CID}.zip'.\n"
                       "zmSupportCmdZip(): Zip files/directories 'log gateway.ini'.\n"
                       "zmSupportCmdZip(): Real zip file name is 'logs/GW0042.zip'.\n"
                       "zmSupportCommands(): Finished zip.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("zmSupportCmdUpload(): File to upload is 'logs/{KS_CID}.zip'.\n"
                       "zmSupportCmdUpload(): Real file to upload is 'logs/GW0042.zip'.\n"
                       "zmSupportCmdUpload(): File upload was success.\n"),
              std::string::npos)
        << log << ftp_.errors();
    std::string listing =
        zmTestPython("import sys,zipfile\nprint(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))",
                     {webRoot() + "/support/upload/VAR7/GW0042.zip"});
    EXPECT_EQ(listing.substr(0, listing.find(']') + 1),
              "['gateway.ini', 'log/', 'log/.keep', 'log/download.dbg', 'log/gwupdate.dbg', 'log/old.log']");
    EXPECT_NE(log.find("zmSupportCmdService(): Service is 'Support Svc'.\n"
                       "zmSupportCmdService(): Stopping Service\n"
                       "zmSupportCmdService(): Service stopped successfully.\n"
                       "zmSupportCmdService(): Starting Service\n"
                       "zmSupportCmdService(): Service started successfully.\n"
                       "zmSupportCommands(): Finished service.\n"),
              std::string::npos)
        << log;
    ZmTestServices::waitState(kSvc, "Running");
    EXPECT_EQ(ZmTestServices::status(kSvc), "Running");
    EXPECT_FALSE(published(commandsPath()));

    rec.settings.ftpPassword = "wrong:pw";
    log = run("B\nC upload gateway.ini\nE\n");
    EXPECT_NE(log.find("zmSupportCmdUpload(): File upload FAILED. Invalid user/pwd.\n"), std::string::npos)
        << log;
    rec.settings.ftpUser = rec.settings.ftpPassword = "";
    // Another file: the last one, left on the server, does not run again.
    log = run("B\nC upload log/old.log\nE\n");
    EXPECT_NE(log.find("zmSupportCmdUpload(): File upload FAILED. FTP account not set.\n"),
              std::string::npos);
    for (const char *file : {"log/gwupdate.dbg", "log/download.dbg"})
        for (const char *secret : {kFtpPassword, "wrong:pw"})
            EXPECT_EQ(read(file).find(secret), std::string::npos) << file;
}

// A file argument in Windows form names the file below its folder, for zip,
// upload and delete alike; "." names the home itself.
TEST_F(SupportTest, TheHomeItselfAndWindowsPaths)
{
    write("sub/deep.txt", "deep\n");
    write("sub/gone.txt", "gone\n");
    std::string log = run("B\n"
                          "C zip home.zip .\n"
                          "C zip bs.zip sub\\deep.txt\n"
                          "C upload sub\\deep.txt\n"
                          "C delete sub\\gone.txt\n"
                          "E\n");
    auto listing = [](const std::string &zip) {
        std::string names = zmTestPython(
            "import sys,zipfile\nprint(*sorted(zipfile.ZipFile(sys.argv[1]).namelist()))", {zip});
        return names.substr(0, names.find('\n'));
    };
    std::string home = listing(path("home.zip"));
    for (const char *name : {"log/", "log/old.log", "state/", "sub/deep.txt"})
        EXPECT_NE((" " + home + " ").find(std::string(" ") + name + " "), std::string::npos) << name << log;
    EXPECT_EQ(listing(path("bs.zip")), "sub/deep.txt") << log;
    EXPECT_EQ(zmTestReadFile(webRoot() + "/support/upload/VAR7/deep.txt"), "deep\n") << log;
    EXPECT_FALSE(zmPathExists(path("sub/gone.txt").c_str())) << log;
    EXPECT_EQ(read("sub/deep.txt"), "deep\n");
}

// The pass runs only while `support` exists, then every 30 s.
TEST_F(SupportTest, PassWhileTheOverrideExists)
{
    EXPECT_EQ(zmSupportPass(&rec), 0);
    write("override/support.txt", "");
    EXPECT_EQ(zmSupportPass(&rec), 1);
    EXPECT_EQ(zmSupportPass(&rec), 0);
    zmPlatClockAdvance(ZM_SUPPORT_INTERVAL * 1000);
    EXPECT_EQ(zmSupportPass(&rec), 1);
    zmPlatClockSetWall(zmPlatNow() - 600);
    EXPECT_EQ(zmSupportPass(&rec), 1);
    // Three passes of two attempts each (nothing is published).
    EXPECT_EQ(requests("/support/upload/VAR7/gateway-Win32_2003.sum"), 6u);
    EXPECT_EQ(requests("/support/upload/VAR7/GW0042.gwcmds"), 6u);
}

} // namespace
