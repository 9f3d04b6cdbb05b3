#include "robot/cmdtable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "common/home_fixture.h"

class CmdAccess : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmCmdTableBuild();
        zmCmdAccessReset();
        openLog(&log_, "robot.dbg");
    }
    void TearDown() override
    {
        zmDebugRecFree(&log_);
        ZmHomeTest::TearDown();
    }
    int allowed(const char *name) { return zmCmdTableFind(name)->allowed.load(); }
    // A later write must look changed by its time too.
    void put(const char *file, const std::string &text)
    {
        write(std::string("override/") + file, text);
        std::string p = path(std::string("override/") + file);
        struct timespec t[2] = {{0, UTIME_NOW}, {static_cast<time_t>(++stamp_), 0}};
        utimensat(AT_FDCWD, p.c_str(), t, 0);
    }
    zmDebugRec *log_ = nullptr;
    long stamp_ = 1000000;
};

TEST(CmdTable, SortedWithUnixMarks)
{
    zmCmdTableBuild();
    ASSERT_EQ(zmCmdTableSize(), 82u);
    EXPECT_STREQ(zmCmdTableAt(0)->name, "account disable");
    EXPECT_STREQ(zmCmdTableAt(81)->name, "windows firewall summary");
    for (size_t i = 1; i < zmCmdTableSize(); ++i)
        EXPECT_LT(std::strcmp(zmCmdTableAt(i - 1)->name, zmCmdTableAt(i)->name), 0);
    int unix = 0;
    for (size_t i = 0; i < zmCmdTableSize(); ++i)
        unix += zmCmdTableAt(i)->unixOnly;
    EXPECT_EQ(unix, 12);
    EXPECT_EQ(zmCmdTableFind("lanscan")->unixOnly, 1);
    EXPECT_EQ(zmCmdTableFind("Ping"), nullptr);
    EXPECT_EQ(zmCmdTableFind("ping "), nullptr);
    EXPECT_STREQ(zmCmdTableAt(59)->name, "robot update allow");
}

TEST_F(CmdAccess, AllowAndDenyFiles)
{
    struct Step {
        const char *what, *file, *text; // text NULL: remove the file
        int changed;
        int ping, netstat, reboot;
    } steps[] = {
        {"nothing yet", nullptr, nullptr, 0, 1, 1, 1},
        {"deny with case and a trailing blank", "cmd.deny", "PING \r\nreboot\n", 1, 0, 1, 0},
        {"allow names one", "cmd.allow", "netstat\n", 1, 0, 1, 0},
        {"allow also names another", "cmd.allow", "netstat\nPing\t\n", 1, 1, 1, 0},
        {"allow emptied: deny is read again only when it changes", "cmd.allow", "", 0, 1, 1, 0},
        {"deny changed while allow is empty", "cmd.deny", "netstat\n", 1, 1, 0, 1},
        {"allow names ping alone", "cmd.allow", "ping\n", 1, 1, 0, 0},
        {"removed allow does not allow again", "cmd.allow", nullptr, 0, 1, 0, 0},
        {"unknown names are ignored", "cmd.deny", "nosuch\nreboot\n", 1, 1, 1, 0},
    };
    for (const Step &s : steps) {
        int changed = 0;
        if (s.file && s.text) {
            put(s.file, s.text);
        } else if (s.file) {
            std::remove(path(std::string("override/") + s.file).c_str());
        }
        changed = zmCmdAccessCheck(&log_);
        EXPECT_EQ(changed, s.changed) << s.what;
        EXPECT_EQ(allowed("ping"), s.ping) << s.what;
        EXPECT_EQ(allowed("netstat"), s.netstat) << s.what;
        EXPECT_EQ(allowed("reboot"), s.reboot) << s.what;
    }
    std::string log = read("log/robot.dbg");
    EXPECT_NE(
        log.find("Command access has changed:\n      Command        Allow\n-------------------- -----\n"),
        std::string::npos);
    EXPECT_NE(log.find("                ping True\n"), std::string::npos);
}
