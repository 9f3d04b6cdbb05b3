#include "agent/netcheck/vatrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

} // namespace
