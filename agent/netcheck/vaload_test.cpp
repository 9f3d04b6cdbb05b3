#include "agent/netcheck/vaload.h"

#include <sys/stat.h>

#include "agent/collect/collection.h"
#include "agent/netcheck/snmp.h"
#include "agent/netcheck/va_fixture.h"
#include "agent/netcheck/vathread.h"
#include "common/memory.h"
#include "zm/platform/registry.h"

namespace
{

class VaLoad : public ZmVaTest
{
protected:
    void writeList(const std::string &text)
    {
        char *scrambled = zmTextScramble(text.c_str());
        ASSERT_NE(scrambled, nullptr);
        write("virtualAgents/agents.dat", scrambled);
        zmFreeMemory(scrambled);
    }
    // A peer record on the device, as its first SNMP check leaves it.
    static void givePsc(zmVaCfgRec *r)
    {
        zmSnmpPsc *p = nullptr;
        ASSERT_EQ(zmSnmpInitializePSC(&p, "10.0.0.2", "c", "2c", 5, 5, 2, 30, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 161),
                  1);
        r->dev.psc = zmVaPscPtr(p, zmSnmpPscDelete);
    }
};

TEST_F(VaLoad, AtStartFromTheFilesOnDisk)
{
    writeList("VA1\t10.0.0.1\t10.0.0.2\tsecret-ro\nVA2\t10.0.0.3\t10.0.0.4\ndotted.id\th\ts\n");
    const std::string va1 = "T0:300\nVa:60\n";
    write("virtualAgents/VA1.va", va1);
    write("virtualAgents/dotted.id.va", "T0:300\n");
    write("virtualAgents/state/dotted.id.zmt", "1705400000");
    // Left by devices that are gone, and by older versions.
    write("virtualAgents/OLD.va", "T0:300\n");
    write("virtualAgents/state/OLD.zmt", "1");
    write("virtualAgents/state/OLD.zmp", "x");
    write("virtualAgents/mapping", "old");
    std::filesystem::create_directories(path("virtualAgents/folder.va"));

    zmVaLoad();
    // Missing files are not waited for.
    EXPECT_TRUE(sleeps.empty());

    zmVaCfgRec *r1 = va("VA1"), *r2 = va("VA2"), *r3 = va("dotted.id");
    ASSERT_TRUE(r1 && r2 && r3);
    // Every entry's CRC is its file's: the first check asks for no
    // configuration that is current.
    EXPECT_EQ(r1->crc, zmCrc32Update(0, va1.data(), va1.size()));
    EXPECT_EQ(r2->crc, 0u);
    EXPECT_EQ(r1->dev.crc, r1->crc);
    EXPECT_EQ(r1->dev.enabled, 1);
    EXPECT_EQ(r1->dev.cfg.pingFreq, 60);
    EXPECT_EQ(r2->dev.enabled, 0);
    EXPECT_EQ(r2->dev.community, ZM_VA_DEFAULT_COMMUNITY);
    EXPECT_EQ(r3->dev.nextTrend, 1705400000);
    EXPECT_NE(agentLog().find("zmVaGetChksums(): No cfg file found for 'VA2'\n"), std::string::npos);

    EXPECT_EQ(vaPayloads(), (std::vector<std::string>{status("VA1", "nNcBe"), status("dotted.id", "nNcBe")}));
    EXPECT_FALSE(exists("virtualAgents/OLD.va"));
    EXPECT_FALSE(exists("virtualAgents/state/OLD.zmt"));
    EXPECT_FALSE(exists("virtualAgents/state/OLD.zmp"));
    EXPECT_FALSE(exists("virtualAgents/mapping"));
    EXPECT_TRUE(exists("virtualAgents/dotted.id.va"));
    EXPECT_TRUE(exists("virtualAgents/state/dotted.id.zmt"));
    EXPECT_TRUE(exists("virtualAgents/folder.va"));
    EXPECT_NE(agentLog().find("Virtual Agent Cfg (zmVaLoad):"), std::string::npos);
    EXPECT_EQ(agentLog().find("secret-ro"), std::string::npos);
    EXPECT_EQ(read("log/virtualAgent.dbg").find("secret-ro"), std::string::npos);

    // The list the load applied is not applied again.
    EXPECT_EQ(zmVaCfgUpdate(1), 0);
    EXPECT_EQ(vaDps().size(), 2u);
}

TEST_F(VaLoad, AListOfAnyLength)
{
    // Twenty devices: past the length at which a character, its position
    // and the offset leave three digits.
    std::string list;
    for (int i = 1; i <= 20; i++)
        list += "VIRTUAL-DEVICE-" + std::to_string(i) + "\t10.0.0." + std::to_string(i) + "\t10.0.1." +
                std::to_string(i) + "\tcommunity-ro\n";
    ASSERT_GT(list.size(), 800u);
    writeList(list);
    zmVaLoad();
    EXPECT_EQ(zmVaListEntries().size(), 20u);
    ASSERT_NE(va("VIRTUAL-DEVICE-20"), nullptr);
    EXPECT_EQ(va("VIRTUAL-DEVICE-20")->dev.snmpHost, "10.0.1.20");
}

TEST_F(VaLoad, WithoutAUsableList)
{
    struct {
        const char *name, *list, *line;
    } cases[] = {
        {"no list", nullptr, "zmVaLoad(): No mapping file available.\n"},
        {"damaged list", "065066x", "zmVaLoad(): The virtual agent list in '"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("virtualAgents/agents.dat"));
        if (c.list)
            write("virtualAgents/agents.dat", c.list);
        write("virtualAgents/VA1.va", "T0:300\n");
        size_t from = logSize("log/agent.dbg");
        zmVaLoad();
        EXPECT_NE(logSince(from, "log/agent.dbg").find(c.line), std::string::npos);
        EXPECT_NE(read("log/virtualAgent.dbg").find(c.line), std::string::npos);
        EXPECT_TRUE(zmVaListEntries().empty());
        // No device: its files go.
        EXPECT_FALSE(exists("virtualAgents/VA1.va"));
    }
}

TEST_F(VaLoad, ChangedHostsQueueTheirResets)
{
    setList("VA1\tp1\ts1\tc1\n");
    receiveVa("VA1", "T0:300\n");
    ASSERT_EQ(zmVaCfgUpdate(1), 1);
    ASSERT_EQ(vaPayloads(), std::vector<std::string>{status("VA1", "nNcBe")});
    struct {
        const char *name, *list;
        std::vector<const char *> resets; // the classes of each status point
    } cases[] = {
        {"same list", "VA1\tp1\ts1\tc1\n", {}},
        {"ping host", "VA1\tp2\ts1\tc1\n", {"Nc"}},
        {"SNMP host", "VA1\tp2\ts2\tc1\n", {"nBe"}},
        {"community", "VA1\tp2\ts2\tc2\n", {"nBe"}},
        {"both hosts", "VA1\tp3\ts3\tc2\n", {"Nc", "nBe"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zmVaCfgRec *r = va("VA1");
        givePsc(r);
        std::filesystem::remove_all(path("virtualAgents/data"));
        std::filesystem::create_directories(path("virtualAgents/data"));
        size_t from = logSize();
        setList(c.list);
        EXPECT_EQ(zmVaCfgUpdate(1), 1);
        std::vector<std::string> want;
        for (const char *classes : c.resets)
            want.push_back(status("VA1", classes));
        EXPECT_EQ(vaPayloads(), want);
        bool changed = !c.resets.empty();
        EXPECT_EQ(logSince(from).find("zmVaCfgUpdate(): Virtual Agent list has changed.\n") !=
                      std::string::npos,
                  changed);
        EXPECT_EQ(r->dev.psc == nullptr, changed);
        EXPECT_EQ(r->dev.pingHost, r->pingHost);
        EXPECT_EQ(r->dev.snmpHost, r->snmpHost);
        EXPECT_EQ(r->dev.community, r->community);
    }
}

TEST_F(VaLoad, ADeviceThatLeavesLosesItsFilesAndComesBack)
{
    setList("VA1\tp\ts\nVA2\tp\ts\n");
    receiveVa("VA1", "T0:300\nZM_EXT_SEPARATOR\nEXT\tmain\n");
    receiveVa("VA2", "T0:300\n");
    for (const char *f : {"VA1.zmt", "VA1.zmp", "VA1.zmp1"})
        write(std::string("virtualAgents/state/") + f, "1");
    write("virtualAgents/VA1.version", "1\n");
    ASSERT_EQ(zmVaCfgUpdate(1), 1);
    ASSERT_NE(cfgOf(g_zmExt.tmp, "EXT", "VA1", "main"), nullptr);
    ASSERT_EQ(cfgOf(g_zmExt.tmp, "EXT", "VA1", "main")->enabled, 1);

    setList("VA2\tp\ts\n");
    zmVaCfgRec *r1 = va("VA1");
    EXPECT_EQ(r1->crc, ZM_VA_CRC_REMOVED);
    size_t from = logSize();
    EXPECT_EQ(zmVaCfgUpdate(1), 1);
    EXPECT_NE(logSince(from).find("zmVaCfgUpdate(): Virtual Agent list has changed.\n"), std::string::npos);
    EXPECT_EQ(r1->dev.removed, 1);
    EXPECT_EQ(r1->dev.crc, ZM_VA_CRC_REMOVED);
    EXPECT_FALSE(exists("virtualAgents/VA1.va"));
    for (const char *f : {"VA1.zmt", "VA1.zmp", "VA1.zmp1"})
        EXPECT_FALSE(exists(std::string("virtualAgents/state/") + f)) << f;
    EXPECT_TRUE(exists("virtualAgents/VA1.version"));
    EXPECT_TRUE(exists("virtualAgents/VA2.va"));
    EXPECT_EQ(cfgOf(g_zmExt.tmp, "EXT", "VA1", "main")->enabled, 0);

    // Back: the same record, its configuration read anew.
    setList("VA1\tp\ts\nVA2\tp\ts\n");
    receiveVa("VA1", "T0:600\n");
    EXPECT_EQ(zmVaCfgUpdate(1), 1);
    EXPECT_EQ(va("VA1"), r1);
    EXPECT_EQ(r1->dev.removed, 0);
    EXPECT_EQ(r1->dev.enabled, 1);
    EXPECT_EQ(r1->dev.cfg.trendFreq, 600);
    EXPECT_EQ(r1->dev.cfg.version, "1");
}

TEST_F(VaLoad, AnEmptyListRemovesEveryDevice)
{
    setList("VA1\tp\ts\n");
    receiveVa("VA1", "T0:300\n");
    zmVaCfgUpdate(1);
    zmMutexLock(&g_zmVaMutex, "test");
    zmVaMarkAllRemoved();
    zmVaListSetCheckTime(zmPlatNow());
    zmMutexUnlock(&g_zmVaMutex, "test");
    EXPECT_EQ(va("VA1")->crc, ZM_VA_CRC_REMOVED);
    zmVaCfgUpdate(1);
    EXPECT_FALSE(exists("virtualAgents/VA1.va"));
    // Its next check asks for the configuration again.
    setList("VA1\tp\ts\n");
    EXPECT_EQ(va("VA1")->crc, ZM_VA_CRC_REMOVED);
}

TEST_F(VaLoad, ABusyDeviceIsAppliedByALaterUpdate)
{
    setList("VA1\tp\ts\nVA2\tp\ts\n");
    receiveVa("VA1", "T0:300\n");
    receiveVa("VA2", "T0:300\n");
    ASSERT_EQ(zmVaCfgUpdate(1), 1);
    va("VA1")->dev.busy = 1;
    setList("VA1\tp\tnew\nVA2\tp\tnew\n");
    sleeps.clear();
    EXPECT_EQ(zmVaCfgUpdate(1), 0);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(va("VA1")->dev.snmpHost, "s");
    EXPECT_EQ(va("VA2")->dev.snmpHost, "new");
    va("VA1")->dev.busy = 0;
    EXPECT_EQ(zmVaCfgUpdate(1), 1);
    EXPECT_EQ(va("VA1")->dev.snmpHost, "new");
    EXPECT_EQ(zmVaCfgUpdate(1), 0);
}

TEST_F(VaLoad, TheDefaultCommunityIsASetting)
{
    setList("VA1\tp\ts\n");
    EXPECT_EQ(va("VA1")->community, ZM_VA_DEFAULT_COMMUNITY);
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "SnmpCommunity", zmRegValueSz("site-ro")),
              ZM_ERROR_SUCCESS);
    setList("VA1\tp\ts\nVA2\tp\ts\tgiven\n");
    EXPECT_EQ(va("VA1")->community, "site-ro");
    EXPECT_EQ(va("VA2")->community, "given");
}

TEST_F(VaLoad, TheThreadPausesDuringTheRebootHoldOff)
{
    setList("VA1\tp\ts\n");
    receiveVa("VA1", "T0:300\n");
    zmRebootHoldOffSet(zmPlatNow() + 60);
    zmVaThreadPass();
    EXPECT_EQ(va("VA1")->dev.present, 0);
    zmRebootHoldOffSet(0);
    zmVaThreadPass();
    EXPECT_EQ(va("VA1")->dev.enabled, 1);
}

} // namespace
