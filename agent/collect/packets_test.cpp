#include "agent/collect/packets.h"

#include "agent/collect/alarm_fixture.h"
#include "agent/core/startup.h"
#include "zm/platform/clock.h"

namespace
{

class Packets : public ZmCollectTest
{
};

// 2024-01-15 12:00:00 UTC
constexpr const char *kStamp = "20240115120000";

TEST_F(Packets, InternalAlertIsOneMetaColumn)
{
    zmInternalAlert("Program locale is de_DE.\n");
    zmInternalAlert("");
    auto dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].file, std::string(kStamp) + "m.dat");
    EXPECT_EQ(dps[0].type, 'm');
    // The message's line feed goes: the value is one line, then the pair ends.
    EXPECT_EQ(dps[0].payload,
              std::string("CLIENT1\nVAR1\nInternal Alert\nProgram locale is de_DE. (") + kStamp + ")\n");
    // Two alerts in one second get two meta ids; the empty one clears.
    EXPECT_EQ(dps[1].file, "20240115120001m.dat");
    EXPECT_EQ(dps[1].payload, "CLIENT1\nVAR1\nInternal Alert\n\n");
    EXPECT_NE(agentLog().find("zmInternalAlert(): ''.\n"), std::string::npos);
}

TEST_F(Packets, InternalAlertValueStaysOneLine)
{
    const struct {
        const char *message, *value;
    } cases[] = {
        {"Error: denied\r\n", "Error: denied ("},
        {"two\n\n", "two ("},
        {"first\nKUID\nforged", "first KUID forged ("},
        {"\n", ""},
    };
    for (const auto &c : cases) {
        zmInternalAlert(c.message);
        auto dps = take();
        ASSERT_EQ(dps.size(), 1u);
        const std::string head = "CLIENT1\nVAR1\nInternal Alert\n";
        ASSERT_EQ(dps[0].payload.rfind(head + c.value, 0), 0u) << dps[0].payload;
        std::string rest = dps[0].payload.substr(head.size());
        EXPECT_EQ(rest.find('\n'), rest.size() - 1) << "one value line: " << dps[0].payload;
    }
}

TEST_F(Packets, RebootAlarmAndItsEmptyDiagnostic)
{
    ASSERT_EQ(zmRebootAlarm(zmPlatNow(), nullptr), 1);
    auto dps = take();
    ASSERT_EQ(dps.size(), 2u);
    std::string head = std::string("CLIENT1\nVAR1\n") + kStamp + "\n" + kStamp + "\n" + kStamp + "\n";
    // 'g' is filed as an alarm; the diagnostic follows under the same id.
    EXPECT_EQ(dps[0].file, std::string(kStamp) + "A.dat");
    EXPECT_EQ(dps[0].type, 'g');
    EXPECT_EQ(dps[0].payload, head + "R\n\n");
    EXPECT_EQ(dps[1].file, std::string(kStamp) + "D.dat");
    EXPECT_EQ(dps[1].payload, head + "D\n\n");

    zmPlatClockAdvance(1000);
    zmRebootAlarm(zmPlatNow(), "Power loss");
    dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].payload.substr(dps[0].payload.size() - 17), "\nR\n\nbPower loss\n\n");
}

TEST_F(Packets, ItemLinesAndClearText)
{
    EXPECT_EQ(zmAlarmItemLine("OVERALL", "app.exe", 0), "OVERALL [app.exe]");
    EXPECT_EQ(zmAlarmItemLine("app.exe", "12-HOST\\u", 1), "[12-HOST\\u] app.exe");
    EXPECT_EQ(zmAlarmItemLine("/var", nullptr, 0), "/var");
    EXPECT_EQ(zmAlarmClearText("20240101000000", "T1", "T2", 'D', "/var", nullptr, 0),
              "CLIENT1\nVAR1\n20240101000000\nT1\nT2\nD\n/var\n\n");
    char *pkt = buildAlarmPkt("H\n", nullptr, "p\nx\n\n", nullptr, nullptr, "o\n80\n\n");
    ASSERT_NE(pkt, nullptr);
    EXPECT_STREQ(pkt, "H\np\nx\n\no\n80\n\n");
    zmFreeMemory(pkt);
    EXPECT_EQ(buildAlarmPollPkt("20240101000000"), nullptr) << "no record raised under it";
}

} // namespace
