// The autostart registry monitor on a private registry: additions, removals
// and data changes each reported once, the weighted id, restarts with the
// state file, the exclude list, keys that are missing or unreadable.
#include "agent/collect/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/collect/profile_fixture.h"
#include "zm/platform/registry.h"

namespace
{

const std::string kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kRunOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

class AutostartTest : public ProfileTest
{
protected:
    void SetUp() override
    {
        ProfileTest::SetUp();
        zmRegMonitorReset();
    }
    void TearDown() override
    {
        zmRegMonitorReset();
        zmRegFlushCache();
        ProfileTest::TearDown();
    }
    static void setValue(const std::string &key, const char *name, const char *data)
    {
        ASSERT_EQ(zmRegSet("HKLM\\" + key, name, zmRegValueSz(data)), ZM_ERROR_SUCCESS);
    }
    static void deleteValue(const std::string &key, const char *name)
    {
        ASSERT_EQ(zmRegDelete("HKLM\\" + key, name), ZM_ERROR_SUCCESS);
    }
    // One check; the lines of its change packet (after the head), and the
    // types of what it queued.
    std::string check(std::string *types = nullptr)
    {
        zmWin32Registry(&g_zmTrendCfg, trend_, &procs_);
        std::string lines;
        for (const ZmQueuedDp &dp : take()) {
            if (types)
                *types += dp.type;
            if (dp.type != 'g')
                continue;
            // Client id, VarID, id and the time text twice.
            size_t at = 0;
            for (int i = 0; i < 5; i++)
                at = dp.payload.find('\n', at) + 1;
            lines += dp.payload.substr(at);
        }
        return lines;
    }
};

TEST_F(AutostartTest, EachAdditionRemovalAndDataChangeOnce)
{
    // A fresh root has no RunOnceEx key: it reads as empty, the checks go on.
    EXPECT_EQ(check(), "");
    EXPECT_EQ(read("state/registry.sta"), "EOF");
    setValue(kRun, "Tool", "c:\\tool.exe");
    std::string types;
    EXPECT_EQ(check(&types), "G\nSOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Tool\n2c:\\tool.exe\n\n");
    EXPECT_EQ(types, "gD");
    EXPECT_EQ(read("state/registry.sta"), kRun + "|Tool|c:\\tool.exe\nEOF");
    // The next check re-reads the entry and primes it; changes count after it.
    EXPECT_EQ(check(), "");
    setValue(kRun, "Tool", "c:\\tool2.exe");
    EXPECT_EQ(
        check(),
        "G\nSOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Tool\n4c:\\tool.exe\n5c:\\tool2.exe\n\n");
    setValue(kRun, "Tool", "c:\\tool3.exe");
    EXPECT_EQ(
        check(),
        "G\nSOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Tool\n4c:\\tool2.exe\n5c:\\tool3.exe\n\n");
    EXPECT_EQ(check(), "");
    deleteValue(kRun, "Tool");
    EXPECT_EQ(check(), "G\nSOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Tool\n3c:\\tool3.exe\n\n");
    EXPECT_EQ(check(), "");
    EXPECT_EQ(read("state/registry.sta"), "EOF");
}

// The registry's data may hold any text: it is one valid line of the packet.
TEST_F(AutostartTest, AnEntrysDataIsOneValidLineOfThePacket)
{
    EXPECT_EQ(check(), "");
    setValue(kRun, "Tool", "c:\\tool.exe\n3forged\xe9");
    EXPECT_EQ(check(), "G\nSOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Tool\n2c:\\tool.exe "
                       "3forged\xEF\xBF\xBD\n\n");
}

TEST_F(AutostartTest, AfterARestartAddedFirstRemovedSecondChangedNever)
{
    setValue(kRun, "Old", "o");
    setValue(kRun, "Keep", "k");
    setValue(kRunOnce, "Chg", "c1");
    EXPECT_EQ(check(), "");
    // The agent stops; the machine changes meanwhile.
    zmRegMonitorReset();
    deleteValue(kRun, "Old");
    setValue(kRunOnce, "Chg", "c2");
    setValue(kRun, "New", "n");
    EXPECT_EQ(check(), "G\n" + kRun + "\\New\n2n\n\n");
    EXPECT_EQ(check(), "G\n" + kRun + "\\Old\n3o\n\n");
    EXPECT_EQ(check(), "");
    // registry.prev is the baseline when registry.sta is gone.
    std::filesystem::remove(path("state/registry.sta"));
    zmRegMonitorReset();
    setValue(kRun, "Newer", "x");
    EXPECT_EQ(check(), "G\n" + kRun + "\\Newer\n2x\n\n");
}

TEST_F(AutostartTest, AnExcludedChangeIsNotSentButStillStored)
{
    EXPECT_EQ(check(), "");
    zmExcludeListParse("G\tSOFTWARE.*Run\\\\Tool\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0");
    setValue(kRun, "Tool", "t");
    std::string types;
    EXPECT_EQ(check(&types), "");
    EXPECT_EQ(types, "");
    EXPECT_EQ(read("state/registry.sta"), kRun + "|Tool|t\nEOF");
}

TEST_F(AutostartTest, AnUnreadableRegistryKeepsTheEntries)
{
    setValue(kRun, "Tool", "t");
    EXPECT_EQ(check(), "");
    EXPECT_EQ(check(), "");
    // A hive that cannot be read tells nothing: no removal now, and no
    // addition when it reads again.
    std::string hive = zmPlatRoot() + "/registry/HKLM.reg";
    std::filesystem::rename(hive, hive + ".away");
    std::filesystem::create_directory(hive);
    EXPECT_EQ(check(), "");
    EXPECT_NE(entries("log/profile.dbg").find("Could not open key 'HKEY_LOCAL_MACHINE\\" + kRun + "'\n"),
              std::string::npos);
    std::filesystem::remove(hive);
    std::filesystem::rename(hive + ".away", hive);
    EXPECT_EQ(check(), "");
    EXPECT_EQ(read("state/registry.sta"), kRun + "|Tool|t\nEOF");
    // A key that is gone: its values are removed.
    ASSERT_EQ(zmRegDelete("HKLM\\" + kRun, "Tool"), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegDelete("HKLM\\" + kRun, nullptr), ZM_ERROR_SUCCESS);
    EXPECT_EQ(check(), "G\n" + kRun + "\\Tool\n3t\n\n");
}

TEST_F(AutostartTest, StateLinesHoldSeparatorsAndLongData)
{
    setValue(kRun, "a|b", "x|y");
    std::string longData(3000, 'd');
    setValue(kRun, "Long", longData.c_str());
    EXPECT_EQ(check(), "");
    EXPECT_NE(read("state/registry.sta").find(kRun + "|a\\174b|x\\174y\n"), std::string::npos);
    zmRegMonitorReset();
    EXPECT_EQ(check(), ""); // the restart finds every entry as it was stored
    EXPECT_EQ(check(), "");
}

TEST(RegistryId, WeightedCutOfKeyAndValueName)
{
    // The key weighs 41 + 4 x 7, the separator 7: 179 remain for the name.
    struct {
        std::string name;
        size_t kept;
    } cases[] = {
        {std::string(179, 'x'), 179},
        {std::string(200, 'x'), 179},
        {std::string(90, '\'') + "x", 89},    // the first too heavy ends it, though an x would fit
        {"a\\" + std::string(200, 'x'), 173}, // a backslash in the name weighs 7 too
    };
    for (const auto &c : cases) {
        zmRegRec rec{};
        rec.key = const_cast<char *>(kRun.c_str());
        rec.valueName = const_cast<char *>(c.name.c_str());
        zmRegMakeId(&rec);
        EXPECT_EQ(std::string(rec.id), kRun + "\\" + c.name.substr(0, c.kept)) << c.name.substr(0, 3);
    }
}

TEST(RegistryData, EqualDataGivesEqualText)
{
    const uint8_t sz[] = {'a', 'b', 0, 'z'};
    const uint8_t multi[] = {'a', 0, 'b', 0, 0};
    const uint8_t dword[] = {0x2a, 0, 0, 0};
    const uint8_t bin[] = {0x01, 0xab};
    EXPECT_EQ(zmRegDataText(ZM_REG_SZ, sz, sizeof sz), "ab");
    EXPECT_EQ(zmRegDataText(ZM_REG_EXPAND_SZ, sz, 2), "ab");
    EXPECT_EQ(zmRegDataText(ZM_REG_MULTI_SZ, multi, sizeof multi), "a b");
    EXPECT_EQ(zmRegDataText(ZM_REG_DWORD, dword, sizeof dword), "42");
    EXPECT_EQ(zmRegDataText(ZM_REG_BINARY, bin, sizeof bin), "hex:01,ab");
    std::string big(3000, 'q');
    EXPECT_EQ(zmRegDataText(ZM_REG_SZ, reinterpret_cast<const uint8_t *>(big.data()), big.size()).size(),
              2048u);
}

} // namespace
