#include "gateway/httptunnel/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{
std::vector<std::string> tokens(const std::string &text, const std::string &delimiter, bool collapse)
{
    Tokenizer t(text, delimiter, collapse);
    std::vector<std::string> out;
    while (t.hasMoreTokens())
        out.push_back(t.nextToken());
    return out;
}

time_t localTime(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm {
    };
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}
} // namespace

TEST(Tokenizer, CutsAsTheRowsNeed)
{
    struct Case {
        std::string text, delimiter;
        bool collapse;
        std::vector<std::string> want;
    } cases[] = {
        {"a,,b", ",", false, {"a", "", "b"}},
        {"a,,b", ",", true, {"a", "b"}},
        {",a,", ",", false, {"a"}},
        {",", ",", false, {}},
        {",,,", ",", true, {}},
        {"x::y", "::", false, {"x", "y"}},
        {"x::::y", "::", true, {"x", "y"}},
        {"cc:1\t\t60:tail", ":", true, {"cc", "1\t\t60", "tail"}},
        {"\t1\t\t60\t", "\t", false, {"1", "", "60"}},
        {"abc", "", false, {}},
        {"", ",", false, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokens(c.text, c.delimiter, c.collapse), c.want) << c.text << " at " << c.delimiter;
    // A long text of many tokens, each taken once in order.
    std::string many;
    for (int i = 0; i < 20000; i++)
        many += std::to_string(i) + "\t";
    std::vector<std::string> got = tokens(many, "\t", false);
    ASSERT_EQ(got.size(), 20000u);
    EXPECT_EQ(got.front(), "0");
    EXPECT_EQ(got.back(), "19999");
    Tokenizer done("a", ",", false);
    EXPECT_EQ(done.nextToken(), "a");
    EXPECT_EQ(done.nextToken(), "");
}

TEST(DpId, UniqueAndIncreasingAcrossABurstAndAClockStepBack)
{
    makeDpIdReset();
    time_t t = localTime(2061, 3, 4, 5, 6, 7);
    EXPECT_EQ(makeDpId(t), "20610304050607");
    EXPECT_EQ(makeDpId(t), "20610304050608");
    EXPECT_EQ(makeDpId(t), "20610304050609");
    // The clock went back: the ids keep running on from the last.
    EXPECT_EQ(makeDpId(t - 3600), "20610304050610");
    // The clock caught up: its own second again.
    EXPECT_EQ(makeDpId(t + 60), "20610304050707");
}

// The hour that repeats when summer time ends: an id asked for in its second
// run counts on from the last id on the calendar, never back into the ids
// the first run handed out.
TEST(DpId, IncreasingAcrossTheRepeatedAutumnHour)
{
    makeDpIdReset();
    const char *before = std::getenv("TZ");
    const std::string kept = before ? before : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    // 01:00 EDT on the first Sunday of November 2070; the local hour 01:00
    // comes again at 3600 s, as EST.
    const time_t t = 3182130000;
    std::vector<std::string> ids;
    for (time_t at : {t, t + 3599, t + 3605, t + 5400})
        ids.push_back(makeDpId(at));
    if (before)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(ids, (std::vector<std::string>{"20701102010000", "20701102015959", "20701102020000",
                                             "20701102020001"}));
}

TEST(AgentHome, RegisteredValueElseTheSiblingOfTheGatewayHome)
{
    ZmTestPlatformRoot root;
    const std::string key = std::string("HKLM\\") + ZM_AGENT_SERVICE_KEY_GW;
    std::string home = "stale";
    EXPECT_FALSE(getAgentHome(&home)) << "neither the agent's key nor a gateway home";
    EXPECT_EQ(home, "");

    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Gateway", "pwd", zmRegValueSz("/opt/ks/gateway/")),
              ZM_ERROR_SUCCESS);
    ASSERT_TRUE(getAgentHome(&home));
    EXPECT_EQ(home, "/opt/ks/agent");

    ASSERT_EQ(zmRegSet(key, "home_dir", zmRegValueSz("/srv/agent", ZM_REG_EXPAND_SZ)), ZM_ERROR_SUCCESS);
    ASSERT_TRUE(getAgentHome(&home));
    EXPECT_EQ(home, "/srv/agent");

    // A value too long for the read counts as missing.
    ASSERT_EQ(zmRegSet(key, "home_dir", zmRegValueSz("/" + std::string(1100, 'a'))), ZM_ERROR_SUCCESS);
    ASSERT_TRUE(getAgentHome(&home));
    EXPECT_EQ(home, "/opt/ks/agent");

    ASSERT_EQ(zmRegSet(key, "home_dir", zmRegValueDword(7)), ZM_ERROR_SUCCESS);
    ASSERT_TRUE(getAgentHome(&home));
    EXPECT_EQ(home, "/opt/ks/agent");
}
