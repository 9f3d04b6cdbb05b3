#include "agent/core/cfgbuf.h"

#include <atomic>
#include <gtest/gtest.h>

#include "agent/core/coretest_support.h"
#include <thread>

#include "common/crc32.h"
#include "common/home.h"
#include "tests/support/testenv.h"

namespace
{
using CfgBufTest = ZmAgentCoreTest;

TEST_F(CfgBufTest, LoadKeepsTheTextAndItsCrc)
{
    ASSERT_TRUE(zmTestWriteFile(home.sub("ks.cfg"), "123456789"));
    ASSERT_EQ(zmCfgLoad("ks.cfg"), 1);
    // The published CRC-32 check value.
    EXPECT_EQ(zmCfgBufCrc(), 0xCBF43926u);
    std::optional<std::string> text;
    uint32_t last = 0;
    ASSERT_EQ(zmCfgBufGet(&text, &last), 1);
    EXPECT_EQ(text, "123456789");
    EXPECT_EQ(last, 0xCBF43926u);

    EXPECT_EQ(zmCfgLoad("qa.cfg"), 0);
    EXPECT_EQ(zmCfgBufCrc(), 0u);
    ASSERT_EQ(zmCfgBufGet(&text, &last), 1);
    EXPECT_FALSE(text.has_value());
}

TEST_F(CfgBufTest, ConsumerGetsTheTextOnlyWhenTheCrcChanged)
{
    std::optional<std::string> text;
    uint32_t last = 0;
    EXPECT_EQ(zmCfgBufGet(&text, &last), 0); // nothing stored yet
    zmCfgBufUpdate("");                      // empty is no configuration either
    EXPECT_EQ(zmCfgBufGet(&text, &last), 0);

    zmCfgBufUpdate("PR:60\n");
    ASSERT_EQ(zmCfgBufGet(&text, &last), 1);
    EXPECT_EQ(text, "PR:60\n");
    text = "mine";
    EXPECT_EQ(zmCfgBufGet(&text, &last), 0);
    zmCfgBufUpdate("PR:60\n");
    EXPECT_EQ(zmCfgBufGet(&text, &last), 0);
    EXPECT_EQ(text, "mine"); // nothing handed out

    uint32_t other = last;
    zmCfgBufUpdate(nullptr);
    ASSERT_EQ(zmCfgBufGet(&text, &last), 1);
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(last, 0u);
    zmCfgBufUpdate("PR:61\n");
    ASSERT_EQ(zmCfgBufGet(&text, &other), 1);
    EXPECT_EQ(text, "PR:61\n");
}

TEST_F(CfgBufTest, TextAndCrcAreHandedOutTogether)
{
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            zmCfgBufUpdate(("PR:" + std::to_string(i % 1000) + "\n").c_str());
    });
    uint32_t last = 0;
    int seen = 0;
    for (long n = 0; n < 50000000 && seen < 50; ++n) {
        std::optional<std::string> text;
        if (zmCfgBufGet(&text, &last)) {
            ASSERT_TRUE(text.has_value());
            ASSERT_EQ(zmStringCrc32(text->c_str()), last);
            ++seen;
        }
    }
    stop = true;
    writer.join();
    EXPECT_GT(seen, 0);
}

TEST(CfgMainPart, SettingsEndAtTheExtensionSeparator)
{
    const char *text = "// comment\n#hash\nPR:60\nXY\nno colon\nAB:x\tmore+\nline\n\nPR:90\n"
                       "ZM_EXT_SEPARATOR\nHB:5\nZM_PATCH_GUID_SEPARATOR\nCC:1\n";
    std::vector<std::string> seen;
    zmCfgForEachSetting(text, [&](const std::string &l) { seen.push_back(l); });
    EXPECT_EQ(seen, (std::vector<std::string>{"PR:60", "AB:x\tmore+\nline", "PR:90"}));

    seen.clear();
    zmCfgForEachSetting("PR:1\nZM_PATCH_GUID_SEPARATOR\nHB:2\n",
                        [&](const std::string &l) { seen.push_back(l); });
    EXPECT_EQ(seen, std::vector<std::string>{"PR:1"});
    zmCfgForEachSetting("", [&](const std::string &l) { seen.push_back(l); });
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(zmCfgSplitFields("a\tb+\tc\t"), (std::vector<std::string>{"a", "b+\tc"}));
}

TEST(CfgValues, NumbersAndSwitches)
{
    EXPECT_EQ(zmCfgToInt(nullptr), -1);
    EXPECT_EQ(zmCfgToInt(""), -1);
    EXPECT_EQ(zmCfgToInt("abc"), 0);
    EXPECT_EQ(zmCfgToInt(" 42x"), 42);
    EXPECT_EQ(zmCfgToInt("-7"), -7);
    EXPECT_EQ(zmCfgToLong(""), -1);
    EXPECT_EQ(zmCfgToLong("123456"), 123456);
    EXPECT_FLOAT_EQ(zmCfgToFloat("2.5"), 2.5f);
    EXPECT_FLOAT_EQ(zmCfgToFloat(nullptr), -1.0f);
    for (const char *on : {"1", "true", "TRUE", "True"})
        EXPECT_EQ(zmCfgToBool(on), 1) << on;
    for (const char *off : {"yes", "10", "0", "", "truex"})
        EXPECT_EQ(zmCfgToBool(off), 0) << off;
    EXPECT_EQ(zmCfgToBool(nullptr), 0);
}

TEST(CfgValues, TrendOverride)
{
    struct {
        const char *value;
        int enabledBefore, enabled, seconds;
    } cases[] = {
        {"1\t300", 0, 1, 300}, {"1\t0", 0, 0, 0},     {"0\t300", 1, 1, 300}, {"0\t300", 0, 0, 300},
        {"1", 0, 0, -5},       {"1\t2\t3", 0, 0, -5}, {"1\t-4", 1, 0, -4},
    };
    for (const auto &c : cases) {
        int enabled = c.enabledBefore, seconds = -5;
        zmCfgTrendOverrideParse(c.value, &enabled, &seconds);
        EXPECT_EQ(enabled, c.enabled) << c.value;
        EXPECT_EQ(seconds, c.seconds) << c.value;
    }
}
} // namespace
