// System profile and application list, and the mobile views that run the
// administration scripts (stand-ins that say what they were given).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/memory.h"
#include "common/strings.h"
#include "robot/cmdlist.h"
#include "robot/inventory.h"
#include "robot/perfcmds.h"
#include "robot/sampler.h"
#include "zm/platform/clock.h"
#include "zm/platform/osfacts.h"
#include "zm/platform/registry.h"

namespace
{

std::string nv(const std::string &name, const std::string &value)
{
    return "<NV><N>" + name + "</N><V>" + value + "</V></NV>";
}

const std::string kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

} // namespace

class RobotInventory : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockReal();
        zmDirMakePath(path("robot/tmp").c_str());
        zmDirMakePath(path("robot/scripts").c_str());
        zmDirMakePath(path("robot/bin").c_str());
        zmHomeSet(path("robot").c_str());
        zmRegFlushCache();
        zmRobotProfileInit();
        zmRobotPollReset();
    }
    void TearDown() override
    {
        zmRobotPollReset();
        zmRobotProfileInit();
        zmRegFlushCache();
        ZmHomeTest::TearDown();
    }
    std::string run(void (*handler)(zmCmd *), const char *op, const std::string &params)
    {
        texts_.push_back(op);
        char *opCode = texts_.back().data();
        texts_.push_back(params);
        auto c = std::make_unique<zmCmd>();
        c->opCode = opCode;
        c->parameters = texts_.back().data();
        handler(c.get());
        std::string r = c->dynamicResult && *c->dynamicResult ? c->dynamicResult : c->result;
        zmFreeAndNull(&c->dynamicResult);
        return r;
    }
    static void app(const char *sub, const char *name, const char *version)
    {
        ASSERT_EQ(zmRegSet(kUninstall + sub, "DisplayName", zmRegValueSz(name)), ZM_ERROR_SUCCESS);
        ASSERT_EQ(zmRegSet(kUninstall + sub, "DisplayVersion", zmRegValueSz(version)), ZM_ERROR_SUCCESS);
    }
    // The console script host: runs the script named after its switches with python.
    void scriptHost()
    {
        std::string host = root_.path() + "/programs/cscript";
        zmTestWriteFile(host, "#!/usr/bin/python3\nimport os, sys\n"
                              "args = [a for a in sys.argv[1:] if not a.startswith('/')]\n"
                              "os.execvp('python3', ['python3'] + args)\n");
        chmod(host.c_str(), 0755);
    }
    ZmTestPlatformRoot root_;
    std::deque<std::string> texts_;
};

TEST_F(RobotInventory, SystemProfileFilteredByAttributeName)
{
    std::string cpu = run(zmCmdProfile, "system profile", nv("Regex", "CPU"));
    ASSERT_EQ(cpu.rfind("^~^T,2,Attribute,Value\n", 0), 0u) << cpu;
    std::vector<std::string> names;
    for (size_t at = cpu.find('\n') + 1; at < cpu.size(); at = cpu.find('\n', at) + 1)
        names.push_back(cpu.substr(at, cpu.find('\t', at) - at));
    EXPECT_EQ(names,
              (std::vector<std::string>{"CPU ID", "CPU Mhz", "CPU Count", "CPU Type", "CPU Vendor ID"}));
    EXPECT_EQ(run(zmCmdProfile, "system profile", nv("Regex", "cpu")), "No profile information found.");
    EXPECT_NE(run(zmCmdProfile, "system profile", nv("Regex", "cpu") + nv("Case Sensitive?", "false"))
                  .find("CPU ID"),
              std::string::npos);

    std::string disks = run(zmCmdProfile, "system profile", nv("Regex", "^Disk$"));
    ASSERT_EQ(disks.rfind("^~^T,2,Attribute,Value\nDisk\t", 0), 0u) << disks;
    for (size_t at = disks.find('\n') + 1; at < disks.size(); at = disks.find('\n', at) + 1)
        EXPECT_EQ(disks.compare(at, 5, "Disk\t"), 0) << "disk rows only";
    EXPECT_NE(disks.find("Disk\t/ "), std::string::npos);

    std::string all = run(zmCmdProfile, "system profile", nv("Regex", "("));
    EXPECT_NE(all.find("\nOS Name\t"), std::string::npos) << "a pattern that does not compile is dropped";
    EXPECT_NE(all.find("\nDisk\t"), std::string::npos);
}

TEST_F(RobotInventory, ApplicationListSortedFilteredAndCapped)
{
    app("b", "Zeta Tools", "2.0");
    app("a", "Alpha & Omega", "1.5");
    app("c", "alpha lower", "0.1");
    EXPECT_EQ(run(zmCmdApps, "application list", ""),
              "^~^T,2,Application,Version\nAlpha &amp; Omega\t1.5\nZeta Tools\t2.0\nalpha lower\t0.1\n");
    EXPECT_EQ(run(zmCmdApps, "application list", nv("Regex", "ALPHA")),
              "^~^T,2,Application,Version\nAlpha &amp; Omega\t1.5\nalpha lower\t0.1\n")
        << "caseless by default";
    EXPECT_EQ(run(zmCmdApps, "application list", nv("Regex", "ALPHA") + nv("Case Sensitive?", "true")),
              "No applications were found.");
    EXPECT_EQ(run(zmCmdApps, "application list", nv("max", "1")),
              "^~^T,2,Application,Version\nAlpha &amp; Omega\t1.5\n");
    EXPECT_EQ(run(zmCmdApps, "application list", nv("Regex", "[") + nv("max", "0")),
              "^~^T,2,Application,Version\nAlpha &amp; Omega\t1.5\nZeta Tools\t2.0\nalpha lower\t0.1\n")
        << "a pattern that does not compile answers the whole list";
    EXPECT_EQ(run(zmCmdIPhoneApps, "iphone_apps", nv("Regex", "Zeta")), "iPhone Apps\nZeta Tools|2.0\n");
}

// An entry's texts are whatever the registry holds: none adds a field, a row
// or a marked cell to the table or the mobile list.
TEST_F(RobotInventory, ApplicationTextsAddNoFieldOrRow)
{
    app("a", "Tab\tName\nForged\tRow {!PID=1}", "1\t2|3");
    EXPECT_EQ(run(zmCmdApps, "application list", ""),
              "^~^T,2,Application,Version\nTab_Name_Forged_Row (!PID=1}\t1_2|3\n");
    EXPECT_EQ(run(zmCmdIPhoneApps, "iphone_apps", ""), "iPhone Apps\nTab_Name_Forged_Row {!PID=1}|1_2_3\n");
}

TEST_F(RobotInventory, MobileViewsThatRunScripts)
{
    // Without the users script the task manager still has performance and processes.
    zmRobotPollLock("test");
    zmProcessRec *r = zmProcessRecAllocate();
    r->name = zmStrDup("db");
    r->lowerName = zmStrDup("db");
    r->owner = zmStrDup("HOST\\ann");
    r->pid = 20;
    zmListAppend(&g_zmRobotPoll.procs.list, r);
    zmPollTopsBuild();
    std::string perf = zmIPhonePerfResults(20);
    zmRobotPollUnlock("test");
    const std::string procs = "iPhone Procs|Start\ndb|20|HOST|0.00|0\niPhone Procs|End\n";
    EXPECT_EQ(run(zmCmdIPhoneTaskManager, "iphone_task_manager", ""), perf + procs);
    EXPECT_EQ(run(zmCmdIPhoneUsers, "iphone_users", ""), "Failed to run termserverSessions.vbs.");

    scriptHost();
    write("robot/scripts/iphoneUsers.vbs",
          "print('iPhone Users|Start')\nprint('ann|1')\nprint('iPhone Users|End')\n");
    const std::string users = "iPhone Users|Start\nann|1\niPhone Users|End\n";
    EXPECT_EQ(run(zmCmdIPhoneUsers, "iphone_users", ""), users);
    EXPECT_EQ(run(zmCmdIPhoneTaskManager, "iphone_task_manager", ""), perf + users + procs);

    // The event-log program needs .NET 2 below the Windows folder.
    write("robot/bin/iphoneEventLog", "#!/usr/bin/python3\nimport sys\nprint('events', sys.argv[1:])\n");
    chmod(path("robot/bin/iphoneEventLog").c_str(), 0755);
    const std::string params = nv("PARAMS", "-l System -n 5");
    EXPECT_EQ(run(zmCmdIPhoneEventLog, "iphone_eventlog", params),
              "iPhone Msg|This action requires .NET V2 installed on the remote machine.");
    zmTestWriteFile(zmPlatGetWindowsDirectory() + "/Microsoft.NET/Framework/v2.0.50727/mscorlib.dll", "");
    EXPECT_EQ(run(zmCmdIPhoneEventLog, "iphone_eventlog", params), "events ['-l', 'System', '-n', '5']\n");
    EXPECT_FALSE(zmPathExists(path("robot/tmp/0.out").c_str()));
}
