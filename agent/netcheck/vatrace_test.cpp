#include "agent/netcheck/vatrace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/memory.h"
#include "zm/platform/icmp.h"
#include "zm/platform/net.h"

namespace
{

// A path of routers 10.0.0.<ttl> in front of the target: an echo with a TTL
// up to `answering` answers from the router of that TTL (TTL expired), the
// target answers once the TTL reaches `targetAt` (0: never); anything else
// times out.
struct FakePath {
    int answering = 0;
    int targetAt = 0;
    int echoes = 0;
    zmEchoFn fn()
    {
        return [this](const char *address, int, int ttl, zmIcmpReply *reply) {
            ++echoes;
            *reply = zmIcmpReply{};
            if (targetAt > 0 && ttl >= targetAt) {
                reply->status = ZM_IP_SUCCESS;
                reply->rtt = 7;
                reply->ttl = 64;
                std::strcpy(reply->address, address);
            } else if (ttl <= answering) {
                reply->status = ZM_IP_TTL_EXPIRED_TRANSIT;
                reply->rtt = static_cast<uint32_t>(ttl);
                reply->ttl = 255 - ttl;
                std::snprintf(reply->address, sizeof reply->address, "10.0.0.%d", ttl);
            } else {
                reply->status = ZM_IP_REQ_TIMED_OUT;
            }
            return 1;
        };
    }
};

class VaTraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmNetSetResolver([](const std::string &host, std::string *out) {
            if (host != "router.example")
                return static_cast<int>(ZM_WSAHOST_NOT_FOUND);
            *out = "192.0.2.9";
            return 0;
        });
    }
    void TearDown() override { zmNetSetResolver(nullptr); }
};

std::string diagOf(const zmTraceRec &rec, int rc)
{
    char *text = zmTraceDiagText(rec.target.c_str(), "device", &rec, rc, "HEAD\n");
    std::string out = text ? text : "";
    zmFreeMemory(text);
    return out;
}

const std::string kLongName = std::string(115, 'a') + ".router.example";
const std::string kLongDiag = "HEAD\nU\n" + kLongName + "\n1" + kLongName + "|Error|*|-1\n\n";

TEST_F(VaTraceTest, PathsEndAtTheTargetOrWithOneSilentHop)
{
    struct Case {
        const char *name, *target;
        int answering, targetAt;
        int result, steps, echoes;
        const char *err, *diag;
    };
    const Case cases[] = {
        {"unresolved name", "nowhere.example", 0, 0, 0, 1, 0,
         "Could not find IP address for nowhere.example.\n",
         "HEAD\nU\nnowhere.example\n1nowhere.example|Error|*|-1\n\n"},
        {"direct answer", "192.0.2.9", 0, 1, 1, 1, 1, "",
         "HEAD\nU\n192.0.2.9\n1192.0.2.9|Success|192.0.2.9|7\n\n"},
        {"a name that resolves", "router.example", 2, 3, 1, 3, 3, "",
         "HEAD\nU\nrouter.example\n1router.example|Success|10.0.0.1|1|10.0.0.2|2|192.0.2.9|7\n\n"},
        {"silent after three hops", "192.0.2.9", 3, 0, 2, 4, 6,
         "UNDESIRED PING STATUS to addr ''. Status = 11010\n",
         "HEAD\nU\n192.0.2.9\n1192.0.2.9|TimedOut|10.0.0.1|1|10.0.0.2|2|10.0.0.3|3|*|-1\n\n"},
        {"never reached", "192.0.2.9", 30, 0, 0, 31, 30, "doTraceRoute(): Max hops reached.\n", nullptr},
        // Its first 127 characters would name another host.
        {"a name longer than its field", kLongName.c_str(), 0, 1, 0, 1, 0,
         "doTraceRoute(): Target longer than 127 characters.\n", kLongDiag.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePath path{c.answering, c.targetAt};
        zmTraceRec rec;
        rec.target = c.target;
        std::string err;
        int rc = doTraceRoute(&rec, &err, path.fn());
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(rec.steps, c.steps);
        ASSERT_EQ(rec.hops.size(), static_cast<size_t>(c.steps));
        for (int i = 0; i < c.steps; i++)
            EXPECT_EQ(rec.hops[i].hop, i + 1);
        EXPECT_EQ(path.echoes, c.echoes);
        EXPECT_EQ(err, c.err);
        const zmTraceHop &last = rec.hops.back();
        if (c.result != 1) {
            EXPECT_EQ(last.address, "*");
            EXPECT_EQ(last.name, "*");
            EXPECT_EQ(last.rtt, -1);
            EXPECT_EQ(last.ttl, 0);
        }
        if (c.diag) {
            EXPECT_EQ(diagOf(rec, rc), c.diag);
        }
    }
}

TEST_F(VaTraceTest, FailedSendsAndOtherStatusesCountAsTriesAtOneTtl)
{
    // Hop 1 answers; at TTL 2 the first send fails, the second gets
    // "host unreachable", the third fails again: the trace gives up with 0.
    int n = 0;
    zmEchoFn echo = [&n](const char *, int, int ttl, zmIcmpReply *reply) {
        ++n;
        *reply = zmIcmpReply{};
        if (ttl == 1) {
            reply->status = ZM_IP_TTL_EXPIRED_TRANSIT;
            std::strcpy(reply->address, "10.0.0.1");
            return 1;
        }
        if (n == 3) {
            reply->status = ZM_IP_DEST_HOST_UNREACHABLE;
            std::strcpy(reply->address, "10.0.0.1");
            return 1;
        }
        return 0;
    };
    zmTraceRec rec;
    rec.target = "192.0.2.9";
    std::string err;
    EXPECT_EQ(doTraceRoute(&rec, &err, echo), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(rec.steps, 2);
    EXPECT_EQ(err, "FAILED PING ATTEMPT.\n");
    EXPECT_EQ(diagOf(rec, 0), "HEAD\nU\n192.0.2.9\n1192.0.2.9|Error|10.0.0.1|0|*|-1\n\n");

    // A trace run again starts from an empty path.
    FakePath direct{0, 1};
    EXPECT_EQ(doTraceRoute(&rec, &err, direct.fn()), 1);
    EXPECT_EQ(rec.steps, 1);
}

// A client, two routers and a target in network namespaces of their own,
// joined by veth pairs: 10.61.1.0/24, 10.61.2.0/24 and 10.61.3.0/24.
class NetnsPath
{
public:
    NetnsPath()
    {
        std::string id = std::to_string(getpid());
        for (const char *role : {"c", "r1", "r2", "t"})
            ns_.push_back(std::string("zmtr") + role + id);
        if (geteuid() != 0 || std::system("ip -V >/dev/null 2>&1") != 0)
            return;
        for (const std::string &n : ns_)
            if (!run("ip netns add " + n) || !run("ip -n " + n + " link set lo up"))
                return;
        const char *nets[3] = {"10.61.1.", "10.61.2.", "10.61.3."};
        for (int i = 0; i < 3; i++) {
            std::string a = "zma" + std::to_string(i), b = "zmb" + std::to_string(i);
            if (!run("ip link add " + a + " netns " + ns_[i] + " type veth peer name " + b + " netns " +
                     ns_[i + 1]) ||
                !run("ip -n " + ns_[i] + " addr add " + nets[i] + "1/24 dev " + a) ||
                !run("ip -n " + ns_[i + 1] + " addr add " + nets[i] + "2/24 dev " + b) ||
                !run("ip -n " + ns_[i] + " link set " + a + " up") ||
                !run("ip -n " + ns_[i + 1] + " link set " + b + " up"))
                return;
        }
        // Pair i: .1 on the side of namespace i, .2 on the next one's.
        ok_ = run("ip -n " + ns_[0] + " route add default via 10.61.1.2") &&
              run("ip -n " + ns_[1] + " route add 10.61.3.0/24 via 10.61.2.2") &&
              run("ip -n " + ns_[2] + " route add 10.61.1.0/24 via 10.61.2.1") &&
              run("ip -n " + ns_[3] + " route add default via 10.61.3.1") &&
              run("ip netns exec " + ns_[1] + " sysctl -qw net.ipv4.ip_forward=1") &&
              run("ip netns exec " + ns_[2] + " sysctl -qw net.ipv4.ip_forward=1");
    }
    ~NetnsPath()
    {
        for (const std::string &n : ns_)
            run("ip netns del " + n + " 2>/dev/null");
    }
    bool ok() const { return ok_; }
    bool silenceTarget()
    {
        return run("ip netns exec " + ns_[3] + " sysctl -qw net.ipv4.icmp_echo_ignore_all=1");
    }

    // doTraceRoute with the real echo from a thread inside the client's namespace.
    int trace(zmTraceRec *rec, std::string *err)
    {
        int rc = -1;
        std::thread t([&] {
            int fd = open(("/var/run/netns/" + ns_[0]).c_str(), O_RDONLY);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                return;
            close(fd);
            rc = doTraceRoute(rec, err);
        });
        t.join();
        return rc;
    }

private:
    static bool run(const std::string &cmd) { return std::system((cmd + " >/dev/null").c_str()) == 0; }
    std::vector<std::string> ns_;
    bool ok_ = false;
};

TEST(VaTraceNetns, ARealPathOfThreeHopsThenASilentTarget)
{
    NetnsPath path;
    if (!path.ok())
        GTEST_SKIP() << "needs root and iproute2 to build network namespaces with veth pairs";
    zmTraceRec rec;
    rec.target = "10.61.3.2";
    rec.timeout = 1;
    std::string err;
    ASSERT_EQ(path.trace(&rec, &err), 1) << err;
    ASSERT_EQ(rec.steps, 3);
    EXPECT_EQ(rec.hops[0].address, "10.61.1.2");
    EXPECT_EQ(rec.hops[1].address, "10.61.2.2");
    EXPECT_EQ(rec.hops[2].address, "10.61.3.2");

    ASSERT_TRUE(path.silenceTarget());
    EXPECT_EQ(path.trace(&rec, &err), 2) << err;
    ASSERT_EQ(rec.steps, 3);
    EXPECT_EQ(rec.hops[1].address, "10.61.2.2");
    EXPECT_EQ(rec.hops[2].address, "*");
    EXPECT_EQ(rec.hops[2].rtt, -1);
}

} // namespace
