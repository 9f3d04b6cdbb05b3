// The blocking frame stream byte for byte: frames read back whole however
// they arrive, a frame sent in its wire form in one send, and the Winsock
// code a failure leaves.
#include "common/wire/stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wirebytes.h"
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
