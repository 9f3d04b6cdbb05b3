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

// A frame must come whole within the socket's receive time-out counted
// from its first byte: a peer that trickles a header or a payload a byte at
// a time, each byte well within the time-out, is cut off at it; a frame that
// keeps within it passes, however long the wait for its first byte was.
TEST(FrameStream, AFrameComesWholeWithinOneTimeOutFromItsFirstByte)
{
    struct Case {
        const char *what;
        std::string first, rest; // what comes at once, then a byte each gap
        int gapMs;
        bool whole;
    } cases[] = {
        {"a trickled payload", std::string("B\x00\x0a", 3), "0123456789", 100, false},
        {"a trickled header", "B", std::string("\x00\x02xy", 4), 300, false},
        {"a frame within the time-out", std::string("B\x00\x02", 3), "xy", 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_TRUE(zmNetSetRecvTimeout(fds[1], 450));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            zmNetSend(fds[0], c.first.data(), c.first.size(), ZM_NET_BLOCK);
            for (char b : c.rest) {
                for (int i = 0; i < c.gapMs / 10 && !stop; i++)
                    zmPlatSleep(10);
                if (stop)
                    break;
                zmNetSend(fds[0], &b, 1, ZM_NET_BLOCK);
            }
        });
        ZmFrameStream stream(fds[1]);
        char command = 0;
        size_t length = 0;
        bool read = stream.readHeader(&command, &length);
        std::vector<char> payload(read ? length : 0);
        read = read && stream.readExact(payload.data(), length);
        const int error = zmNetLastError();
        stop = true;
        writer.join();
        zmNetClose(fds[0]);
        zmNetClose(fds[1]);
        EXPECT_EQ(read, c.whole);
        if (!c.whole) {
            EXPECT_EQ(error, ZM_WSAETIMEDOUT);
        }
    }
}

// The payload goes as it is given (already scrambled): the header built
// from its length, both in one send.
TEST(FrameStream, AFrameGoesInItsWireFormInOneSend)
{
    for (size_t n : {size_t{0}, size_t{5}, size_t{300}, size_t{4095}, size_t{65535}}) {
        SCOPED_TRACE(n);
        ZmTestRecordPair pair;
        std::string payload;
        for (size_t i = 0; i < n; i++)
            payload.push_back(static_cast<char>(i * 7 + 1));
        size_t sent = 0;
        ASSERT_TRUE(zmSocketSendFrame(pair.near, 'B', payload.data(), n, &sent));
        EXPECT_EQ(sent, n + 3);
        std::vector<std::string> sends = pair.sends();
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(
            zmTestHex(sends[0]),
            zmTestHex(std::string{'B', static_cast<char>(n >> 8), static_cast<char>(n & 0xff)} + payload));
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
