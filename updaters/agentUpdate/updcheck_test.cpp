#include "updaters/agentUpdate/updcheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "common/crc32.h"
#include "common/files.h"
#include "common/refused.h"
#include "common/strings.h"
#include "updaters/agentUpdate/updpeer_fixture.h"
#include "zm/platform/clock.h"

namespace
{

class AgCheckTest : public AgLinkTest
{
protected:
    void SetUp() override
    {
        AgLinkTest::SetUp();
        zmCrc32TableInit();
        zmDirMakePath(path("api").c_str());
        st.osId = "OS";
        st.rec = rec;
        zmComponent agent;
        agent.name = "agent-OS";
        agent.cs = 77;
        st.components.push_back(agent);
    }
    void TearDown() override
    {
        if (zmNetIsValid(st.rec.sock))
            zmUpdSocketClose(&st.rec);
        AgLinkTest::TearDown();
    }
    // A server that logs in and records every message after the login until
    // the client closes, handing each to answer with its number on its
    // connection.
    using Answer = std::function<void(ZmSocket, char, const std::string &, int)>;
    std::unique_ptr<ZmScriptedServer> serveEach(Answer answer)
    {
        auto server = std::make_unique<ZmScriptedServer>([this, answer](int, ZmSocket s) {
            if (!ZmScriptedServer::login(s))
                return;
            char c;
            std::string got;
            for (int n = 0; ZmScriptedServer::read(s, &c, &got); n++) {
                seen.add(c, got);
                answer(s, c, got, n);
            }
        });
        st.rec.conn.port = server->port();
        return server;
    }
    // One that answers the update check with (cmd, payload).
    std::unique_ptr<ZmScriptedServer> serve(char cmd, std::string payload)
    {
        return serveEach([cmd, payload](ZmSocket s, char, const std::string &, int n) {
            if (n == 0)
                ZmScriptedServer::send(s, cmd, payload);
        });
    }
    std::string meta() const { return read("api/updated.mi"); }

    zmAgUpdState st;
    ZmSeen seen;
};

TEST_F(AgCheckTest, RequestListsTheActiveComponentsAsChainedFrames)
{
    // Enough extensions for a request above one frame, as a gateway takes them.
    for (int i = 0; i < 800; i++) {
        zmComponent c;
        c.name = "extension" + std::to_string(i) + "-OS";
        c.active = i % 2;
        st.components.push_back(c);
    }
    std::vector<size_t> frames;
    ZmScriptedServer server([&](int, ZmSocket s) {
        if (!ZmScriptedServer::login(s))
            return;
        ZmSocketSource src(s);
        char cmd;
        std::string err, joined;
        zmFrameReadEach(
            src, &cmd,
            [&](const char *d, size_t n, std::string *) {
                frames.push_back(n);
                joined.append(d, n);
                return 1;
            },
            &err);
        seen.add(cmd, joined);
        ZmScriptedServer::send(s, 'B', "");
    });
    st.rec.conn.port = server.port();
    getConnectionWrapper(&st.rec, 1);
    std::string err;
    EXPECT_EQ(zmUpdateCheckProto8(&st, &err), 1) << err;
    zmUpdSocketClose(&st.rec);
    std::string want = "C1\nhost1\nOS\nStandardServer\nagent-OS\n77\n";
    for (int i = 1; i < 800; i += 2)
        want += "extension" + std::to_string(i) + "-OS\n0\n";
    ASSERT_EQ(seen.all().size(), 1u);
    EXPECT_EQ(seen.all()[0].first, '8');
    EXPECT_EQ(seen.all()[0].second, want);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], 4095u);
}

struct AnswerCase {
    char cmd;
    const char *payload;
    int ok;
    const char *err;
    const char *after; // what the client sent after the answer
    const char *meta;  // api/updated.mi afterwards ("" none)
    uint32_t dlcs;     // the agent's afterwards
    bool busy;
};

TEST_F(AgCheckTest, EveryAnswerOfTheUpdateCheck)
{
    const AnswerCase cases[] = {
        {'B', "", 1, "", "X", "col=Updated\nval=1\n", 0, false},
        {'U', "", 1, "", "X", "col=Updated\nval=0\n", 0, false},
        {'B', "agent-OS\n4242\nunknown-OS\n9\n", 1, "", "X", "", 4242, false},
        {'B', "agent-OS\n4242\nodd\n", 0, "Invalid list", "E", "", 0, false},
        {'B', "\x01\x02garbage without a line feed", 0, "Invalid list", "E", "", 0, false},
        {'*', "3000", 0, "Server Busy.\n", "X", "", 0, true},
        {'E', "Client unknown", 0, "Client unknown", "", "", 0, false},
        {'E', "", 0, "Unknown", "", "", 0, false},
        {'Q', "", 0, "UNKNOWN RETURN CMD: 'Q'", "E", "", 0, false},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(std::string(1, c.cmd) + " " + c.payload);
        zmFileDelete(path("api/updated.mi").c_str());
        st.firstAnswer = 1;
        st.answered = 0;
        st.components[0].dlcs = 0;
        g_zmUpdLink.busyUntilMs = -1;
        seen.msgs.clear();
        {
            auto server = serve(c.cmd, c.payload);
            getConnectionWrapper(&st.rec, 1);
            ASSERT_TRUE(zmNetIsValid(st.rec.sock)) << log();
            std::string err;
            EXPECT_EQ(zmUpdateCheckProto8(&st, &err), c.ok);
            EXPECT_EQ(err, c.err);
            zmUpdSocketClose(&st.rec);
        }
        std::string after = seen.commands().substr(1);
        EXPECT_EQ(after, c.after);
        if (after == "E") {
            EXPECT_EQ(seen.all()[1].second, "zmFileListUpdate FAILED");
        }
        EXPECT_EQ(st.answered, after == "X" ? 1 : 0);
        EXPECT_EQ(meta(), c.meta);
        EXPECT_EQ(st.components[0].dlcs, c.dlcs);
        EXPECT_EQ(g_zmUpdLink.busyUntilMs != -1, c.busy);
    }
}

// The sync meta comes with the first answer and with every change, not
// with an answer that repeats the state.
TEST_F(AgCheckTest, SyncMetaOnTheFirstAnswerAndOnChanges)
{
    const struct {
        char cmd;
        const char *meta;
    } steps[] = {{'B', "col=Updated\nval=1\n"},
                 {'B', ""},
                 {'U', "col=Updated\nval=0\n"},
                 {'U', ""},
                 {'B', "col=Updated\nval=1\n"}};
    for (const auto &step : steps) {
        zmFileDelete(path("api/updated.mi").c_str());
        auto server = serve(step.cmd, "");
        getConnectionWrapper(&st.rec, 1);
        std::string err;
        EXPECT_EQ(zmUpdateCheckProto8(&st, &err), 1) << err;
        zmUpdSocketClose(&st.rec);
        EXPECT_EQ(meta(), step.meta);
    }
}

// Both runs, connection to close: the check's due time, the download into
// tmp/download, the copy into tmp/install and a failed download that is
// deleted and asked again.
TEST_F(AgCheckTest, CheckThenDownloadRunFetchesIntoTmpInstall)
{
    const std::string body = "PK package bytes";
    const uint32_t crc = zmCrc32Update(0, body.data(), body.size());
    const std::string list = "agent-OS\n" + std::to_string(crc) + "\n";
    auto server = serveEach([&](ZmSocket s, char c, const std::string &, int) {
        if (c == '8')
            ZmScriptedServer::send(s, 'B', list);
        else if (c == '}')
            ZmScriptedServer::send(s, 'B', seen.all().size() > 3 ? body : body + "!");
    });
    time_t now = zmPlatNow();
    doUpdateCheckWrapper(&st);
    EXPECT_FALSE(zmNetIsValid(st.rec.sock));
    EXPECT_EQ(st.nextCheck, now + 300);
    EXPECT_TRUE(zmPathExists(path("state/sentupdatechk.sta").c_str()));
    EXPECT_EQ(st.components[0].dlcs, crc);
    EXPECT_EQ(st.getSoon, 1);
    EXPECT_EQ(seen.commandsOnce(2), "8X");

    // The first fetch brings the wrong bytes: deleted, asked again next run.
    doUpdateGetWrapper(&st);
    EXPECT_NE(log().find("agent-OS FAILED. Checksum did not match("), std::string::npos) << log();
    EXPECT_FALSE(zmPathExists(path("tmp/download/agent-OS.zip").c_str()));
    EXPECT_EQ(st.components[0].dlcs, crc);
    EXPECT_EQ(st.components[0].aborted, 1);
    // The server's thread may note the logout after the client has gone on.
    EXPECT_EQ(seen.commandsOnce(4), "8X}X");

    zmPlatClockAdvance(120 * 1000);
    doUpdateGetWrapper(&st);
    EXPECT_EQ(read("tmp/install/agent-OS.zip"), body);
    EXPECT_EQ(st.components[0].dlcs, 0u);
    EXPECT_NE(log().find("doUpdateGetWrapper():    agent-OS success\n"), std::string::npos);
    EXPECT_FALSE(zmNetIsValid(st.rec.sock));
    EXPECT_EQ(seen.commandsOnce(6), "8X}X}X");

    // Nothing left to fetch: no connection.
    zmPlatClockAdvance(120 * 1000);
    doUpdateGetWrapper(&st);
    EXPECT_EQ(server->connections(), 3);
    EXPECT_NE(log().find("doUpdateGetWrapper(): successful. Nothing new to get.\n"), std::string::npos);
}

// A bundle whose answer does not begin within the time-out (300 ms here)
// holds back no other: its link is dropped, for its late answer (800 ms)
// would be read as the next bundle's, and the next is asked for on a new
// one. A bundle the server answers ("not available") keeps the link.
TEST_F(AgCheckTest, ABundleWhoseAnswerNeverComesHoldsBackNoOther)
{
    zmSocketSetTimeoutsMs(300, 5000, 5000);
    const std::map<std::string, std::string> bodies = {{"agent-OS", "PK agent"}, {"tools-OS", "PK tools"}};
    st.components.clear();
    for (const char *name : {"agent-OS", "gone-OS", "tools-OS"}) {
        zmComponent c;
        c.name = name;
        c.dlcs = zmStringCrc32(bodies.count(name) ? bodies.at(name).c_str() : "none");
        st.components.push_back(c);
    }
    auto server = serveEach([&](ZmSocket s, char c, const std::string &got, int) {
        const std::string name = got.substr(0, got.find('\0'));
        if (c != '}')
            return;
        if (name == "agent-OS")
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        if (bodies.count(name))
            ZmScriptedServer::send(s, 'B', bodies.at(name));
        else
            ZmScriptedServer::send(s, 'O', "");
    });
    doUpdateGetWrapper(&st);
    EXPECT_EQ(read("tmp/install/tools-OS.zip"), "PK tools");
    EXPECT_EQ(st.components[2].dlcs, 0u);
    EXPECT_EQ(st.components[0].aborted, 1);
    EXPECT_EQ(st.components[1].aborted, 1);
    EXPECT_FALSE(zmPathExists(path("tmp/install/agent-OS.zip").c_str()));
    EXPECT_EQ(server->connections(), 2);
    EXPECT_EQ(seen.commandsOnce(4), "}}}X");
}

TEST_F(AgCheckTest, APackageRefusedAtItsInstallIsNotFetchedAgainUntilItChanges)
{
    const std::string body = "PK package that would not unpack";
    ASSERT_TRUE(write("tmp/install/agent-OS.zip", body));
    ASSERT_EQ(zmPackageRefuse(zmPackageBytesOf(path("tmp/install/agent-OS.zip")), "refused: too large"), 1);
    zmFileDelete(path("tmp/install/agent-OS.zip").c_str());
    auto server = serve('B', "");
    st.components[0].dlcs = zmCrc32Update(0, body.data(), body.size());
    doUpdateGetWrapper(&st);
    EXPECT_EQ(server->connections(), 0);
    EXPECT_NE(log().find("doUpdateGetWrapper(): successful. Nothing new to get.\n"), std::string::npos);

    st.components[0].dlcs = zmStringCrc32("other bytes");
    zmPlatClockAdvance(120 * 1000);
    doUpdateGetWrapper(&st);
    EXPECT_EQ(server->connections(), 1);
    EXPECT_EQ(seen.commandsOnce(1).substr(0, 1), "}");
}

TEST_F(AgCheckTest, AFailedConnectRetriesTheCheckInFiveToTwentyNineSeconds)
{
    st.rec.conn.port = 1;
    for (int i = 0; i < 20; i++) {
        time_t now = zmPlatNow();
        st.nextCheck = -1;
        doUpdateCheckWrapper(&st);
        EXPECT_GE(st.nextCheck, now + 5);
        EXPECT_LE(st.nextCheck, now + 29);
    }
    EXPECT_NE(
        log().find("doUpdateCheckWrapper(): Get connection FAILED. Error in connecting to 127.0.0.1:1.\n"),
        std::string::npos);
    // A busy wait holds both runs.
    g_zmUpdLink.busyUntilMs = zmPlatMonoMs() + 10000;
    ASSERT_TRUE(write("override/sendupdatechk", ""));
    doUpdateCheckWrapper(&st);
    EXPECT_TRUE(zmPathExists(path("override/sendupdatechk").c_str()));
}

} // namespace
