#include "updaters/agentUpdate/link.h"

#include <gtest/gtest.h>

#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/strings.h"
#include "updaters/agentUpdate/updpeer_fixture.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"

namespace
{

TEST_F(AgLinkTest, LoginCarriesTheUpdaterFieldsAndPassword)
{
    ZmSeen seen;
    ZmScriptedServer server([&](int, ZmSocket s) {
        char cmd;
        std::string got;
        if (ZmScriptedServer::read(s, &cmd, &got))
            seen.add(cmd, got);
        ZmScriptedServer::send(s, 'B', "");
    });
    rec.conn.port = server.port();
    getConnectionWrapper(&rec, 1);
    ASSERT_TRUE(zmNetIsValid(rec.sock)) << log();
    auto msgs = seen.all();
    ASSERT_EQ(msgs.size(), 1u);
    std::string pwd(rec.password.begin(), rec.password.end());
    EXPECT_EQ(msgs[0].second, std::string("9uC1\0VAR\0CUST\0"
                                          "2.1.1046\0StandardServer\0",
                                          38) +
                                  pwd);
    EXPECT_TRUE(zmPasswordMatchesId("C1", rec.password.data(), rec.password.size()));
    EXPECT_NE(log().find("zmGetConnection(): Login successful.\n"), std::string::npos);
    EXPECT_EQ(g_zmUpdLink.failures, 0);
}

// A busy answer stops every attempt until its time and is no refusal; a
// wait beyond an hour is cut to one.
TEST_F(AgLinkTest, BusyAnswerHoldsAttemptsUntilItsTimeAndIsNotCounted)
{
    const char *waits[] = {"4500", "999999999"};
    ZmScriptedServer server([&](int i, ZmSocket s) { ZmScriptedServer::login(s, '*', waits[i % 2]); });
    rec.conn.port = server.port();
    int64_t now = zmPlatMonoMs();
    getConnectionWrapper(&rec, 1);
    EXPECT_FALSE(zmNetIsValid(rec.sock));
    EXPECT_EQ(g_zmUpdLink.busyUntilMs, now + 4000);
    EXPECT_EQ(g_zmUpdLink.failures, 0);
    EXPECT_EQ(rec.err, "Server Busy.\n");
    EXPECT_NE(log().find("Server is busy, asking us to wait: 4 seconds.\n"), std::string::npos);

    getConnectionWrapper(&rec, 1);
    EXPECT_EQ(server.connections(), 1);

    g_zmUpdLink.busyUntilMs = -1; // the main loop's reset once the time has come
    now = zmPlatMonoMs();
    getConnectionWrapper(&rec, 1);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(g_zmUpdLink.busyUntilMs, now + 3600 * 1000);
    EXPECT_EQ(g_zmUpdLink.failures, 0);
}

// The server's wait counts the time that passed: a clock set back an hour
// during it does not silence the link for that hour, nor does a clock set
// forward end it early.
TEST_F(AgLinkTest, ABusyWaitIsTimePassedWhateverTheWallClockDoes)
{
    ZmScriptedServer server([](int, ZmSocket s) { ZmScriptedServer::login(s, '*', "10000"); });
    rec.conn.port = server.port();
    for (time_t step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        zmUpdBusyCheck();
        ASSERT_EQ(g_zmUpdLink.busyUntilMs, -1);
        const time_t wall = zmPlatNow();
        getConnectionWrapper(&rec, 1);
        ASSERT_NE(g_zmUpdLink.busyUntilMs, -1);
        zmPlatClockSetWall(wall + step);
        // The socket's close paused a second already.
        zmPlatClockAdvance(8000);
        zmUpdBusyCheck();
        EXPECT_NE(g_zmUpdLink.busyUntilMs, -1) << "9 s of 10";
        getConnectionWrapper(&rec, 1);
        zmPlatClockAdvance(1000);
        zmUpdBusyCheck();
        EXPECT_EQ(g_zmUpdLink.busyUntilMs, -1) << "10 s of 10";
    }
    EXPECT_EQ(server.connections(), 2);
}

// The second, third and fourth refusals in a row are followed by waits of
// 1..4, 5..29 and 30..59 s before the next attempt, as the log says.
TEST_F(AgLinkTest, RefusedLoginsBackOffMoreEachTime)
{
    ZmScriptedServer server([](int, ZmSocket s) { ZmScriptedServer::login(s, 'E', "Unknown client"); });
    rec.conn.port = server.port();
    zmRandomSeed(11);
    const struct {
        int low, high;
    } want[] = {{0, 0}, {0, 0}, {1, 4}, {5, 29}, {30, 59}};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        sleeps.clear();
        zmGetConnection(&rec, 1);
        EXPECT_FALSE(zmNetIsValid(rec.sock));
        EXPECT_EQ(g_zmUpdLink.failures, i + 1);
        int64_t first = sleeps.empty() ? 0 : sleeps.front();
        if (want[i].high == 0) {
            EXPECT_EQ(first, 1000) << "only the close's pause";
            continue;
        }
        ASSERT_GE(sleeps.size(), 2u);
        EXPECT_GE(first, want[i].low * 1000);
        EXPECT_LE(first, want[i].high * 1000);
        char line[200];
        std::snprintf(line, sizeof line, "Adding extra delay to avoid server overload. Delay time: %d\n",
                      static_cast<int>(first / 1000));
        EXPECT_NE(log().find(line), std::string::npos);
    }
    EXPECT_NE(entries("log/updateErrors.dbg").find("Location: zmSendLogin\nUnknown client"),
              std::string::npos);
}

TEST_F(AgLinkTest, RedirectLogsInAtTheTargetAndKeepsTheConfiguredServer)
{
    ZmSeen atTarget;
    ZmScriptedServer target([&](int, ZmSocket s) {
        atTarget.add(ZmScriptedServer::login(s) ? 'L' : '?', "");
        char cmd;
        std::string got;
        ZmScriptedServer::read(s, &cmd, &got); // held until the client closes
    });
    const std::string to = "127.0.0.1:" + std::to_string(target.port());
    ZmScriptedServer first([&](int, ZmSocket s) { ZmScriptedServer::login(s, '^', to); });
    rec.conn.port = first.port();
    getConnectionWrapper(&rec, 1);
    ASSERT_TRUE(zmNetIsValid(rec.sock)) << log();
    EXPECT_EQ(atTarget.commandsOnce(1), "L");
    EXPECT_EQ(rec.conn.port, first.port());
    EXPECT_NE(log().find("zmGetConnection(): Redirect requested to " + to + ".\n"), std::string::npos);
    EXPECT_EQ(g_zmUpdLink.failures, 0);
    zmUpdSocketClose(&rec); // the target's handler ends
}

TEST_F(AgLinkTest, BadRedirectsAreRefusedAndALoopEndsAfterEightHops)
{
    const struct {
        const char *answer, *err;
    } cases[] = {
        {"", "Redirect requested but return buffer was empty.\n"},
        {"10.1.2.3", "Redirect requested but return buffer did not contain a valid ip:port format.\n"},
        {"host.example:80", "Redirect requested but return buffer did not contain a valid ip:port format.\n"},
        {"10.1.2.3:0", "Redirect requested but return buffer did not contain a valid ip:port format.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        zmUpdLinkReset();
        g_zmUpdLink.seeded = true;
        ZmScriptedServer server([&](int, ZmSocket s) { ZmScriptedServer::login(s, '^', c.answer); });
        rec.conn.port = server.port();
        zmGetConnection(&rec, 1);
        EXPECT_FALSE(zmNetIsValid(rec.sock));
        EXPECT_EQ(rec.err, c.err);
        EXPECT_EQ(g_zmUpdLink.failures, 1);
    }

    std::string self;
    ZmScriptedServer loop([&](int, ZmSocket s) { ZmScriptedServer::login(s, '^', self); });
    self = "127.0.0.1:" + std::to_string(loop.port());
    rec.conn.port = loop.port();
    zmGetConnection(&rec, 1);
    EXPECT_FALSE(zmNetIsValid(rec.sock));
    EXPECT_EQ(rec.err, "Too many redirects.");
    EXPECT_EQ(loop.connections(), 1 + 8);
}

// What the server answers to a bundle request, and what the file holds then.
struct BundleCase {
    const char *name;
    std::function<void(ZmSocket)> reply;
    int ok;
    const char *result; // its beginning
    bool fileKept;
};

TEST_F(AgLinkTest, BundleReceiveWritesTheFileAndChecksItsCrc)
{
    const std::string body(2 * 4095, 'x'); // ends with an empty frame
    zmCrc32TableInit();
    const uint32_t crc = zmCrc32Update(0, body.data(), body.size());
    const BundleCase cases[] = {
        {"exact multiple of the frame", [&](ZmSocket s) { ZmScriptedServer::send(s, 'B', body); }, 1,
         "downloaded successfuly.", true},
        {"other bytes", [&](ZmSocket s) { ZmScriptedServer::send(s, 'B', body + "y"); }, 0,
         "FAILED. Checksum did not match(", false},
        {"not available", [](ZmSocket s) { ZmScriptedServer::send(s, 'O', ""); }, 0,
         "FAILED. File not available.", true},
        {"error",
         [](ZmSocket s) { ZmScriptedServer::send(s, 'E', "Could not retrieve bundle from gwupdater."); }, 0,
         "FAILED. Packet error returned.", true},
        {"unknown", [](ZmSocket s) { ZmScriptedServer::send(s, 'Q', ""); }, 0,
         "FAILED. UNKNOWN RETURN CMD: 'Q'", true},
        {"frame above the buffer",
         [](ZmSocket s) { ZmScriptedServer::sendFrame(s, 'B', std::string(4096, 'z')); }, 0,
         "FAILED. zmSocketReadToFile error. Msg: 'Frame of 4096 bytes is longer than the 4095 bytes", true},
    };
    const std::string target = path("tmp/download/agent-OS.zip");
    for (const BundleCase &c : cases) {
        SCOPED_TRACE(c.name);
        zmFileDelete(target.c_str());
        ZmSeen seen;
        ZmScriptedServer server([&](int, ZmSocket s) {
            char cmd;
            std::string got;
            if (!ZmScriptedServer::read(s, &cmd, &got))
                return;
            seen.add(cmd, got);
            c.reply(s);
        });
        std::string err;
        ZmSocket s = zmSocketConnectTo("127.0.0.1", server.port(), 1, &err);
        std::string result;
        EXPECT_EQ(zmBundleReceive(&s, "agent-OS", target.c_str(), crc, &result), c.ok);
        zmSocketClose(&s);
        EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
        EXPECT_EQ(zmPathExists(target.c_str()) == 1, c.fileKept);
        ASSERT_EQ(seen.all().size(), 1u);
        EXPECT_EQ(seen.all()[0].first, '}');
        EXPECT_EQ(seen.all()[0].second, "agent-OS" + std::string(1, '\0') + std::to_string(crc) + '\0');
    }

    // Already there with the wanted checksum: nothing is sent.
    ASSERT_TRUE(write("tmp/download/agent-OS.zip", body));
    ZmSeen seen;
    ZmScriptedServer server([&](int, ZmSocket s) {
        char cmd;
        std::string got;
        if (ZmScriptedServer::read(s, &cmd, &got))
            seen.add(cmd, got);
    });
    std::string err, result;
    ZmSocket s = zmSocketConnectTo("127.0.0.1", server.port(), 1, &err);
    EXPECT_EQ(zmBundleReceive(&s, "agent-OS", target.c_str(), crc, &result), 1);
    EXPECT_EQ(result, "already downloaded");
    zmSocketClose(&s);
    EXPECT_TRUE(seen.all().empty());
}

// The download folder of a home whose path is longer than 1023 characters is
// made whole, and the bundle lands there.
TEST_F(AgLinkTest, ABundleOfALongHomeLandsInItsOwnFolder)
{
    std::string home = path("h");
    while (home.size() < 1100)
        home += "/" + std::string(200, 'h');
    const std::string folder = home + "/tmp/download", target = folder + "/agent-OS.zip";
    const std::string body = "bundle of a long home";
    zmCrc32TableInit();
    const uint32_t crc = zmCrc32Update(0, body.data(), body.size());
    ZmScriptedServer server([&](int, ZmSocket s) {
        char cmd;
        std::string got;
        if (ZmScriptedServer::read(s, &cmd, &got))
            ZmScriptedServer::send(s, 'B', body);
    });
    std::string err, result;
    ZmSocket s = zmSocketConnectTo("127.0.0.1", server.port(), 1, &err);
    EXPECT_EQ(zmBundleReceive(&s, "agent-OS", target.c_str(), crc, &result), 1) << result;
    zmSocketClose(&s);
    EXPECT_EQ(zmTestReadFile(target), body);
    EXPECT_FALSE(zmPathExists(folder.substr(0, 1023).c_str()));
}

TEST_F(AgLinkTest, ABundleLongerThanTheCapIsCutOffItsConnectionClosedItsFileDeleted)
{
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "MaxBundleBytes", zmRegValueDword(10000)),
              ZM_ERROR_SUCCESS);
    zmCaBundleReload();
    // A well-formed bundle with the right checksum, only longer than the cap.
    const std::string body(40000, 'L');
    zmCrc32TableInit();
    const uint32_t crc = zmCrc32Update(0, body.data(), body.size());
    std::atomic<bool> sent{false};
    ZmScriptedServer server([&](int, ZmSocket s) {
        char cmd;
        std::string got;
        if (ZmScriptedServer::read(s, &cmd, &got))
            sent = ZmScriptedServer::send(s, 'B', body);
    });
    std::string err, result;
    ZmSocket s = zmSocketConnectTo("127.0.0.1", server.port(), 1, &err);
    const std::string target = path("tmp/download/agent-OS.zip");
    EXPECT_EQ(zmBundleReceive(&s, "agent-OS", target.c_str(), crc, &result), 0);
    EXPECT_NE(result.find("longer than the 10000 bytes of MaxBundleBytes"), std::string::npos) << result;
    EXPECT_FALSE(zmNetIsValid(s)) << "the rest is not read";
    EXPECT_FALSE(zmPathExists(target.c_str()));

    // At the cap it is taken.
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "MaxBundleBytes", zmRegValueDword(40000)),
              ZM_ERROR_SUCCESS);
    zmCaBundleReload();
    s = zmSocketConnectTo("127.0.0.1", server.port(), 1, &err);
    EXPECT_EQ(zmBundleReceive(&s, "agent-OS", target.c_str(), crc, &result), 1) << result;
    zmSocketClose(&s);
}

} // namespace
