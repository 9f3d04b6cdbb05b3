// The blocking frame stream byte for byte: frames read back whole however
// they arrive, a frame sent in its wire form in one send, and the Winsock
// code a failure leaves.
#include "common/wire/stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wirebytes.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/sockopt.h"

namespace
{
// Frames that arrive together, or a byte at a time, come out whole and in
// order, whatever their payload's size against the stream's buffer.
TEST(FrameStream, FramesComeOutWholeHoweverTheyArrive)
{
    std::string wire;
    const std::vector<size_t> sizes = {5, 0, 509, 510, 600, 4095, 1};
    for (size_t n : sizes) {
        wire += {'D', static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
        for (size_t i = 0; i < n; i++)
            wire += static_cast<char>(n + i * 3);
    }
    for (size_t piece : {wire.size(), size_t{1}, size_t{7}, size_t{700}}) {
        SCOPED_TRACE(piece);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::thread writer([&] {
            for (size_t at = 0; at < wire.size(); at += piece)
                zmNetSend(fds[0], wire.data() + at, std::min(piece, wire.size() - at), ZM_NET_BLOCK);
            zmNetClose(fds[0]);
        });
        ZmFrameStream stream(fds[1]);
        std::string read;
        for (size_t n : sizes) {
            char command = 0;
            size_t length = 0;
            ASSERT_TRUE(stream.readHeader(&command, &length));
            ASSERT_EQ(length, n);
            std::vector<char> payload(n);
            ASSERT_TRUE(stream.readExact(payload.data(), n));
            read += {command, static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
            read.append(payload.begin(), payload.end());
        }
        char command = 0;
        size_t length = 0;
        EXPECT_FALSE(stream.readHeader(&command, &length)); // the peer closed
        writer.join();
        zmNetClose(fds[1]);
        EXPECT_EQ(zmTestHex(read), zmTestHex(wire));
    }
}

// What a peer sends: bytes, each piece after a pause.
struct Step {
    int pauseMs;
    std::string bytes;
};
using Steps = std::vector<Step>;

// A frame's header for a payload of n bytes.
std::string header(size_t n)
{
    return {'B', static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
}

// The bytes `piece` at a time, gapMs apart.
Steps every(int gapMs, const std::string &bytes, size_t piece = 1)
{
    Steps out;
    for (size_t at = 0; at < bytes.size(); at += piece)
        out.push_back({gapMs, bytes.substr(at, piece)});
    return out;
}

Steps operator+(Steps a, const Steps &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A frame at the socket's receive time-out of 500 ms is taken whole however
// long it takes while no pause reaches the time-out, a header's or a
// payload's, and its bytes keep the minimum rate over the pace's window
// (1.5 s here); a peer that trickles a frame is cut off there. The cases run
// side by side, each on its own socket pair.
TEST(FrameStream, AFrameIsTakenThroughPausesAndCutOffWhenItTrickles)
{
    const std::string twenty = "0123456789abcdefghij";
    struct Case {
        const char *what;
        Steps steps;
        bool whole;
        bool read = false;
        int error = 0;
    } cases[] = {
        {"a frame within the time-out", Steps{{0, header(2)}, {100, "xy"}}, true},
        {"a header and a payload that pause 300 ms at every byte",
         Steps{{0, "B"}} + every(300, std::string("\x00\x02xy", 4)), true},
        {"half a payload, a 300 ms pause, some more, a 200 ms pause, the rest",
         Steps{{0, header(20) + "0123456789"}, {300, "abcde"}, {200, "fghij"}}, true},
        {"a payload a byte every 100 ms", Steps{{0, header(20)}} + every(100, twenty), false},
        {"a payload at 512 B/s, 51 bytes every 100 ms",
         Steps{{0, header(2040)}} + every(100, std::string(2040, 'r'), 51), false},
        {"a fast start, then a byte every 100 ms",
         Steps{{0, header(1620) + std::string(1600, 'f')}} + every(100, twenty), false},
    };
    std::vector<std::thread> runs;
    for (Case &c : cases) {
        runs.emplace_back([&c] {
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || !zmNetSetRecvTimeout(fds[1], 500))
                return;
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                for (const Step &step : c.steps) {
                    for (int i = 0; i < step.pauseMs / 10 && !stop; i++)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    if (stop)
                        break;
                    zmNetSend(fds[0], step.bytes.data(), step.bytes.size(), ZM_NET_BLOCK);
                }
            });
            ZmFrameStream stream(fds[1]);
            char command = 0;
            size_t length = 0;
            c.read = stream.readHeader(&command, &length);
            std::vector<char> payload(c.read ? length : 0);
            c.read = c.read && stream.readExact(payload.data(), length);
            c.error = zmNetLastError();
            stop = true;
            writer.join();
            zmNetClose(fds[0]);
            zmNetClose(fds[1]);
        });
    }
    for (std::thread &run : runs)
        run.join();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read, c.whole);
        if (!c.whole) {
            EXPECT_EQ(c.error, ZM_WSAETIMEDOUT);
        }
    }
}

// A frame goes to a peer that drains it with pauses shorter than the
// socket's send time-out (500 ms), inside the frame too; one that drains it
// a few bytes at a time meets the time-out. Over TCP with small buffers, so
// that the frame waits for its peer.
TEST(FrameStream, AFrameIsSentWhileThePeerDrainsItThroughPauses)
{
    struct Case {
        const char *what;
        size_t bytes;                               // taken at a time
        int everyMs;                                // between takes
        std::vector<std::pair<size_t, int>> pauses; // once that many have come, a pause
        bool sent;
    } cases[] = {
        {"a peer that drains it at once", 65536, 1, {}, true},
        {"a peer that pauses 300 ms and 200 ms inside it", 4096, 10, {{20000, 300}, {40000, 200}}, true},
        {"a peer that drains 16 bytes every 50 ms", 16, 50, {}, false},
    };
    const std::string payload(65535, 'p');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZmSocket listener = zmNetSocketTcp();
        const int small = 4096;
        ASSERT_EQ(setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        ASSERT_TRUE(zmNetBind(listener, "127.0.0.1", 0));
        ASSERT_TRUE(zmNetListenOn(listener, 1));
        ZmSocket near = zmNetSocketTcp();
        ASSERT_EQ(setsockopt(near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(zmNetConnect(near, "127.0.0.1", zmNetLocalPort(listener), 2000), 1);
        std::string peer;
        ZmSocket far = zmNetAcceptInheriting(listener, &peer);
        ASSERT_GE(far, 0);
        ASSERT_TRUE(zmNetSetSendTimeout(near, 500));
        std::atomic<bool> stop{false};
        size_t drained = 0;
        std::thread drain([&] {
            std::vector<char> buf(c.bytes);
            size_t pause = 0;
            while (!stop && drained < 3 + payload.size()) {
                if (pause < c.pauses.size() && drained >= c.pauses[pause].first) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauses[pause++].second));
                    continue;
                }
                long n = zmNetRecv(far, buf.data(), buf.size(), ZM_NET_DONTWAIT);
                if (n > 0)
                    drained += static_cast<size_t>(n);
                std::this_thread::sleep_for(std::chrono::milliseconds(c.everyMs));
            }
        });
        size_t sent = 0;
        const bool ok = zmSocketSendFrame(near, 'B', payload.data(), payload.size(), &sent);
        const int error = zmNetLastError();
        stop = !ok; // what went is still drained
        drain.join();
        EXPECT_EQ(ok, c.sent);
        if (c.sent) {
            EXPECT_EQ(sent, 3 + payload.size());
            EXPECT_EQ(drained, 3 + payload.size());
        } else {
            EXPECT_LT(sent, 3 + payload.size());
            EXPECT_EQ(error, ZM_WSAETIMEDOUT);
        }
        for (ZmSocket s : {near, far, listener})
            zmNetClose(s);
    }
}

// The payload goes as it is given (already scrambled): the header built
// from its length, both in one send, whether the socket has a send time-out
// to pace or none.
TEST(FrameStream, AFrameGoesInItsWireFormInOneSend)
{
    for (int timeoutMs : {0, 30000})
        for (size_t n : {size_t{0}, size_t{5}, size_t{300}, size_t{4095}, size_t{65535}}) {
            SCOPED_TRACE(std::to_string(n) + " bytes, send time-out " + std::to_string(timeoutMs));
            ZmTestRecordPair pair;
            ASSERT_TRUE(zmNetSetSendTimeout(pair.near, timeoutMs));
            std::string payload;
            for (size_t i = 0; i < n; i++)
                payload.push_back(static_cast<char>(i * 7 + 1));
            size_t sent = 0;
            ASSERT_TRUE(zmSocketSendFrame(pair.near, 'B', payload.data(), n, &sent));
            EXPECT_EQ(sent, n + 3);
            std::vector<std::string> sends = pair.sends();
            ASSERT_EQ(sends.size(), 1u);
            EXPECT_EQ(zmTestHex(sends[0]),
                      zmTestHex(std::string{'B', static_cast<char>(n >> 8), static_cast<char>(n & 0xff)} +
                                payload));
        }
    ZmTestRecordPair pair;
    size_t sent = 1;
    EXPECT_FALSE(zmSocketSendFrame(pair.near, 'B', "x", 65536, &sent));
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(pair.sends().empty());
}

// A read that runs out of the socket's time-out, and a send to a peer that
// has gone, leave their Winsock codes where the caller's log finds them.
TEST(FrameStream, FailuresLeaveTheWinsockCode)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_TRUE(zmNetSetRecvTimeout(fds[1], 50));
    ZmFrameStream silent(fds[1]);
    char command = 0;
    size_t length = 0;
    EXPECT_FALSE(silent.readHeader(&command, &length));
    EXPECT_EQ(zmNetLastError(), ZM_WSAETIMEDOUT);
    EXPECT_EQ(zmPlatGetLastError(), static_cast<ZmDword>(ZM_WSAETIMEDOUT));
    zmNetClose(fds[1]);
    size_t sent = 1;
    EXPECT_FALSE(zmSocketSendFrame(fds[0], 'h', nullptr, 0, &sent));
    EXPECT_EQ(sent, 0u);
    EXPECT_NE(zmNetLastError(), 0);
    EXPECT_EQ(zmPlatGetLastError(), static_cast<ZmDword>(zmNetLastError()));
    zmNetClose(fds[0]);
}
} // namespace
