#include "zm/platform/icmp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>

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

// Before an answer is matched, the sequence it is about: an echo reply's own,
// the quoted request's for an error; nothing from what is too short to say.
TEST(IcmpPacket, TheSequenceAnAnswerIsAbout)
{
    std::vector<uint8_t> datagram = zmIcmpBuildEcho(99, 0x0102, "abc", 3);
    struct Case {
        const char *what;
        std::vector<uint8_t> msg;
        bool raw;
        int seq;
    } cases[] = {
        {"echo reply", echoReply(kTarget, 0x1234, 7), true, 7},
        {"TTL expired, quoting seq 9", errorReply(11, 0, kRouter, kTarget, 0x1234, 9), true, 9},
        {"truncated reply", truncated(echoReply(kTarget, 0x1234, 7), 24), true, -1},
        {"truncated quote", truncated(errorReply(11, 0, kRouter, kTarget, 0x1234, 7), 50), true, -1},
        {"datagram message", datagram, false, 0x0102},
        {"datagram too short", truncated(datagram, 7), false, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmIcmpAnswerSeq(c.msg.data(), c.msg.size(), c.raw), c.seq) << c.what;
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

// What the echoes that do not wait were answered, by the echo's number.
class Answers
{
public:
    ZmIcmpDone doneFor(int n)
    {
        return [this, n](ZmDword replies, const ZmIcmpEchoReply &reply) {
            std::lock_guard<std::mutex> hold(mu_);
            got_[n].push_back({replies, reply});
            cv_.notify_all();
        };
    }
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> hold(mu_);
        return cv_.wait_for(hold, std::chrono::seconds(60), [&] { return got_.size() >= n; });
    }
    std::map<int, std::vector<std::pair<ZmDword, ZmIcmpEchoReply>>> got()
    {
        std::lock_guard<std::mutex> hold(mu_);
        return got_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, std::vector<std::pair<ZmDword, ZmIcmpEchoReply>>> got_;
};

// Thousands of echoes in flight on one handle, to forty addresses of the
// loopback at once: each answered once, by its own address, none lost to a
// burst of answers that overran the socket.
TEST_P(IcmpEcho, ManyEchoesInFlightAreEachMatchedToTheirAddress)
{
    constexpr int kEchoes = 2000;
    Answers answers;
    const std::string data(64, 'z');
    for (int i = 0; i < kEchoes; i++) {
        const uint32_t to = htonl(0x7F000001u + static_cast<uint32_t>(i % 40));
        ASSERT_TRUE(zmIcmpSendEchoAsync(handle_, to, data.data(), 64, nullptr, 5000, answers.doneFor(i)));
    }
    ASSERT_TRUE(answers.waitFor(kEchoes));
    for (const auto &[n, calls] : answers.got()) {
        ASSERT_EQ(calls.size(), 1u) << "echo " << n;
        EXPECT_EQ(calls[0].first, 1u) << "echo " << n << ": " << zmIcmpStatusName(calls[0].second.status);
        EXPECT_EQ(calls[0].second.status, ZM_IP_SUCCESS) << "echo " << n;
        EXPECT_EQ(ntohl(calls[0].second.address), 0x7F000001u + static_cast<uint32_t>(n % 40))
            << "echo " << n;
        EXPECT_EQ(calls[0].second.data.size(), 64u) << "echo " << n;
    }
}

TEST_P(IcmpEcho, AnEchoThatCannotGoIsAnsweredAndABadCallRefused)
{
    Answers answers;
    ASSERT_TRUE(zmIcmpSendEchoAsync(handle_, 0xFFFFFFFFu, "x", 1, nullptr, 200, answers.doneFor(0)));
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.got()[0][0].first, 0u);
    EXPECT_EQ(answers.got()[0][0].second.status, ZM_IP_BAD_DESTINATION);
    EXPECT_FALSE(zmIcmpSendEchoAsync(handle_, inet_addr("127.0.0.1"), "x", 1, nullptr, 200, nullptr));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(
        zmIcmpSendEchoAsync(nullptr, inet_addr("127.0.0.1"), "x", 1, nullptr, 200, answers.doneFor(1)));
}

// A network namespace of this test that lets any group open a datagram ping
// socket, whose loopback answers echoes or, silent, none (a time-out on the
// machine itself). Needs root and iproute2.
class SilentLoopback
{
public:
    explicit SilentLoopback(bool silent = true) : name_("zmicmp" + std::to_string(getpid()))
    {
        const std::string in = "ip netns exec " + name_ + " sysctl -qw ";
        ok_ = geteuid() == 0 && run("ip netns add " + name_) && run("ip -n " + name_ + " link set lo up") &&
              run(in + "net.ipv4.icmp_echo_ignore_all=" + (silent ? "1" : "0")) &&
              run(in + "net.ipv4.ping_group_range='0 2147483647'");
    }
    ~SilentLoopback() { run("ip netns del " + name_ + " 2>/dev/null"); }
    bool ok() const { return ok_; }
    // A handle whose socket lives in the namespace (made on a thread there).
    ZmIcmpHandle handle(bool datagram) const
    {
        ZmIcmpHandle h = nullptr;
        std::thread([&] {
            int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) {
                zmIcmpForceDatagram(datagram);
                h = zmIcmpCreateFile();
                zmIcmpForceDatagram(false);
            }
            if (fd >= 0)
                close(fd);
        }).join();
        return h;
    }

private:
    static bool run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
    std::string name_;
    bool ok_ = false;
};

class IcmpEchoAsync : public ::testing::TestWithParam<bool>
{
};

// Both kinds of socket match each answer to its own echo, whatever came
// between (the datagram socket's answers carry no IP header).
TEST_P(IcmpEchoAsync, AnswersFindTheirEchoOnBothKinds)
{
    SilentLoopback ns(false);
    if (!ns.ok())
        GTEST_SKIP() << "needs root and iproute2 for a network namespace";
    ZmIcmpHandle h = ns.handle(GetParam());
    ASSERT_NE(h, nullptr);
    Answers answers;
    for (int i = 0; i < 200; i++)
        ASSERT_TRUE(zmIcmpSendEchoAsync(h, htonl(0x7F000001u + static_cast<uint32_t>(i % 20)), "abc", 3,
                                        nullptr, 5000, answers.doneFor(i)));
    ASSERT_TRUE(answers.waitFor(200));
    for (const auto &[n, calls] : answers.got()) {
        ASSERT_EQ(calls.size(), 1u) << "echo " << n;
        EXPECT_EQ(calls[0].second.status, ZM_IP_SUCCESS) << "echo " << n;
        EXPECT_EQ(ntohl(calls[0].second.address), 0x7F000001u + static_cast<uint32_t>(n % 20))
            << "echo " << n;
    }
    EXPECT_TRUE(zmIcmpCloseHandle(h));
}

// Echoes that get no answer wait side by side, each its own time-out, and
// each is answered as timed out; closing the handle answers those still out.
TEST_P(IcmpEchoAsync, SilentAddressesTimeOutSideBySide)
{
    SilentLoopback ns;
    if (!ns.ok())
        GTEST_SKIP() << "needs root and iproute2 for a network namespace";
    ZmIcmpHandle h = ns.handle(GetParam());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zmIcmpIsRaw(h), !GetParam());
    Answers answers;
    for (int i = 0; i < 40; i++)
        ASSERT_TRUE(zmIcmpSendEchoAsync(h, htonl(0x7F000001u + static_cast<uint32_t>(i)), "x", 1, nullptr,
                                        1500, answers.doneFor(i)));
    EXPECT_TRUE(answers.got().empty()) << "all forty are out at once";
    ASSERT_TRUE(answers.waitFor(40));
    for (const auto &[n, calls] : answers.got()) {
        ASSERT_EQ(calls.size(), 1u) << "echo " << n;
        EXPECT_EQ(calls[0].first, 0u) << "echo " << n;
        EXPECT_EQ(calls[0].second.status, ZM_IP_REQ_TIMED_OUT) << "echo " << n;
    }
    Answers late;
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(zmIcmpSendEchoAsync(h, inet_addr("127.0.0.1"), "x", 1, nullptr, 60000, late.doneFor(i)));
    EXPECT_TRUE(zmIcmpCloseHandle(h));
    ASSERT_EQ(late.got().size(), 5u) << "answered before the close returned";
    for (const auto &[n, calls] : late.got())
        EXPECT_EQ(calls.at(0).second.status, ZM_IP_GENERAL_FAILURE) << "echo " << n;
}

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpEchoAsync, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Datagram" : "Raw"; });

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpEcho, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Datagram" : "Raw"; });
