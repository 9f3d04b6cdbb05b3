#include "gateway/httptunnel/socketworker.h"

#include <dirent.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/httptunnel/gateway.h"
#include "gateway/httptunnel/tunnel_fixture.h"
#include "tests/support/nothreads.h"

namespace
{
std::vector<char> scrambled(const std::string &text)
{
    std::vector<char> out(text.begin(), text.end());
    scramblePayload(&out);
    return out;
}

std::string plain(std::vector<char> bytes)
{
    scramblePayload(&bytes);
    return std::string(bytes.begin(), bytes.end());
}

TEST(SocketWorkerParts, LoginFieldsStayInsideThePayload)
{
    struct Case {
        std::string payload;
        char kind;
        std::string id;
    } cases[] = {
        {std::string("9CCID-1\0VAR\0", 12), 'C', "CID-1"},
        {std::string("9uUPD\0", 6), 'u', "UPD"},
        {"9", ' ', ""},
        {"9C", 'C', ""},
        {"9CNO-NUL", 'C', "NO-NUL"},
        {std::string("9C\0rest", 7), 'C', ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        LoginFields f = parseLogin(scrambled(c.payload));
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.clientId, c.id);
    }
}

TEST(SocketWorkerParts, BusyWaitIsDecimalMillisecondsWithinAnHour)
{
    struct Case {
        std::string text;
        long ms;
    } cases[] = {
        {"5000", 5000},
        {std::string("29000\0", 6), 29000},
        {"3600000", 3600000},
        {"3600001", -1},
        {"4294967296", -1},
        {"99999999999999999999", -1},
        {"0", -1},
        {"", -1},
        {"12ab", -1},
        {"-5", -1},
        {" 5", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(busyMillis(scrambled(c.text)), c.ms);
    }
}

TEST(SocketWorkerParts, MetaAmendmentFillsAFullFrameAndSendsTheRestAfterIt)
{
    const std::string amendment = std::string("Gateway ID\0GW-1\0", 16);
    for (size_t size : {0, 100, 4079, 4080, 4090, 4094}) {
        SCOPED_TRACE(size);
        const std::string text(size, 'm');
        auto pieces = amendMeta(scrambled(text), "GW-1");
        std::string joined;
        for (const auto &p : pieces)
            joined += plain(p);
        EXPECT_EQ(joined, text + amendment);
        // Whatever fills a frame is followed by a frame that ends the message.
        ASSERT_EQ(pieces.size(), size + amendment.size() >= ZM_PACKET_MAX ? 2u : 1u);
        if (pieces.size() == 2) {
            EXPECT_EQ(pieces[0].size(), ZM_PACKET_MAX);
            EXPECT_LT(pieces[1].size(), ZM_PACKET_MAX);
        }
    }
}

// The hook's record of one connection.
struct Seen {
    std::mutex lock;
    std::string trail; // "a:L s:E ..." in order
    std::string dropped;
    std::string peer;
};
Seen g_seen;

class RecordingInterceptor : public PacketInterceptor
{
public:
    void intercept(const Packet &packet, bool fromServer) override
    {
        std::lock_guard<std::mutex> g(g_seen.lock);
        g_seen.trail += std::string(fromServer ? "s:" : "a:") + packet.command + " ";
        if (packet.command == 'L')
            id_ = parseLogin(packet.payload).clientId;
    }
    std::string clientId() const override { return id_; }
    void connectionDropped() override
    {
        std::lock_guard<std::mutex> g(g_seen.lock);
        g_seen.dropped = id_;
    }

private:
    std::string id_;
};

using SocketWorkerTest = TunnelTest;

// A worker on its own client, run on a thread on fds[1] of a new socket
// pair; the agent's end is fds[0]. The thread deletes the worker.
std::thread startWorker(const GatewayConfig &config, int fds[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        ADD_FAILURE() << "socketpair";
    auto *client = new HttpClient(config);
    client->addRef();
    auto *worker = new SocketWorker(fds[1], ZM_GW_CHANNEL_NEW, client, config, "10.1.2.3");
    client->release(); // the worker holds its own reference
    return std::thread([worker] {
        worker->run();
        delete worker;
    });
}

Packet loginOf(const std::string &clientId)
{
    Packet login;
    login.command = 'L';
    login.payload = scrambled("9C" + clientId + std::string("\0V\0C\0", 6));
    return login;
}

// The next frame the agent's end reads; command 0 when the worker closed.
Packet readReply(ZmFrameStream &agent)
{
    Packet p;
    PacketHeader header;
    if (!readHeader(agent, &header))
        return p;
    p.command = header.command;
    p.payload.resize(header.length);
    if (!agent.readExact(p.payload.data(), p.payload.size()))
        p.command = 0;
    return p;
}

TEST_F(SocketWorkerTest, RelaysChainedRepliesAndShowsTheInterceptorBothWays)
{
    setInterceptorFactory([](const std::string &peer) -> std::unique_ptr<PacketInterceptor> {
        std::lock_guard<std::mutex> g(g_seen.lock);
        g_seen.peer = peer;
        return std::make_unique<RecordingInterceptor>();
    });
    int fds[2];
    GatewayConfig config = configFor(servlet().url());
    config.gatewayId = "GW-1";
    std::thread t = startWorker(config, fds);
    ZmFrameStream agent(fds[0]);
    ASSERT_TRUE(writeFrame(fds[0], loginOf("CID-9")));
    // No NetServer behind the fixture's servlet: relayed requests get 'E'.
    EXPECT_EQ(readReply(agent).command, 'E');
    Packet q;
    q.command = 'Q';
    ASSERT_TRUE(writeFrame(fds[0], q));
    Packet first = readReply(agent), second = readReply(agent);
    EXPECT_EQ(first.command, 'B');
    EXPECT_EQ(first.payload.size(), ZM_PACKET_MAX);
    EXPECT_EQ(plain(second.payload), "qqq");
    Packet h;
    h.command = 'h';
    ASSERT_TRUE(writeFrame(fds[0], h));
    EXPECT_EQ(readReply(agent).command, 'O');
    zmNetShutdown(fds[0]);
    t.join();
    zmNetClose(fds[0]);
    setInterceptorFactory(nullptr);

    std::lock_guard<std::mutex> g(g_seen.lock);
    EXPECT_EQ(g_seen.peer, "10.1.2.3");
    EXPECT_EQ(g_seen.trail, "a:L s:E a:Q s:B s:B a:h ");
    EXPECT_EQ(g_seen.dropped, "CID-9");
    EXPECT_EQ(logCount("Unused httpclient removed"), 1u);
}
// A tunnel whose every reply is a redirect over `g_redirectFrames` full
// frames and a short last one, its row at the start of the first; it counts
// the pieces the worker took.
std::atomic<int> g_redirectFrames{0}, g_redirectPieces{0};

class ChainedRedirectTunnel : public MessageTransaction
{
public:
    bool send(const Packet &, const std::string &) override { return true; }
    int receive(Packet &packet, std::string &) override
    {
        const int n = g_redirectPieces++;
        packet.command = '^';
        std::string text = n == 0 ? std::string("host\0port\0http://127.0.0.1:1/moved\0", 35) : "";
        text.resize(n < g_redirectFrames ? ZM_PACKET_MAX : 10, 'p');
        packet.payload = scrambled(text);
        return 1;
    }
};

// A redirect row is a few hundred bytes: one over a few frames is joined and
// followed, one longer than that is a bad redirect, and the worker stops
// reading it at once instead of joining it whole.
TEST_F(SocketWorkerTest, ARedirectIsJoinedOnlyUpToAFewFrames)
{
    setTunnelTransactionFactory([](HttpClient *) -> std::unique_ptr<MessageTransaction> {
        return std::make_unique<ChainedRedirectTunnel>();
    });
    struct Case {
        int frames;
        char toAgent; // 0: closed without a word
        const char *logged;
    } cases[] = {
        {1, 'E', "redirect received"},
        {3, 'E', "redirect received"},
        {10000, 0, "bad redirect packet received from http"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        const size_t before = logCount(c.logged);
        g_redirectFrames = c.frames;
        g_redirectPieces = 0;
        int fds[2];
        std::thread t = startWorker(configFor(servlet().url()), fds);
        ASSERT_TRUE(writeFrame(fds[0], loginOf("CID-R")));
        ZmFrameStream agent(fds[0]);
        EXPECT_EQ(readReply(agent).command, c.toAgent);
        t.join();
        zmNetClose(fds[0]);
        EXPECT_LE(g_redirectPieces.load(), 1 + static_cast<int>(ZM_GW_REDIRECT_MAX / ZM_PACKET_MAX));
        EXPECT_EQ(logCount(c.logged) - before, 1u);
    }
    setTunnelTransactionFactory(nullptr);
}

// 'O' to an 'h' on the agent's end of a connection.
bool answersPing(int agent)
{
    Packet h;
    h.command = 'h';
    ZmFrameStream fromWorker(agent);
    return writeFrame(agent, h) && readReply(fromWorker).command == 'O';
}

// A connection that finds no waiting thread when the system makes none is
// closed and logged; the gateway serves the next one once a thread is there.
TEST_F(SocketWorkerTest, AConnectionWithoutAThreadIsClosedAndTheNextOneServed)
{
    GatewayConfig config = configFor(servlet().url());
    auto *client = new HttpClient(config);
    client->addRef();
    std::vector<int> held;
    int refused[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, refused), 0);
    {
        ZmNoNewThreads full;
        // A thread already waiting still takes its connection.
        while (spareWorkerThreads() > 0) {
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            ASSERT_TRUE(SocketWorker::launch(fds[1], "10.1.2.3", client, config));
            EXPECT_TRUE(answersPing(fds[0]));
            held.push_back(fds[0]);
        }
        EXPECT_FALSE(SocketWorker::launch(refused[1], "10.9.8.7", client, config));
    }
    EXPECT_EQ(
        logCount("No thread for the agent at 10.9.8.7 (Resource temporarily unavailable), connection closed"),
        1u);
    char byte;
    EXPECT_EQ(recv(refused[0], &byte, 1, 0), 0);
    zmNetClose(refused[0]);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_TRUE(SocketWorker::launch(fds[1], "10.1.2.4", client, config));
    EXPECT_TRUE(answersPing(fds[0]));
    held.push_back(fds[0]);
    for (int agent : held) {
        zmNetShutdown(agent);
        zmNetClose(agent);
    }
    EXPECT_TRUE(zmTestEventually([] { return servedConnections() == 0; }));
    client->release();
}

// The ids of the process's threads.
std::set<long> threadIds()
{
    std::set<long> ids;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] != '.')
            ids.insert(std::atol(e->d_name));
    }
    if (d)
        closedir(d);
    return ids;
}

TEST_F(SocketWorkerTest, AConnectionAfterOneThatEndedRunsOnAWaitingThread)
{
    GatewayConfig config = configFor(servlet().url());
    auto *client = new HttpClient(config);
    client->addRef();
    std::set<long> before;
    for (int agent = 0; agent < 3; agent++) {
        SCOPED_TRACE(agent);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_TRUE(SocketWorker::launch(fds[1], "10.1.2.3", client, config));
        Packet h;
        h.command = 'h';
        ASSERT_TRUE(writeFrame(fds[0], h));
        ZmFrameStream fromWorker(fds[0]);
        EXPECT_EQ(readReply(fromWorker).command, 'O');
        zmNetShutdown(fds[0]);
        zmNetClose(fds[0]);
        // The worker's thread and the spare started beside it both wait.
        ASSERT_TRUE(zmTestEventually([] { return servedConnections() == 0 && spareWorkerThreads() == 2; }));
        if (agent > 0) {
            EXPECT_EQ(threadIds(), before);
        }
        before = threadIds();
    }
    client->release();
    EXPECT_EQ(logCount("run method exited"), 3u);
}
} // namespace
