#include "agent/netcheck/vaping.h"

#include <gtest/gtest.h>

#include "agent/netcheck/vaworker_fixture.h"

namespace
{

class VaPing : public ZmVaWorkerTest
{
};

// The text after a point's five header lines.
std::string body(const std::string &payload)
{
    size_t at = 0;
    for (int i = 0; i < 5 && at != std::string::npos; i++)
        at = payload.find('\n', at) + 1;
    return payload.substr(at);
}

// The id line of a point's header.
std::string idOf(const std::string &payload)
{
    size_t a = payload.find('\n', payload.find('\n') + 1) + 1;
    return payload.substr(a, payload.find('\n', a) - a);
}

TEST_F(VaPing, OneCheckJudgesItsEchoes)
{
    struct Case {
        const char *name, *va;
        std::vector<int> answers;
        uint32_t rtt;
        int ok;
        double loss, avg, avail;
        const char *alarm; // the 'A' body; nullptr: none
        const char *logLine;
        int64_t sleptMs; // between the tries
    };
    const Case cases[] = {
        {"three of four",
         "T0:300\nVZ:0\n",
         {1, 1, 1, 0},
         12,
         1,
         0.25,
         12,
         100,
         nullptr,
         "Packets Lost to 192.0.2.1 (192.0.2.1) is 25.00%.\n",
         0},
        {"the second try answers",
         "T0:300\nVZ:0\nVf:7\n",
         {0, 0, 0, 0, 1, 1, 1, 1},
         3,
         1,
         0,
         3,
         100,
         nullptr,
         "Ping to 192.0.2.1 (192.0.2.1) took 3.00 ms.\n",
         7000},
        {"no answer",
         "T0:300\nVZ:0\nVb:2\nVe:3\n",
         {},
         0,
         0,
         1,
         0,
         0,
         "c\nTIMEOUT[192.0.2.1]\n12\n93\n\n",
         "ALARM: Ping to 192.0.2.1 (192.0.2.1) failed.\n",
         30000},
        {"no answer, failures not watched", "T0:300\nVZ:0\nVd:0\n", {}, 0, 0, 1, 0, 0, nullptr, "", 15000},
        {"slow",
         "T0:300\nVZ:0\nVl:1\nVm:5\n",
         {1, 1, 1, 1},
         10,
         1,
         0,
         10,
         100,
         "c\nRSP_TIME[192.0.2.1]\n110.00\n65.00\n\n",
         "ALARM: Ping to 192.0.2.1 (192.0.2.1) took 10.00 ms which is > 5.00 ms.\n",
         0},
        // Vh counts percent: 75 % lost is above 20; the packet keeps the fraction.
        {"lossy",
         "T0:300\nVZ:0\nVh:20\n",
         {1, 0, 0, 0},
         10,
         1,
         0.75,
         10,
         100,
         "c\nPKT_LOSS[192.0.2.1]\n10.75\n620.00\n\n",
         "ALARM: Packets Lost to 192.0.2.1 (192.0.2.1) is 75.00% which is > 20%.\n",
         0},
        {"half lost is not above the default",
         "T0:300\nVZ:0\n",
         {1, 1, 0, 0},
         10,
         1,
         0.5,
         10,
         100,
         nullptr,
         "Packets Lost to 192.0.2.1 (192.0.2.1) is 50.00%.\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zmVaCfgRec *r = device(c.va);
        ASSERT_NE(r, nullptr);
        r->dev.pingAddress = "192.0.2.1";
        echoes = 0;
        echoScript(c.answers, c.rtt);
        sleeps.clear();
        size_t from = workerLog().size();
        zmVaPingResult res = zmVaPingRun(&worker);
        EXPECT_EQ(res.ok, c.ok);
        EXPECT_DOUBLE_EQ(res.loss, c.loss);
        EXPECT_DOUBLE_EQ(res.avg, c.avg);
        int64_t slept = 0;
        for (int64_t ms : sleeps)
            slept += ms;
        EXPECT_EQ(slept, c.sleptMs);
        zmVaPingCheck(&worker, res);
        EXPECT_DOUBLE_EQ(r->dev.avail.value, c.avail);
        EXPECT_DOUBLE_EQ(r->dev.avail.samples, 1);
        EXPECT_DOUBLE_EQ(r->dev.pktLoss.samples, c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(r->dev.pktLoss.value, c.loss);
        }
        std::string log = workerLog().substr(from);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        auto pts = points();
        if (!c.alarm) {
            EXPECT_TRUE(pts.empty());
        } else {
            ASSERT_EQ(pts.size(), 2u);
            EXPECT_EQ(pts[0].first, 'A');
            EXPECT_EQ(body(pts[0].second), c.alarm);
            // The traceroute is the diagnosis, under the alarm's id.
            EXPECT_EQ(pts[1].first, 'D');
            EXPECT_EQ(idOf(pts[1].second), idOf(pts[0].second));
            EXPECT_EQ(body(pts[1].second).rfind("U\n192.0.2.1\n1192.0.2.1|", 0), 0u) << pts[1].second;
            EXPECT_NE(log.find("zmVaAlarmPing(): Starting traceroute to 192.0.2.1.\n"), std::string::npos);
            EXPECT_NE(log.find("zmVaAlarmPing(): Finished traceroute to 192.0.2.1.\n"), std::string::npos);
        }
        // Each case starts without statistics and open alarms.
        for (zmCalcRec *st : {&r->dev.avail, &r->dev.pktLoss, &r->dev.rspTime})
            zmCalcRecReset(st);
        for (zmVaAlarmSlot *slot : {&r->dev.pingTimeoutAlarm, &r->dev.rspTimeAlarm, &r->dev.pktLossAlarm})
            slot->active = 0;
    }
}

TEST_F(VaPing, AnOpenAlarmContinuesAndClearsUnderItsId)
{
    zmVaCfgRec *r = device("T0:300\nVZ:0\nVl:1\nVm:5\nVh:20\n");
    r->dev.pingAddress = "192.0.2.1";
    echoScript({1, 0, 0, 0}, 10);
    zmVaPingCheck(&worker, zmVaPingRun(&worker));
    auto first = points();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(body(first[0].second),
              "c\nRSP_TIME[192.0.2.1]\n110.00\n65.00\n\nc\nPKT_LOSS[192.0.2.1]\n10.75\n620.00\n\n");
    std::string alarmId = idOf(first[0].second);
    EXPECT_TRUE(r->dev.rspTimeAlarm.active && r->dev.pktLossAlarm.active);

    // Still slow and lossy: continue lines, nothing queued.
    clearQueue();
    size_t from = workerLog().size();
    echoes = 0;
    zmVaPingCheck(&worker, zmVaPingRun(&worker));
    EXPECT_TRUE(points().empty());
    std::string log = workerLog().substr(from);
    EXPECT_NE(log.find("ALARM (continue): Ping to 192.0.2.1 (192.0.2.1) took 10.00 ms which is > 5.00 ms.\n"),
              std::string::npos);
    EXPECT_NE(log.find("ALARM (continue): Packets Lost to 192.0.2.1 (192.0.2.1) is 75.00% which is > 20%.\n"),
              std::string::npos);

    // Fast and whole again: both clears carry the alarm's id.
    clearQueue();
    echoScript({1, 1, 1, 1}, 1);
    echoes = 0;
    zmVaPingCheck(&worker, zmVaPingRun(&worker));
    auto clears = points();
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0], (std::pair<char, std::string>{'S', head(alarmId) + "c\nRSP_TIME[192.0.2.1]\n\n"}));
    EXPECT_EQ(clears[1], (std::pair<char, std::string>{'S', head(alarmId) + "c\nPKT_LOSS[192.0.2.1]\n\n"}));
    EXPECT_FALSE(r->dev.rspTimeAlarm.active || r->dev.pktLossAlarm.active);

    // A timeout later, then an answer: TIMEOUT clears before anything else.
    clearQueue();
    echoScript({}, 1);
    echoes = 0;
    zmVaPingCheck(&worker, zmVaPingRun(&worker));
    std::string timeoutId = idOf(points().at(0).second);
    clearQueue();
    echoScript({1, 1, 1, 1}, 1);
    echoes = 0;
    zmVaPingCheck(&worker, zmVaPingRun(&worker));
    ASSERT_EQ(points().size(), 1u);
    EXPECT_EQ(points()[0].second, head(timeoutId, "20240115120015") + "c\nTIMEOUT[192.0.2.1]\n\n");
}

TEST_F(VaPing, AnUnresolvedHostRaisesDnsFailOnceAndClearsBeforeThePing)
{
    names.clear();
    zmVaCfgRec *r = device("T0:300\nVZ:0\n", "device.example", "snmp.example");
    echoScript({1, 1, 1, 1}, 4);
    zmVaWorkerRun(&worker);
    auto pts = points();
    // The alarm, its empty diagnosis and the hourly point, which finds no address.
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].first, 'A');
    EXPECT_EQ(body(pts[0].second), "c\nDNS_FAIL[device.example]\n\n");
    EXPECT_EQ(body(pts[1].second), "D\n\n");
    std::string dnsId = idOf(pts[0].second);
    EXPECT_NE(workerLog().find("PING ALARM: Could not find IP address for 'device.example'.\n"),
              std::string::npos);
    EXPECT_EQ(echoes, 0u);
    time_t nextPing = r->dev.nextPing;

    // The next run logs the continue line and queues nothing.
    clearQueue();
    zmPlatClockAdvance(3600 * 1000);
    zmVaWorkerRun(&worker);
    EXPECT_TRUE(points().empty());
    EXPECT_NE(workerLog().find("PING ALARM (continue): Could not find IP address for 'device.example'.\n"),
              std::string::npos);
    EXPECT_EQ(r->dev.nextPing, nextPing);

    // Once it resolves, the clear goes out before the ping's first echo.
    names = {{"device.example", "192.0.2.1"}};
    clearQueue();
    size_t clearsBeforeEcho = 0;
    zmVaSetEchoFn([&](const char *, int, int, zmIcmpReply *reply) {
        if (!clearsBeforeEcho)
            clearsBeforeEcho = points().size();
        *reply = zmIcmpReply{};
        reply->status = ZM_IP_SUCCESS;
        return 1;
    });
    zmPlatClockAdvance(3600 * 1000);
    zmVaWorkerRun(&worker);
    EXPECT_EQ(clearsBeforeEcho, 1u);
    pts = points();
    ASSERT_GE(pts.size(), 1u);
    EXPECT_EQ(pts[0], (std::pair<char, std::string>{'S', head(dnsId, "20240115140000") +
                                                             "c\nDNS_FAIL[device.example]\n\n"}));
    EXPECT_FALSE(r->dev.pingUnresolved.active);
    EXPECT_EQ(r->dev.pingAddress, "192.0.2.1");
}

} // namespace
