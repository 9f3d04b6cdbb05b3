// Probes against the ICA peer, by address and by names only the test's DNS
// server knows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/netcheck/ica_fixture.h"
#include "tests/support/icapeer.h"
#include "tests/support/localdns.h"
#include "zm/platform/registry.h"

namespace
{

const char *kTcpip = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

class ZmIcaProbeTest : public ZmIcaTest
{
protected:
    void SetUp() override
    {
        ZmIcaTest::SetUp();
        // Elapsed times come from the monotonic clock; a real one measures.
        zmPlatClockReal();
        ASSERT_GT(peer_.port(), 0);
    }

    // Delays short of the shortest time-out, 1 s, and one past it.
    ZmIcaPeer &peer_ =
        ZmIcaPeer::shared({"greeting=greeting", "split=split:100", "soon=delay:300", "late=delay:1300",
                           "short=short", "long=long", "silent=silent", "close=close"});
};

// A record of one probe, freed with its scope.
struct Probe {
    zmIcaRec *rec = zmIcaAllocate();
    Probe(const char *host, int port)
    {
        rec->host = zmStrDup(host);
        rec->port = port;
    }
    ~Probe()
    {
        zmFreeMemory(rec->host);
        zmFreeMemory(rec);
    }
};

// A port nothing listens on, held bound (never listening) for the test's
// life: a port given back could be taken by another program meanwhile, or
// be the connect's own source port, which then reaches itself.
class ClosedPort
{
public:
    ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~ClosedPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = -1;
};

TEST_F(ZmIcaProbeTest, AnswersOfTheListener)
{
    ClosedPort closed;
    ZmTempDir folder;
    ZmLocalDns dns;
    std::string why;
    if (!dns.start(folder.path(), {"--host-record=citrix.test,127.0.0.1"}, &why))
        GTEST_SKIP() << why;
    ASSERT_EQ(zmRegSet(kTcpip, "NameServer", zmRegValueSz(dns.server().c_str())), ZM_ERROR_SUCCESS);
    struct Case {
        const char *what, *host;
        int port, timeout;
        int result; // 0 or more: success in at least so many ms
        const char *reason;
    } cases[] = {
        {"greeting", "127.0.0.1", peer_.port("greeting"), 5, 0, ""},
        {"greeting by name", "citrix.test", peer_.port("greeting"), 5, 0, ""},
        {"greeting in two segments", "127.0.0.1", peer_.port("split"), 5, 0, ""},
        {"greeting later, within the time-out", "127.0.0.1", peer_.port("soon"), 1, 290, ""},
        // Short of six bytes the probe waits for the rest until its time-out.
        {"five bytes", "127.0.0.1", peer_.port("short"), 1, ZM_ICA_FAILED, ""},
        {"seven bytes", "127.0.0.1", peer_.port("long"), 5, ZM_ICA_FAILED, ""},
        {"closed at once", "127.0.0.1", peer_.port("close"), 5, ZM_ICA_FAILED, ""},
        {"silence", "127.0.0.1", peer_.port("silent"), 1, ZM_ICA_TIMEOUT, "Timeout on receiving information"},
        {"greeting after the time-out", "127.0.0.1", peer_.port("late"), 1, ZM_ICA_TIMEOUT,
         "Timeout on receiving information"},
        {"closed port", "127.0.0.1", closed.port(), 5, ZM_ICA_FAILED, "Could not connect to port"},
        {"name the server does not know", "nohost.test", peer_.port("greeting"), 5, ZM_ICA_NO_DNS,
         "Failed to resolve hostname 'nohost.test'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Probe p(c.host, c.port);
        p.rec->timeout = c.timeout;
        char reason[ZM_ERR_LEN] = "left over";
        int result = zmIcaProbe(p.rec, reason);
        EXPECT_EQ(p.rec->lastResult, result);
        EXPECT_STREQ(reason, c.reason);
        if (c.result >= 0) {
            EXPECT_GE(result, c.result);
        } else {
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST_F(ZmIcaProbeTest, ConsoleFormOfAProbe)
{
    ClosedPort closed;
    struct Case {
        const char *what, *host;
        int port, threshold;
        std::string start, end; // of the printed text
    } cases[] = {
        {"success", "127.0.0.1", peer_.port("greeting"), -1, "Result: Success (", " ms)\n"},
        {"over the threshold", "127.0.0.1", peer_.port("soon"), 0, "Result: Success (",
         " ms)\n\nALARM: Threshold: "},
        {"wrong answer", "127.0.0.1", peer_.port("long"), -1, "Result: FAILED\nReason: \n", ""},
        {"closed port", "127.0.0.1", closed.port(), -1, "Result: FAILED\nReason: Could not connect to port\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Probe p(c.host, c.port);
        p.rec->threshold = c.threshold;
        testing::internal::CaptureStdout();
        zmIcaPrintResult(p.rec);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
        EXPECT_NE(out.find(c.end), std::string::npos) << out;
    }
}

} // namespace
