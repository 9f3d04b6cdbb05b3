#include "deskagent/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/levellog.h"
#include "common/refused.h"
#include "common/task.h"
#include "deskagent/desk_fixture.h"
#include "deskagent/deskstate.h"
#include "deskagent/products.h"
#include "platform/linux/zip_fixture.h"
#include "tests/support/testenv.h"
#include "tests/support/withoutlib.h"
#include "zm/platform/registry.h"
#include "zm/platform/zip.h"

namespace
{

std::string crc(const std::string &data)
{
    return std::to_string(zmStringCrc32(data.c_str()));
}

class Install : public DeskTest
{
protected:
    // A package of id with a program "run" (mode 0755) and a data file.
    void package(const std::string &zip, const std::string &id, const std::string &program,
                 const std::string &programCrc = "", std::vector<ZmZipItem> extra = {})
    {
        std::string manifest = "PRODUCT_ID=" + id + "\nPRODUCT_NAME=Product " + id +
                               "\nEXE=" + (programCrc.empty() ? crc(program) : programCrc) +
                               "|run\nFILE=" + crc("data") + "|lib/data.txt\nPARAMS=-p\n";
        std::vector<ZmZipItem> items = {
            {"manifest", manifest, 0100644}, {"run", program, 0100755}, {"lib/data.txt", "data", 0100644}};
        items.insert(items.end(), extra.begin(), extra.end());
        zmTestMakeZip(path("tmp/install/" + zip), items);
    }
    int count(const std::string &text) { return DeskTest::count("log/agent.dbg", text); }
    int start(const std::string &rel)
    {
        char text[ZM_ERR_LEN] = "";
        EXPECT_EQ(zmLaunchDetached(('"' + path(rel) + '"').c_str(), nullptr, text), 1) << text;
        std::vector<Call> made = calls(rel, 1);
        return made.empty() ? 0 : made.back().pid;
    }
};

TEST_F(Install, GoodPackageIsCopiedWithModesAndMovedIntoProduction)
{
    package("C1_2.zip", "C1", "program v2");
    zmInstall();
    EXPECT_EQ(read("products/C1/run"), "program v2");
    EXPECT_EQ(read("products/C1/lib/data.txt"), "data");
    EXPECT_EQ(read("products/C1/manifest"), read("tmp/install/stage/manifest"));
    struct stat info;
    ASSERT_EQ(::stat(path("products/C1/run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(path("products/C1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0022, 0u);
    EXPECT_FALSE(zmPathExists(path("tmp/install/C1_2.zip").c_str()));
    zmProductRec *rec = zmProductFind("C1");
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->exe, "run");
    EXPECT_STREQ(rec->params, "-p");
    EXPECT_STREQ(rec->zipName, "C1_2.zip");
    EXPECT_EQ(rec->productionCrc, zmFileCrc32(path("production/C1_2.zip").c_str()));
    EXPECT_EQ(rec->agentUpdate, 0);
    const std::string stage = path("tmp/install/stage");
    EXPECT_NE(entries("log/agent.dbg")
                  .find("zmInstallProduct():    Chksum'ing any file tags...\n"
                        "zmInstallProduct():    Checking '" +
                        stage + "/run':\n" + "zmInstallProduct():       Expected: " + crc("program v2") +
                        ":\n" + "zmInstallProduct():       Actual:   " + crc("program v2") + ":\n"),
              std::string::npos);
}

TEST_F(Install, RefusedPackagesStayAndTouchNothing)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *line;
    } cases[] = {
        {"wrong crc", [this]() { package("C1_3.zip", "C1", "program v3", "12345"); },
         "      CHKSUMS DO NOT MATCH!!!\n"},
        {"no manifest",
         [this]() {
             zmTestMakeZip(path("tmp/install/C1_3.zip"), {{"run", "x", 0100755}});
         },
         "    INVALID MANIFEST (missing manifest)!!!\n"},
        {"listed file missing",
         [this]() {
             zmTestMakeZip(
                 path("tmp/install/C1_3.zip"),
                 {{"manifest", "PRODUCT_ID=C1\nPRODUCT_NAME=N\nFILE=" + crc("y") + "|gone\n", 0100644}});
         },
         "      Actual:   4294967295:\n"},
        {"file named ../x",
         [this]() {
             zmTestMakeZip(path("tmp/install/C1_3.zip"),
                           {{"manifest", "PRODUCT_ID=C1\nPRODUCT_NAME=N\nFILE=1|../x\n", 0100644}});
         },
         "    INVALID MANIFEST (unsafe id or file name in manifest)!!!\n"},
        {"file named ..\\x",
         [this]() {
             zmTestMakeZip(path("tmp/install/C1_3.zip"),
                           {{"manifest", "PRODUCT_ID=C1\nPRODUCT_NAME=N\nFILE=1|lib\\..\\..\\x\n", 0100644}});
         },
         "    INVALID MANIFEST (unsafe id or file name in manifest)!!!\n"},
        {"file on a drive",
         [this]() {
             zmTestMakeZip(path("tmp/install/C1_3.zip"),
                           {{"manifest", "PRODUCT_ID=C1\nPRODUCT_NAME=N\nFILE=1|C:\\x\n", 0100644}});
         },
         "    INVALID MANIFEST (unsafe id or file name in manifest)!!!\n"},
        {"id ..",
         [this]() {
             zmTestMakeZip(path("tmp/install/C1_3.zip"),
                           {{"manifest", "PRODUCT_ID=..\nPRODUCT_NAME=N\n", 0100644}});
         },
         "    INVALID MANIFEST (unsafe id or file name in manifest)!!!\n"},
        {"entry leaving the stage",
         [this]() {
             package("C1_3.zip", "C1", "v3", "", {{"../../x", "x", 0100644}});
         },
         "    ZIP REFUSED!!!\n"},
        {"symlink entry",
         [this]() {
             package("C1_3.zip", "C1", "v3", "", {{"link", "/etc/passwd", 0120777}});
         },
         "    ZIP REFUSED!!!\n"},
        {"absolute entry",
         [this]() {
             package("C1_3.zip", "C1", "v3", "", {{"/tmp/abs", "x", 0100644}});
         },
         "    ZIP REFUSED!!!\n"},
    };
    for (Case &c : cases) {
        zmProductsReset();
        ASSERT_TRUE(write("log/agent.dbg", ""));
        ASSERT_TRUE(write("products/C1/run", "old"));
        zmProductListUpdate("C1", "Old", "run", "-old");
        c.make();
        zmInstall();
        zmPlatClockAdvance(10000);
        zmInstall();
        EXPECT_EQ(count(c.line), 2) << c.what << "\n" << entries("log/agent.dbg");
        EXPECT_TRUE(zmPathExists(path("tmp/install/C1_3.zip").c_str())) << c.what;
        EXPECT_EQ(read("products/C1/run"), "old") << c.what;
        EXPECT_FALSE(zmPathExists(path("products/C1/manifest").c_str())) << c.what;
        EXPECT_FALSE(zmPathExists(path("tmp/x").c_str())) << c.what;
        EXPECT_FALSE(zmPathExists(path("x").c_str())) << c.what;
        // The record keeps what was installed before.
        EXPECT_STREQ(zmProductFind("C1")->params, "-old") << c.what;
        EXPECT_EQ(zmProductFind(".."), nullptr) << c.what;
        zmFileDelete(path("tmp/install/C1_3.zip").c_str());
    }
}

TEST_F(Install, AManifestMayNameItsFilesTheWindowsWay)
{
    std::string manifest = "PRODUCT_ID=C1\nPRODUCT_NAME=N\nEXE=" + crc("program") +
                           "|bin\\run\nFILE=" + crc("bytes") + "|lib\\data.bin\n";
    zmTestMakeZip(path("tmp/install/C1_5.zip"), {{"manifest", manifest, 0100644},
                                                 {"bin/run", "program", 0100755},
                                                 {"lib/data.bin", "bytes", 0100644}});
    zmInstall();
    EXPECT_EQ(read("products/C1/lib/data.bin"), "bytes") << entries("log/agent.dbg");
    EXPECT_EQ(read("products/C1/bin/run"), "program");
    ASSERT_NE(zmProductFind("C1"), nullptr);
    EXPECT_STREQ(zmProductFind("C1")->exe, "bin/run");
    EXPECT_FALSE(zmPathExists(path("tmp/install/C1_5.zip").c_str()));
}

TEST_F(Install, APackageNameMustFitTheRecord)
{
    // 99 characters fit the record's zip name; a longer one is never cut
    // into the name of another package in production/.
    const std::string fits = std::string(95, 'a') + ".zip", longer = "b" + fits;
    package(longer, "C1", "program long");
    zmInstall();
    EXPECT_EQ(count("zmInstallProduct():    ZIP NAME TOO LONG FOR THE RECORD (100 characters)!!!\n"), 1)
        << entries("log/agent.dbg");
    EXPECT_FALSE(zmPathExists(path("products/C1").c_str()));
    EXPECT_TRUE(zmPathExists(path("tmp/install/" + longer).c_str()));
    zmFileDelete(path("tmp/install/" + longer).c_str());
    package(fits, "C1", "program fits");
    zmPlatClockAdvance(10000);
    zmInstall();
    EXPECT_EQ(read("products/C1/run"), "program fits");
    EXPECT_EQ(zmProductFind("C1")->zipName, fits);
    EXPECT_TRUE(zmPathExists(path("production/" + fits).c_str()));
}

TEST_F(Install, AZipAboveTheCapStaysUnpackedUntilItChanges)
{
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "MaxUnpackBytes", zmRegValueDword(2000)),
              ZM_ERROR_SUCCESS);
    zmCaBundleReload();
    package("C1_4.zip", "C1", std::string(2500, 'p'));
    zmInstall();
    std::string log = entries("log/agent.dbg");
    EXPECT_NE(log.find("refused: the entries declare "), std::string::npos) << log;
    EXPECT_NE(log.find("more than the cap of 2000 bytes"), std::string::npos) << log;
    EXPECT_FALSE(zmPathExists(path("tmp/install/stage/run").c_str())) << "nothing written";
    EXPECT_FALSE(zmPathExists(path("products/C1").c_str()));

    // Not unpacked again: not even with a higher cap, while the bytes are the same.
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "MaxUnpackBytes", zmRegValueDword(100000)),
              ZM_ERROR_SUCCESS);
    zmCaBundleReload();
    zmPlatClockAdvance(10000);
    zmInstall();
    EXPECT_EQ(count("zmInstallProduct():    Unzipping "), 1);
    EXPECT_EQ(count("zmInstallProduct():    Same zip as refused before; not unpacked again.\n"), 1);
    EXPECT_EQ(count("zmInstallProduct():    ZIP REFUSED!!!\n"), 2);
    EXPECT_TRUE(zmPathExists(path("tmp/install/C1_4.zip").c_str())) << "it stays, as a failed package does";

    // Other bytes under the name are tried.
    package("C1_4.zip", "C1", std::string(2600, 'q'));
    zmPlatClockAdvance(10000);
    zmInstall();
    EXPECT_EQ(read("products/C1/run"), std::string(2600, 'q'));
    EXPECT_FALSE(zmPathExists(path("tmp/install/C1_4.zip").c_str()));
}

TEST_F(Install, AZipRefusedForWantOfRoomIsInstalledOnceThereIsRoom)
{
    // The stage on a file system of 72 MiB: with 64 MiB kept free, 8 MiB
    // may unpack there; the ballast leaves 2 MiB for a package of 4 MiB.
    ZmTestSmallDisk disk;
    std::string why = disk.mount(path("tmp/install/stage"), 72);
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(disk.leaveFree(66u << 20));
    const std::string program(4u << 20, 'p');
    package("C1_6.zip", "C1", program);
    zmInstall();
    EXPECT_NE(entries("log/agent.dbg").find("refused: the entries declare "), std::string::npos)
        << entries("log/agent.dbg");
    EXPECT_FALSE(zmPathExists(path("products/C1").c_str()));

    // Not unpacked again while the room is missing; once it is there, installed.
    zmPlatClockAdvance(10000);
    zmInstall();
    EXPECT_EQ(count("zmInstallProduct():    Unzipping "), 1);
    EXPECT_EQ(count("zmInstallProduct():    Same zip as refused before; not unpacked again.\n"), 1);
    disk.release();
    zmPlatClockAdvance(10000);
    zmInstall();
    EXPECT_EQ(read("products/C1/run"), program);
    EXPECT_FALSE(zmPathExists(path("tmp/install/C1_6.zip").c_str()));
}

// Without the ZIP library nothing lies in the package: it stays, refused
// nothing, with one line however many passes meet it; the first pass with
// the library installs it.
TEST_F(Install, AZipMetWithoutTheZipLibraryWaitsAndIsInstalledOnceItLoads)
{
    package("C1_7.zip", "C1", "program v7");
    {
        ZmTestHiddenLib noZip(zmZipLibHide);
        for (int pass = 0; pass < 2; pass++) {
            zmPlatClockAdvance(10000);
            zmInstall();
        }
    }
    EXPECT_EQ(count("zmInstallProduct():    Not unzipped now: libzip "), 1) << entries("log/agent.dbg");
    EXPECT_EQ(count("ZIP REFUSED"), 0);
    EXPECT_TRUE(zmPathExists(path("tmp/install/C1_7.zip").c_str()));
    EXPECT_FALSE(zmPathExists(path("tmp/install/C1_7.zip.refused").c_str()));
    EXPECT_FALSE(zmPathExists(path("products/C1").c_str()));

    zmPlatClockAdvance(10000);
    zmInstall();
    EXPECT_EQ(read("products/C1/run"), "program v7") << entries("log/agent.dbg");
    EXPECT_FALSE(zmPathExists(path("tmp/install/C1_7.zip").c_str()));
}

// A writer that finishes a package just after its unpack failed on the
// partial bytes: the refusal names the bytes that were tried, so the next
// pass installs the finished package. One that stays as it failed stays
// refused.
TEST_F(Install, APackageFinishedWhileItsUnpackFailedIsInstalledByTheNextPass)
{
    for (const char *zip : {"C1_3.zip", "C1_5.zip"})
        package(zip, "C1", std::string("program ") + zip);
    const std::string finished = read("tmp/install/C1_3.zip"), broken = read("tmp/install/C1_5.zip");
    ASSERT_TRUE(write("tmp/install/C1_3.zip", finished.substr(0, finished.size() / 2)));
    ASSERT_TRUE(write("tmp/install/C1_5.zip", broken.substr(0, broken.size() / 2)));
    zmPackageRefuseHookSet([&](const std::string &pkg) {
        if (pkg == path("tmp/install/C1_3.zip"))
            write("tmp/install/C1_3.zip", finished);
    });
    zmInstall();
    zmPackageRefuseHookSet({});
    EXPECT_EQ(count("zmInstallProduct():    ZIP REFUSED!!!\n"), 2);
    EXPECT_FALSE(zmPathExists(path("products/C1").c_str()));

    zmPlatClockAdvance(10000);
    zmInstall();
    EXPECT_EQ(read("products/C1/run"), "program C1_3.zip") << entries("log/agent.dbg");
    EXPECT_TRUE(zmPathExists(path("production/C1_3.zip").c_str()));
    EXPECT_EQ(count("zmInstallProduct():    Same zip as refused before; not unpacked again.\n"), 1);
    EXPECT_NE(entries("log/agent.dbg")
                  .find("zmInstallProduct(): Doing zip '" + path("tmp/install/C1_5.zip") +
                        "':\nzmInstallProduct():    Same zip as refused before; not unpacked again.\n"),
              std::string::npos)
        << entries("log/agent.dbg");
}

TEST_F(Install, TwoPackagesOfOneProductTheLaterWins)
{
    package("C1_1.zip", "C1", "first");
    package("C1_2.zip", "C1", "second");
    zmInstall();
    EXPECT_EQ(read("products/C1/run"), "second");
    EXPECT_STREQ(zmProductFind("C1")->zipName, "C1_2.zip");
    EXPECT_LT(entries("log/agent.dbg").find("Doing zip '" + path("tmp/install/C1_1.zip")),
              entries("log/agent.dbg").find("Doing zip '" + path("tmp/install/C1_2.zip")));
}

TEST_F(Install, AgentPackageSetsTheUpdateFlag)
{
    package("A1_9.zip", "A1", "agent v9");
    zmInstall();
    EXPECT_EQ(read("products/A1/run"), "agent v9");
    EXPECT_EQ(zmProductFind("A1")->agentUpdate, 1);
    EXPECT_EQ(count("zmInstallProduct():    Skipping exe kill since this is main agent product.\n"), 1);
}

TEST_F(Install, LogLevelTwoTellsOfAnEmptyFolder)
{
    zmLogSetLevel(2);
    zmInstall();
    zmInstall();
    zmLogSetLevel(0);
    EXPECT_EQ(count("zmInstallCheck(): Global Log Level is now 2.\n"), 1);
    EXPECT_EQ(count("zmInstallCheck(): No products need to be installed right now.\n"), 2);
}

TEST_F(Install, TheRunningProgramIsEndedBeforeItsFilesAreCopied)
{
    program("products/C1/run");
    int pid = start("products/C1/run");
    package("C1_4.zip", "C1", "program v4");
    zmInstall();
    EXPECT_TRUE(ends(pid));
    EXPECT_EQ(read("products/C1/run"), "program v4");
    std::string log = entries("log/agent.dbg");
    EXPECT_LT(log.find("zmInstallProduct():    Kill product exe if running (run).\n"
                       "zmInstallProduct():    Processes killed: 1.\n"),
              log.find("zmInstallProduct():    Copying files into product directory...\n"))
        << log;
}

TEST_F(Install, APackageReplacedDuringItsInstallIsLeftForTheNextPass)
{
    runningClock();
    // A writer that takes no lock puts the next package in place of the one
    // being unpacked; here the old server, told to stop, does it.
    auto make = [this](const std::string &zip, const std::string &server) {
        std::string manifest = "PRODUCT_ID=C6\nPRODUCT_NAME=Remote control\nEXE=" + crc(server) +
                               "|tvnserver" ZM_EXE_SUFFIX "\n";
        zmTestMakeZip(path(zip),
                      {{"manifest", manifest, 0100644}, {"tvnserver" ZM_EXE_SUFFIX, server, 0100755}});
        return read(zip);
    };
    const std::string v1 = "#!/bin/sh\n# v1\n", v2 = "#!/bin/sh\n# v2\n";
    make("tmp/install/C6.zip", v1);
    std::string second = make("v2.zip", v2);
    ASSERT_TRUE(write("products/C6/tvnserver" ZM_EXE_SUFFIX,
                      "#!/bin/sh\nmv -f '" + path("v2.zip") + "' '" + path("tmp/install/C6.zip") + "'\n"));
    ::chmod(path("products/C6/tvnserver" ZM_EXE_SUFFIX).c_str(), 0755);
    zmInstall();
    EXPECT_EQ(read("products/C6/tvnserver" ZM_EXE_SUFFIX), v1);
    // Production holds no bytes that were not installed; the next package waits.
    EXPECT_NE(read("production/C6.zip"), second);
    EXPECT_NE(zmProductFind("C6")->productionCrc, zmCrc32Update(0, second.data(), second.size()));
    EXPECT_EQ(read("tmp/install/C6.zip"), second);

    zmPlatClockAdvance(10000);
    zmInstall();
    EXPECT_EQ(read("products/C6/tvnserver" ZM_EXE_SUFFIX), v2);
    EXPECT_EQ(read("production/C6.zip"), second);
    EXPECT_EQ(zmProductFind("C6")->productionCrc, zmFileCrc32(path("production/C6.zip").c_str()));
    EXPECT_FALSE(zmPathExists(path("tmp/install/C6.zip").c_str()));
}

TEST_F(Install, TheRemoteControlPackageStopsItsServerAndReflectorFirst)
{
    runningClock();
    program("products/C6/tvnserver" ZM_EXE_SUFFIX);
    program("products/C6/fernclient" ZM_EXE_SUFFIX);
    int server = start("products/C6/tvnserver" ZM_EXE_SUFFIX);
    int reflector = start("products/C6/fernclient" ZM_EXE_SUFFIX);
    std::string manifest = "PRODUCT_ID=C6\nPRODUCT_NAME=Remote control\nEXE=" + crc("server v2") +
                           "|tvnserver" ZM_EXE_SUFFIX "\nFILE=" + crc("reflector v2") +
                           "|fernclient" ZM_EXE_SUFFIX "\n";
    zmTestMakeZip(path("tmp/install/C6_2.zip"), {{"manifest", manifest, 0100644},
                                                 {"tvnserver" ZM_EXE_SUFFIX, "server v2", 0100755},
                                                 {"fernclient" ZM_EXE_SUFFIX, "reflector v2", 0100755}});
    zmInstall();
    std::vector<Call> made = callsOf(path("products/C6/tvnserver" ZM_EXE_SUFFIX ".calls"));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].args, "-stop -silent");
    EXPECT_EQ(made[1].folder, path("products/C6"));
    EXPECT_TRUE(ends(server));
    EXPECT_TRUE(ends(reflector));
    EXPECT_EQ(read("products/C6/tvnserver" ZM_EXE_SUFFIX), "server v2");
    std::string log = entries("log/agent.dbg");
    EXPECT_LT(log.find("zmInstallSpecialCases(): Special case for product 'C6'.\n"
                       "zmInstallSpecialCases(): Stopping VNC services and kill reflector processes...\n"
                       "zmInstallSpecialCases(): Done.\n"),
              log.find("zmInstallProduct():    Copying files into product directory...\n"))
        << log;
}

} // namespace
