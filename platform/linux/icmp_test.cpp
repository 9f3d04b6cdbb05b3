#include "zm/platform/icmp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "platform/linux/icmp_packet.h"
#include "zm/platform/winerror.h"

namespace
{

const uint32_t kTarget = inet_addr("192.0.2.7");
const uint32_t kRouter = inet_addr("10.0.0.1");

// An IPv4 header (20 bytes, protocol ICMP) from `src` to `dst`.
std::vector<uint8_t> ipHeader(uint32_t src, uint32_t dst, uint8_t ttl)
{
    std::vector<uint8_t> h(20, 0);
    h[0] = 0x45;
    h[8] = ttl;
    h[9] = 1;
    std::memcpy(&h[12], &src, 4);
    std::memcpy(&h[16], &dst, 4);
    return h;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the target sends back for our echo (id 0x1234, seq 7).
std::vector<uint8_t> echoReply(uint32_t from, uint16_t id, uint16_t seq)
{
    std::vector<uint8_t> icmp = zmIcmpBuildEcho(id, seq, "abc", 3);
    icmp[0] = 0; // echo reply
    return cat(ipHeader(from, inet_addr("10.0.0.9"), 57), icmp);
}

// An error message of `type`/`code` from `from`, quoting the request (id, seq) to `to`.
std::vector<uint8_t> errorReply(uint8_t type, uint8_t code, uint32_t from, uint32_t to, uint16_t id,
                                uint16_t seq)
{
    std::vector<uint8_t> head = {type, code, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> quoted =
        cat(ipHeader(inet_addr("10.0.0.9"), to, 1), zmIcmpBuildEcho(id, seq, "", 0));
    return cat(ipHeader(from, inet_addr("10.0.0.9"), 254), cat(head, quoted));
}

std::vector<uint8_t> truncated(std::vector<uint8_t> pkt, size_t n)
{
    pkt.resize(n);
    return pkt;
}

} // namespace

TEST(IcmpPacket, AnswersAreMatchedToTheirRequest)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> pkt;
        bool match;
        ZmDword status;
        uint32_t from;
        uint8_t ttl;
    } cases[] = {
        {"echo reply", echoReply(kTarget, 0x1234, 7), true, ZM_IP_SUCCESS, kTarget, 57},
        {"reply to another identifier", echoReply(kTarget, 0x1235, 7), false, 0, 0, 0},
        {"reply to another sequence", echoReply(kTarget, 0x1234, 8), false, 0, 0, 0},
        {"reply from another host", echoReply(kRouter, 0x1234, 7), false, 0, 0, 0},
        {"TTL expired in transit", errorReply(11, 0, kRouter, kTarget, 0x1234, 7), true,
         ZM_IP_TTL_EXPIRED_TRANSIT, kRouter, 254},
        {"reassembly time exceeded", errorReply(11, 1, kRouter, kTarget, 0x1234, 7), true,
         ZM_IP_TTL_EXPIRED_REASSEM, kRouter, 254},
        {"host unreachable", errorReply(3, 1, kRouter, kTarget, 0x1234, 7), true, ZM_IP_DEST_HOST_UNREACHABLE,
         kRouter, 254},
        {"net unreachable", errorReply(3, 0, kRouter, kTarget, 0x1234, 7), true, ZM_IP_DEST_NET_UNREACHABLE,
         kRouter, 254},
        {"error about another echo", errorReply(11, 0, kRouter, kTarget, 0x1234, 9), false, 0, 0, 0},
        {"error about another target", errorReply(11, 0, kRouter, kRouter, 0x1234, 7), false, 0, 0, 0},
        {"redirect", errorReply(5, 1, kRouter, kTarget, 0x1234, 7), false, 0, 0, 0},
        {"truncated", truncated(echoReply(kTarget, 0x1234, 7), 24), false, 0, 0, 0},
        {"truncated quote", truncated(errorReply(11, 0, kRouter, kTarget, 0x1234, 7), 50), false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ZmIcmpAnswer ans;
        ASSERT_EQ(zmIcmpParseRaw(c.pkt.data(), c.pkt.size(), kTarget, 0x1234, 7, &ans), c.match) << c.what;
        if (!c.match)
            continue;
        EXPECT_EQ(ans.status, c.status) << c.what;
        EXPECT_EQ(ans.from, c.from) << c.what;
        EXPECT_EQ(ans.ttl, c.ttl) << c.what;
    }
    // A datagram socket hands over the ICMP message alone.
    std::vector<uint8_t> msg = zmIcmpBuildEcho(99, 7, "abc", 3);
    msg[0] = 0;
    ZmIcmpAnswer ans;
    ASSERT_TRUE(zmIcmpParseDatagram(msg.data(), msg.size(), 7, &ans));
    EXPECT_EQ(ans.data, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE(zmIcmpParseDatagram(msg.data(), msg.size(), 8, &ans));
}

TEST(IcmpPacket, ErrorQueueOfDatagramSockets)
{
    struct Queued {
        sock_extended_err ee;
        sockaddr_in offender;
    };
    auto queued = [](uint8_t origin, uint8_t type, uint8_t code, uint32_t err, uint32_t from) {
        Queued q{};
        q.ee.ee_origin = origin;
        q.ee.ee_type = type;
        q.ee.ee_code = code;
        q.ee.ee_errno = err;
        q.offender.sin_family = from ? AF_INET : AF_UNSPEC;
        q.offender.sin_addr.s_addr = from;
        return q;
    };
    struct Case {
        const char *what;
        Queued q;
        uint16_t seq;
        bool match;
        ZmDword status;
        uint32_t from;
    } cases[] = {
        {"TTL expired", queued(SO_EE_ORIGIN_ICMP, 11, 0, EHOSTUNREACH, kRouter), 7, true,
         ZM_IP_TTL_EXPIRED_TRANSIT, kRouter},
        {"port unreachable", queued(SO_EE_ORIGIN_ICMP, 3, 3, ECONNREFUSED, kTarget), 7, true,
         ZM_IP_DEST_PORT_UNREACHABLE, kTarget},
        {"refused by this host", queued(SO_EE_ORIGIN_LOCAL, 0, 0, EMSGSIZE, 0), 7, true, ZM_IP_PACKET_TOO_BIG,
         0},
        {"about another echo", queued(SO_EE_ORIGIN_ICMP, 11, 0, EHOSTUNREACH, kRouter), 8, false, 0, 0},
        {"a redirect", queued(SO_EE_ORIGIN_ICMP, 5, 1, 0, kRouter), 7, false, 0, 0},
    };
    std::vector<uint8_t> request = zmIcmpBuildEcho(99, 7, "abc", 3);
    for (const Case &c : cases) {
        ZmIcmpAnswer ans;
        ASSERT_EQ(zmIcmpParseQueuedError(request.data(), request.size(), c.seq, &c.q.ee, &ans), c.match)
            << c.what;
        if (!c.match)
            continue;
        EXPECT_EQ(ans.status, c.status) << c.what;
        EXPECT_EQ(ans.from, c.from) << c.what;
    }
}

TEST(IcmpPacket, EchoRequestChecksumVerifies)
{
    std::vector<uint8_t> pkt = zmIcmpBuildEcho(0xBEEF, 0x0102, "hello", 5);
    uint32_t sum = 0;
    for (size_t i = 0; i < pkt.size(); i += 2)
        sum += static_cast<uint32_t>(pkt[i] << 8 | (i + 1 < pkt.size() ? pkt[i + 1] : 0));
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    EXPECT_EQ(pkt[0], 8);
}

class IcmpEcho : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        zmIcmpForceDatagram(GetParam());
        handle_ = zmIcmpCreateFile();
        zmIcmpForceDatagram(false);
        if (!handle_)
            GTEST_SKIP() << (GetParam()
                                 ? "no datagram ping socket (net.ipv4.ping_group_range excludes this group)"
                                 : "no ICMP socket may be opened here (neither raw nor datagram)");
    }
    void TearDown() override
    {
        if (handle_) {
            EXPECT_TRUE(zmIcmpCloseHandle(handle_));
        }
    }
    ZmIcmpHandle handle_ = nullptr;
};

TEST_P(IcmpEcho, LoopbackAnswers)
{
    EXPECT_EQ(zmIcmpIsRaw(handle_), !GetParam());
    std::string data(64, 'a');
    ZmIpOptionInfo opt;
    opt.ttl = 64;
    ZmIcmpEchoReply reply;
    ASSERT_EQ(zmIcmpSendEcho(handle_, inet_addr("127.0.0.1"), data.data(), 64, &opt, &reply, 2000), 1u)
        << zmIcmpStatusName(reply.status);
    EXPECT_EQ(reply.status, ZM_IP_SUCCESS);
    EXPECT_EQ(reply.address, inet_addr("127.0.0.1"));
    EXPECT_EQ(std::string(reply.data.begin(), reply.data.end()), data);
    EXPECT_LT(reply.roundTripTime, 2000u);
    EXPECT_EQ(reply.options.ttl, 64) << "loopback passes no router";
    // The same handle again: a new sequence number, a new answer.
    ASSERT_EQ(zmIcmpSendEcho(handle_, inet_addr("127.0.0.1"), nullptr, 0, nullptr, &reply, 2000), 1u);
    EXPECT_TRUE(reply.data.empty());
}

TEST_P(IcmpEcho, SilentOrUnreachableTargetFails)
{
    // TEST-NET-3 is never routed: no answer, the send refused, or an error
    // message from a router or firewall on the way; never success.
    ZmIcmpEchoReply reply;
    ZmDword n = zmIcmpSendEcho(handle_, inet_addr("203.0.113.1"), "x", 1, nullptr, &reply, 200);
    EXPECT_NE(reply.status, ZM_IP_SUCCESS);
    if (n == 0) {
        EXPECT_EQ(zmPlatGetLastError(), reply.status);
    } else {
        EXPECT_NE(reply.address, 0u) << "an error message names its sender";
        EXPECT_NE(reply.address, inet_addr("203.0.113.1"));
    }
    EXPECT_EQ(zmIcmpSendEcho(handle_, 0xFFFFFFFFu, "x", 1, nullptr, &reply, 200), 0u);
    EXPECT_EQ(reply.status, ZM_IP_BAD_DESTINATION);
    EXPECT_EQ(zmIcmpSendEcho(nullptr, inet_addr("127.0.0.1"), "x", 1, nullptr, &reply, 200), 0u);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpEcho, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Datagram" : "Raw"; });
