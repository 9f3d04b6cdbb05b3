#include "updaters/agentUpdate/components.h"

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home_fixture.h"
#include "common/log.h"

namespace
{

class AgComponentsTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmCrc32TableInit();
        zmLogSetStyle(ZM_LOG_FORCE_LF); // as the updaters write
        openLog(&log_, "update.dbg");
    }
    void TearDown() override
    {
        zmDebugRecFree(&log_);
        ZmHomeTest::TearDown();
    }
    // Builds the list; the active names in order.
    std::string build(const char *type = "StandardServer", int *changed = nullptr)
    {
        int c = buildComponentList(&list_, "OS", type, &log_);
        if (changed)
            *changed = c;
        std::string names;
        for (const zmComponent &x : list_)
            if (x.active)
                names += x.name + " ";
        return names;
    }
    zmDebugRec *log_ = nullptr;
    zmComponentList list_;
};

TEST_F(AgComponentsTest, AgentGatewayAndExtensionsOfTheStateFile)
{
    const struct {
        const char *type, *exts, *active;
    } cases[] = {
        {"StandardServer", nullptr, "agent-OS "},
        {"GatewayServer", nullptr, "agent-OS gateway-OS "},
        {"StandardServer", "snmp\t1.2\tx\r\n\nlogs\n\n", "agent-OS snmp-OS logs-OS "},
        {"StandardServer", "../evil\tx\nok\n", "agent-OS ok-OS "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exts ? c.exts : c.type);
        list_.clear();
        zmFileDelete(path("state/exts.sta").c_str());
        if (c.exts) {
            ASSERT_TRUE(write("state/exts.sta", c.exts));
        }
        EXPECT_EQ(build(c.type), c.active);
    }
    // A missing state file is tried four times, a second apart.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000), 3 * 2);
}

TEST_F(AgComponentsTest, ChangesOfTheListAndOfTheProductionPackages)
{
    ASSERT_TRUE(write("state/exts.sta", "snmp\nlogs\n"));
    int changed = 0;
    build("StandardServer", &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_NE(entries("log/update.dbg")
                  .find("buildComponentList(): Active Component List Changed:\n"
                        "   'agent-OS', cs=0, mt=-1\n"),
              std::string::npos);
    build("StandardServer", &changed);
    EXPECT_EQ(changed, 0);

    // An extension removed: changed, and no longer listed.
    ASSERT_TRUE(write("state/exts.sta", "snmp\n"));
    EXPECT_EQ(build("StandardServer", &changed), "agent-OS snmp-OS ");
    EXPECT_EQ(changed, 1);

    // An installed package is summed; deleted, its sum is the missing file's.
    ASSERT_TRUE(write("production/agent-OS.zip", "package"));
    build("StandardServer", &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(zmComponentFind(&list_, "agent-OS")->cs, zmStringCrc32("package"));
    zmFileDelete(path("production/agent-OS.zip").c_str());
    build("StandardServer", &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(zmComponentFind(&list_, "agent-OS")->cs, 4294967295u);
    EXPECT_NE(entries("log/update.dbg").find("   'agent-OS', cs=4294967295, mt=-1\n"), std::string::npos);
}

} // namespace
