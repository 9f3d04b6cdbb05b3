#include "deskagent/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "common/task.h"
#include "deskagent/desk_fixture.h"

namespace
{

TEST(ProcessOfProduct, NameLowerCasedWholeAndTheExecutableInTheFolder)
{
    ZmProcInfo p;
    p.name = "TvnServer";
    struct Case {
        const char *name, *exe;
        bool running, match;
    } cases[] = {
        {"tvnserver", "/h/products/C6/TvnServer", true, true},
        {"tvnserver", "/h/products/C6/bin/TvnServer", true, true},
        {"tvnserv", "/h/products/C6/TvnServer", true, false},    // whole names only
        {"tvnserver", "/usr/bin/TvnServer", true, false},        // a stranger's program
        {"tvnserver", "/h/products/C60/TvnServer", true, false}, // a sibling folder
        {"tvnserver", "", true, false},                          // executable unreadable
        {"tvnserver", "/h/products/C6/TvnServer", false, false}, // a zombie
        {"", "/h/products/C6/TvnServer", true, false},
    };
    for (const Case &c : cases) {
        p.running = c.running;
        EXPECT_EQ(zmProcessOfProduct(p, c.name, c.exe, "/h/products/C6"), c.match) << c.name << " " << c.exe;
    }
}

class Process : public DeskTest
{
};

TEST_F(Process, EndsOnlyTheProductsProgramAndTellsWhetherItRuns)
{
    program("products/C1/Run");
    program("elsewhere/Run");
    char text[ZM_ERR_LEN] = "";
    ASSERT_EQ(zmLaunchDetached(('"' + path("products/C1/Run") + "\" -p").c_str(), path("products/C1").c_str(),
                               text),
              1);
    ASSERT_EQ(zmLaunchDetached(('"' + path("elsewhere/Run") + '"').c_str(), path("elsewhere").c_str(), text),
              1);
    int ours = calls("products/C1/Run", 1).at(0).pid;
    int stranger = calls("elsewhere/Run", 1).at(0).pid;

    std::string folder = path("products/C1");
    char err[ZM_ERR_LEN] = "";
    EXPECT_EQ(zmProcessIsRunning("run.exe", folder.c_str(), err), 1);
    EXPECT_EQ(zmProcessKillByName("RUN", folder.c_str()), 1);
    EXPECT_TRUE(ends(ours));
    EXPECT_TRUE(alive(stranger));
    int64_t before = zmPlatMonoMs();
    EXPECT_EQ(zmProcessIsRunning("run", folder.c_str(), err), 2);
    EXPECT_EQ(zmPlatMonoMs() - before, 4000); // four looks, 1 s apart
    EXPECT_EQ(zmProcessKillByName("run", folder.c_str()), 0);
    EXPECT_EQ(zmProcessKillByName("", folder.c_str()), 0);
}

// A product's program started through a link in its folder (Run for the
// Run-2 it runs) is found and ended by the link's name too, as ps names it.
TEST_F(Process, AProgramStartedThroughALinkIsFoundByTheLinksName)
{
    program("products/C3/Run-2");
    std::filesystem::create_symlink("Run-2", path("products/C3/Run"));
    std::string folder = path("products/C3");
    char text[ZM_ERR_LEN] = "", err[ZM_ERR_LEN] = "";
    ASSERT_EQ(zmLaunchDetached(('"' + path("products/C3/Run") + '"').c_str(), folder.c_str(), text), 1)
        << text;
    int pid = calls("products/C3/Run-2", 1).at(0).pid;
    EXPECT_EQ(zmProcessIsRunning("run", folder.c_str(), err), 1) << err;
    EXPECT_EQ(zmProcessKillByName("Run", folder.c_str()), 1);
    EXPECT_TRUE(ends(pid));
}

TEST_F(Process, TheNameAskedForMeetsTheTableAsTheLayerShowsIt)
{
    // The table shows "run?me" as "run_me" and a program in a sub-folder by
    // its base name; the manifest names them as the package holds them.
    struct Case {
        const char *file, *asked;
    } cases[] = {
        {"products/C2/run?me", "run?me"},
        {"products/C2/bin/prog", "bin/prog"},
        {"products/C2/Set{1}", "SET{1}.exe"},
    };
    std::string folder = path("products/C2");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        program(c.file);
        char text[ZM_ERR_LEN] = "", err[ZM_ERR_LEN] = "";
        ASSERT_EQ(zmLaunchDetached(('"' + path(c.file) + '"').c_str(), folder.c_str(), text), 1) << text;
        int pid = calls(c.file, 1).at(0).pid;
        EXPECT_EQ(zmProcessIsRunning(c.asked, folder.c_str(), err), 1) << err;
        EXPECT_EQ(zmProcessKillByName(c.asked, folder.c_str()), 1);
        EXPECT_TRUE(ends(pid));
    }
}

TEST_F(Process, AnUnreadableTableIsAnError)
{
    setenv("ZM_PROC_ROOT", path("noproc").c_str(), 1);
    char err[ZM_ERR_LEN] = "";
    int running = zmProcessIsRunning("run", path("products/C1").c_str(), err);
    int killed = zmProcessKillByName("run", path("products/C1").c_str());
    unsetenv("ZM_PROC_ROOT");
    EXPECT_EQ(running, 0);
    EXPECT_NE(std::string(err).find("Process table unreadable"), std::string::npos) << err;
    EXPECT_EQ(killed, -1);
}

} // namespace
