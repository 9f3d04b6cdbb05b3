// The gateway's frames byte for byte: what it writes to an agent or the
// update server, and what it reads back from the update server (the frame
// stream itself is the wire library's, tested there).
#include "gateway/httptunnel/packet.h"

#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/httptunnel/transaction.h"
#include "tests/support/wirebytes.h"

namespace
{
TEST(PacketWire, AFrameIsCommandBigEndianLengthAndPayloadInOneSend)
{
    for (size_t n : {size_t{0}, size_t{5}, size_t{300}, size_t{4095}}) {
        ZmTestRecordPair pair;
        Packet p;
        p.command = 'B';
        for (size_t i = 0; i < n; i++)
            p.payload.push_back(static_cast<char>(i * 7 + 1));
        ASSERT_TRUE(writeFrame(pair.near, p)) << n;
        std::string want{'B', static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
        want.append(p.payload.begin(), p.payload.end());
        // One send: a payload sent after its header waits for the peer's
        // delayed acknowledgement.
        std::vector<std::string> sends = pair.sends();
        ASSERT_EQ(sends.size(), 1u) << n;
        EXPECT_EQ(zmTestHex(sends[0]), zmTestHex(want)) << n;
    }
    ZmTestRecordPair pair;
    Packet big;
    big.command = 'B';
    big.payload.assign(4096, 'x');
    EXPECT_FALSE(writeFrame(pair.near, big));
    EXPECT_TRUE(pair.sends().empty());
}

TEST(PacketWire, UpdateServerFramesAreReadByTheirHeader)
{
    ZmSocket listener = zmNetListen("127.0.0.1", 0, 4);
    GatewayConfig c;
    c.updateServer = "127.0.0.1";
    c.updatePort = zmNetLocalPort(listener);
    const std::string body(300, 'q');
    std::thread server([&] {
        ZmSocket s = zmNetAccept(listener, nullptr);
        char in[3];
        ZmFrameStream(s).readExact(in, sizeof in);
        // A frame whose length has its high byte set, an empty one, then a
        // header that declares more than a frame may hold.
        std::string out = zmTestFrame('B', body) + zmTestFrame('O', "") + std::string("E\x10\x00", 3);
        (void)zmNetSend(s, out.data(), out.size(), ZM_NET_BLOCK);
        char drain;
        while (zmNetRecv(s, &drain, 1, ZM_NET_BLOCK) > 0) {
        }
        zmNetClose(s);
    });
    {
        SocketMessageTransaction t(c);
        Packet p;
        p.command = 'L';
        std::string channel = "sessid";
        EXPECT_TRUE(t.send(p, channel));
        Packet got;
        EXPECT_EQ(t.receive(got, channel), 300);
        EXPECT_EQ(got.command, 'B');
        EXPECT_EQ(got.lengthHigh, 1);
        EXPECT_EQ(got.lengthLow, 44);
        EXPECT_EQ(zmTestScramble(std::string(got.payload.begin(), got.payload.end())), body);
        EXPECT_EQ(t.receive(got, channel), 0);
        EXPECT_EQ(got.command, 'O');
        EXPECT_EQ(t.receive(got, channel), -1);
    } // closes the socket: the server's drain ends
    server.join();
    zmNetClose(listener);
}
} // namespace
