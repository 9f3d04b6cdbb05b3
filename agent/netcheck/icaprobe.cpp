// One ICA probe: resolve, connect, wait for the greeting and time it.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/netcheck/ica.h"
#include "common/memory.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"

namespace
{

constexpr size_t kGreetingLen = 6;
constexpr size_t kReceiveMax = 256;

int waitMs(int seconds)
{
    return static_cast<int>(std::min<long long>(static_cast<long long>(seconds) * 1000, INT_MAX));
}

// Three connects back to back, each bounded by the probe's time-out: a host
// that drops the handshake must not hold the pass for the system's minutes.
ZmSocket connectTries(const char *address, int port, int timeoutMs)
{
    for (int i = 0; i < 3; i++) {
        ZmSocket s = zmNetSocketTcp();
        if (!zmNetIsValid(s))
            continue;
        if (zmNetConnect(s, address, port, timeoutMs))
            return s;
        zmNetClose(s);
    }
    return ZM_INVALID_SOCKET;
}

// Reads until the greeting's six bytes are in, the peer closes or the time
// is up. Bytes that are already there when the sixth arrives belong to the
// answer, so a longer answer still counts as one; what comes later does not
// (a listener may go on talking). The count read, or -1 when nothing came.
long readAnswer(ZmSocket s, int timeoutMs, char *buf)
{
    using Clock = std::chrono::steady_clock;
    // Socket waits are real time, whatever the platform clock does.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (zmNetWaitReadable(s, timeoutMs) != 1)
        return -1;
    size_t got = 0;
    for (;;) {
        long n = zmNetRecv(s, buf + got, kReceiveMax - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (got >= kGreetingLen) {
            n = zmNetRecv(s, buf + got, kReceiveMax - got, ZM_NET_DONTWAIT);
            if (n > 0)
                got += static_cast<size_t>(n);
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || zmNetWaitReadable(s, static_cast<int>(left)) != 1)
            break;
    }
    return static_cast<long>(got);
}

} // namespace

int zmIcaProbe(zmIcaRec *rec, char *reason)
{
    reason[0] = '\0';
    const char *host = rec->host ? rec->host : "";
    char address[64] = "";
    char err[ZM_ERR_LEN] = "";
    if (zmIsIpAddress(host)) {
        zmStrCopyN(address, host, sizeof address);
    } else if (!zmResolveHost(host, address, err)) {
        zmErrSet(reason, "Failed to resolve hostname '%s'", host);
        return rec->lastResult = ZM_ICA_NO_DNS;
    }
    int timeoutMs = waitMs(rec->timeout);
    // Monotonic: a clock step must not make a probe negative, the error codes' range.
    int64_t start = zmPlatMonoMs();
    ZmSocket s = connectTries(address, rec->port, timeoutMs);
    if (!zmNetIsValid(s)) {
        zmErrSet(reason, "Could not connect to port");
        return rec->lastResult = ZM_ICA_FAILED;
    }
    char buf[kReceiveMax + 1] = {};
    long got = readAnswer(s, timeoutMs, buf);
    int64_t end = zmPlatMonoMs();
    zmNetShutdown(s);
    zmNetClose(s);
    if (got < 0) {
        zmErrSet(reason, "Timeout on receiving information");
        return rec->lastResult = ZM_ICA_TIMEOUT;
    }
    // The first two bytes may hold anything.
    if (got != static_cast<long>(kGreetingLen) || std::memcmp(buf + 2, "ICA", 4) != 0)
        return rec->lastResult = ZM_ICA_FAILED;
    return rec->lastResult = static_cast<int>(std::min<int64_t>(end - start, INT_MAX));
}

void zmIcaPrintResult(zmIcaRec *rec)
{
    char reason[ZM_ERR_LEN];
    int result = zmIcaProbe(rec, reason);
    char text[ZM_ERR_LEN + 128];
    switch (result) {
    case ZM_ICA_NO_DNS:
        std::snprintf(text, sizeof text, "Result: FAILED\nReason: DNS Issue (%s)\n", reason);
        break;
    case ZM_ICA_FAILED:
        std::snprintf(text, sizeof text, "Result: FAILED\nReason: %s\n", reason);
        break;
    case ZM_ICA_TIMEOUT:
        std::snprintf(text, sizeof text, "Result: FAILED\nReason: Timeout\n");
        break;
    default:
        std::snprintf(text, sizeof text, "Result: Success (%d ms)\n", result);
        if (rec->threshold >= 0 && result > rec->threshold)
            std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text),
                          "\nALARM: Threshold: %d > %d\n", result, rec->threshold);
    }
    zmConsoleOut(text, nullptr);
}
