#include "zm/platform/icmp.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/icmp_packet.h"
#include "zm/platform/winerror.h"

namespace
{

enum : uint8_t {
    ICMP_ECHO_REPLY = 0,
    ICMP_UNREACHABLE = 3,
    ICMP_SOURCE_QUENCH = 4,
    ICMP_ECHO_REQUEST = 8,
    ICMP_TIME_EXCEEDED = 11,
    ICMP_PARAMETER_PROBLEM = 12,
};

// Raw-socket filter of the kernel (SOL_RAW, ICMP_FILTER): bits set are dropped.
constexpr int kSolRaw = 255;
constexpr int kIcmpFilter = 1;

std::atomic<bool> g_forceDatagram{false};
std::atomic<uint16_t> g_sequence{0};

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t rawAddr(const uint8_t *p)
{
    uint32_t a;
    std::memcpy(&a, p, 4);
    return a;
}

uint16_t checksum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += be16(p + i);
    if (n & 1)
        sum += static_cast<uint32_t>(p[n - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ZmDword sendErrorStatus(int err)
{
    switch (err) {
    case ENETUNREACH:
    case ENETDOWN:
        return ZM_IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return ZM_IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE:
        return ZM_IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
        return ZM_IP_NO_RESOURCES;
    }
    return ZM_IP_GENERAL_FAILURE;
}

} // namespace

struct ZmIcmpRec {
    int fd = -1;
    bool raw = false;
    uint16_t id = 0;
};

ZmDword zmIcmpErrorStatus(uint8_t type, uint8_t code)
{
    switch (type) {
    case ICMP_UNREACHABLE:
        switch (code) {
        case 0:  // network
        case 6:  // network unknown
        case 9:  // network prohibited
        case 11: // network for this type of service
            return ZM_IP_DEST_NET_UNREACHABLE;
        case 2:
            return ZM_IP_DEST_PROT_UNREACHABLE;
        case 3:
            return ZM_IP_DEST_PORT_UNREACHABLE;
        case 4:
            return ZM_IP_PACKET_TOO_BIG;
        case 5:
            return ZM_IP_BAD_ROUTE;
        }
        return ZM_IP_DEST_HOST_UNREACHABLE;
    case ICMP_TIME_EXCEEDED:
        return code == 1 ? ZM_IP_TTL_EXPIRED_REASSEM : ZM_IP_TTL_EXPIRED_TRANSIT;
    case ICMP_PARAMETER_PROBLEM:
        return ZM_IP_PARAM_PROBLEM;
    case ICMP_SOURCE_QUENCH:
        return ZM_IP_SOURCE_QUENCH;
    }
    return 0;
}

std::vector<uint8_t> zmIcmpBuildEcho(uint16_t id, uint16_t seq, const void *data, size_t size)
{
    std::vector<uint8_t> pkt(8 + size, 0);
    pkt[0] = ICMP_ECHO_REQUEST;
    pkt[4] = static_cast<uint8_t>(id >> 8);
    pkt[5] = static_cast<uint8_t>(id);
    pkt[6] = static_cast<uint8_t>(seq >> 8);
    pkt[7] = static_cast<uint8_t>(seq);
    if (size)
        std::memcpy(pkt.data() + 8, data, size);
    uint16_t sum = checksum(pkt.data(), pkt.size());
    pkt[2] = static_cast<uint8_t>(sum >> 8);
    pkt[3] = static_cast<uint8_t>(sum);
    return pkt;
}

bool zmIcmpParseRaw(const uint8_t *pkt, size_t len, uint32_t destination, uint16_t id, uint16_t seq,
                    ZmIcmpAnswer *out)
{
    if (len < 20 || (pkt[0] >> 4) != 4 || pkt[9] != IPPROTO_ICMP)
        return false;
    size_t ihl = static_cast<size_t>(pkt[0] & 0x0F) * 4;
    if (ihl < 20 || len < ihl + 8)
        return false;
    const uint8_t *icmp = pkt + ihl;
    size_t icmpLen = len - ihl;
    uint32_t from = rawAddr(pkt + 12);
    if (icmp[0] == ICMP_ECHO_REPLY) {
        if (be16(icmp + 4) != id || be16(icmp + 6) != seq || from != destination)
            return false;
        out->status = ZM_IP_SUCCESS;
        out->data.assign(icmp + 8, icmp + icmpLen);
    } else {
        ZmDword status = zmIcmpErrorStatus(icmp[0], icmp[1]);
        // The error quotes our request: its IP header, then its first 8 bytes.
        const uint8_t *inner = icmp + 8;
        size_t innerLen = icmpLen - 8;
        if (!status || innerLen < 20 || (inner[0] >> 4) != 4 || inner[9] != IPPROTO_ICMP)
            return false;
        size_t innerIhl = static_cast<size_t>(inner[0] & 0x0F) * 4;
        if (innerIhl < 20 || innerLen < innerIhl + 8)
            return false;
        const uint8_t *req = inner + innerIhl;
        if (rawAddr(inner + 16) != destination || req[0] != ICMP_ECHO_REQUEST || be16(req + 4) != id ||
            be16(req + 6) != seq)
            return false;
        out->status = status;
        out->data.clear();
    }
    out->from = from;
    out->ttl = pkt[8];
    return true;
}

bool zmIcmpParseDatagram(const uint8_t *msg, size_t len, uint16_t seq, ZmIcmpAnswer *out)
{
    if (len < 8 || msg[0] != ICMP_ECHO_REPLY || be16(msg + 6) != seq)
        return false;
    out->status = ZM_IP_SUCCESS;
    out->data.assign(msg + 8, msg + len);
    return true;
}

bool zmIcmpParseQueuedError(const uint8_t *msg, size_t len, uint16_t seq, const sock_extended_err *ee,
                            ZmIcmpAnswer *out)
{
    // The error queue hands back our own request with the error about it.
    if (len < 8 || msg[0] != ICMP_ECHO_REQUEST || be16(msg + 6) != seq)
        return false;
    out->from = 0;
    if (ee->ee_origin == SO_EE_ORIGIN_ICMP) {
        out->status = zmIcmpErrorStatus(ee->ee_type, ee->ee_code);
        const sockaddr *off = SO_EE_OFFENDER(ee);
        if (off->sa_family == AF_INET)
            out->from = reinterpret_cast<const sockaddr_in *>(off)->sin_addr.s_addr;
    } else {
        out->status = sendErrorStatus(static_cast<int>(ee->ee_errno));
    }
    out->data.clear();
    return out->status != 0;
}

void zmIcmpForceDatagram(bool on)
{
    g_forceDatagram = on;
}

ZmIcmpHandle zmIcmpCreateFile()
{
    auto h = new ZmIcmpRec;
    if (!g_forceDatagram) {
        h->fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        h->raw = h->fd >= 0;
    }
    if (h->fd < 0)
        h->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (h->fd < 0) {
        int err = errno;
        delete h;
        zmPlatSetLastError(err == EACCES || err == EPERM ? ZM_ERROR_ACCESS_DENIED
                                                         : ZM_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    int on = 1;
    if (h->raw) {
        // Only answers reach us, not every ICMP message of the machine.
        uint32_t drop = ~((1u << ICMP_ECHO_REPLY) | (1u << ICMP_UNREACHABLE) | (1u << ICMP_SOURCE_QUENCH) |
                          (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETER_PROBLEM));
        setsockopt(h->fd, kSolRaw, kIcmpFilter, &drop, sizeof drop);
        h->id = static_cast<uint16_t>(getpid());
    } else {
        // Error messages come through the error queue; the TTL as ancillary data.
        setsockopt(h->fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    setsockopt(h->fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    return h;
}

bool zmIcmpCloseHandle(ZmIcmpHandle handle)
{
    if (!handle) {
        zmPlatSetLastError(ZM_ERROR_INVALID_HANDLE);
        return false;
    }
    close(handle->fd);
    delete handle;
    return true;
}

bool zmIcmpIsRaw(ZmIcmpHandle handle)
{
    return handle && handle->raw;
}

namespace
{

// One message of the socket (the error queue with errQueue): true when it is
// the answer of (id, seq); *more is false when nothing was waiting.
bool readAnswer(ZmIcmpRec *h, bool errQueue, uint32_t destination, uint16_t seq, ZmIcmpAnswer *ans,
                bool *more)
{
    uint8_t buf[2048];
    alignas(cmsghdr) uint8_t control[512];
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(h->fd, &msg, MSG_DONTWAIT | (errQueue ? MSG_ERRQUEUE : 0));
    *more = n >= 0;
    if (n < 0)
        return false;
    if (h->raw)
        return zmIcmpParseRaw(buf, static_cast<size_t>(n), destination, h->id, seq, ans);
    int ttl = 0;
    const sock_extended_err *ee = nullptr;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
            ee = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
    }
    if (!errQueue) {
        if (from.sin_addr.s_addr != destination ||
            !zmIcmpParseDatagram(buf, static_cast<size_t>(n), seq, ans))
            return false;
        ans->from = from.sin_addr.s_addr;
        ans->ttl = static_cast<uint8_t>(ttl);
        return true;
    }
    if (!ee || !zmIcmpParseQueuedError(buf, static_cast<size_t>(n), seq, ee, ans))
        return false;
    ans->ttl = static_cast<uint8_t>(ttl);
    return true;
}

ZmDword fail(ZmIcmpEchoReply *reply, ZmDword status)
{
    reply->status = status;
    zmPlatSetLastError(status);
    return 0;
}

} // namespace

ZmDword zmIcmpSendEcho(ZmIcmpHandle handle, uint32_t destination, const void *data, uint16_t size,
                       const ZmIpOptionInfo *options, ZmIcmpEchoReply *reply, ZmDword timeoutMs)
{
    if (!handle || !reply || (size && !data)) {
        zmPlatSetLastError(ZM_ERROR_INVALID_PARAMETER);
        return 0;
    }
    *reply = ZmIcmpEchoReply{};
    if (destination == 0 || destination == 0xFFFFFFFFu)
        return fail(reply, ZM_IP_BAD_DESTINATION);
    ZmIpOptionInfo opt = options ? *options : ZmIpOptionInfo{};
    int ttl = opt.ttl ? opt.ttl : 128;
    int tos = opt.tos;
    int pmtu = (opt.flags & 0x02) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT; // 0x02: don't fragment
    if (setsockopt(handle->fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(handle->fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0 ||
        setsockopt(handle->fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0)
        return fail(reply, ZM_IP_BAD_OPTION);

    // Answers to earlier echoes of this handle that came too late are stale.
    for (bool more = true; more;) {
        ZmIcmpAnswer stale;
        readAnswer(handle, false, destination, 0, &stale, &more);
    }
    for (bool more = true; more && !handle->raw;) {
        ZmIcmpAnswer stale;
        readAnswer(handle, true, destination, 0, &stale, &more);
    }

    uint16_t seq = ++g_sequence;
    std::vector<uint8_t> pkt = zmIcmpBuildEcho(handle->id, seq, data, size);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    int64_t start = steadyMs();
    if (sendto(handle->fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
        return fail(reply, sendErrorStatus(errno));

    int64_t deadline = start + timeoutMs;
    for (;;) {
        int64_t left = deadline - steadyMs();
        if (left <= 0)
            return fail(reply, ZM_IP_REQ_TIMED_OUT);
        pollfd p{handle->fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
        if (r < 0 && errno != EINTR)
            return fail(reply, ZM_IP_GENERAL_FAILURE);
        if (r <= 0)
            continue;
        ZmIcmpAnswer ans;
        bool more = false, found = false;
        if (p.revents & POLLERR)
            found = readAnswer(handle, true, destination, seq, &ans, &more);
        if (!found && (p.revents & POLLIN))
            found = readAnswer(handle, false, destination, seq, &ans, &more);
        if (!found)
            continue;
        reply->status = ans.status;
        reply->address = ans.from;
        reply->roundTripTime = static_cast<ZmDword>(steadyMs() - start);
        reply->options.ttl = ans.ttl;
        reply->data = std::move(ans.data);
        zmPlatSetLastError(ans.status);
        return 1;
    }
}

const char *zmIcmpStatusName(ZmDword status)
{
    switch (status) {
    case ZM_IP_SUCCESS:
        return "IP_SUCCESS";
    case ZM_IP_BUF_TOO_SMALL:
        return "IP_BUF_TOO_SMALL";
    case ZM_IP_DEST_NET_UNREACHABLE:
        return "IP_DEST_NET_UNREACHABLE";
    case ZM_IP_DEST_HOST_UNREACHABLE:
        return "IP_DEST_HOST_UNREACHABLE";
    case ZM_IP_DEST_PROT_UNREACHABLE:
        return "IP_DEST_PROT_UNREACHABLE";
    case ZM_IP_DEST_PORT_UNREACHABLE:
        return "IP_DEST_PORT_UNREACHABLE";
    case ZM_IP_NO_RESOURCES:
        return "IP_NO_RESOURCES";
    case ZM_IP_BAD_OPTION:
        return "IP_BAD_OPTION";
    case ZM_IP_HW_ERROR:
        return "IP_HW_ERROR";
    case ZM_IP_PACKET_TOO_BIG:
        return "IP_PACKET_TOO_BIG";
    case ZM_IP_REQ_TIMED_OUT:
        return "IP_REQ_TIMED_OUT";
    case ZM_IP_BAD_REQ:
        return "IP_BAD_REQ";
    case ZM_IP_BAD_ROUTE:
        return "IP_BAD_ROUTE";
    case ZM_IP_TTL_EXPIRED_TRANSIT:
        return "IP_TTL_EXPIRED_TRANSIT";
    case ZM_IP_TTL_EXPIRED_REASSEM:
        return "IP_TTL_EXPIRED_REASSEM";
    case ZM_IP_PARAM_PROBLEM:
        return "IP_PARAM_PROBLEM";
    case ZM_IP_SOURCE_QUENCH:
        return "IP_SOURCE_QUENCH";
    case ZM_IP_OPTION_TOO_BIG:
        return "IP_OPTION_TOO_BIG";
    case ZM_IP_BAD_DESTINATION:
        return "IP_BAD_DESTINATION";
    }
    return "IP_GENERAL_FAILURE";
}
