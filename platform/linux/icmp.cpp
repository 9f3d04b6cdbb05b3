#include "zm/platform/icmp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <linux/errqueue.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <queue>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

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

struct ZmIcmpAsync;

struct ZmIcmpRec {
    int fd = -1;
    bool raw = false;
    uint16_t id = 0;
    ZmIcmpAsync *async = nullptr; // made by the first echo that does not wait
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

int zmIcmpAnswerSeq(const uint8_t *msg, size_t len, bool raw)
{
    if (!raw)
        return len >= 8 ? be16(msg + 6) : -1;
    if (len < 20 || (msg[0] >> 4) != 4)
        return -1;
    size_t ihl = static_cast<size_t>(msg[0] & 0x0F) * 4;
    if (ihl < 20 || len < ihl + 8)
        return -1;
    const uint8_t *icmp = msg + ihl;
    if (icmp[0] == ICMP_ECHO_REPLY)
        return be16(icmp + 6);
    // An error quotes the request: its IP header, then its first 8 bytes.
    const uint8_t *inner = icmp + 8;
    size_t innerLen = len - ihl - 8;
    if (innerLen < 20 || (inner[0] >> 4) != 4)
        return -1;
    size_t innerIhl = static_cast<size_t>(inner[0] & 0x0F) * 4;
    if (innerIhl < 20 || innerLen < innerIhl + 8)
        return -1;
    return be16(inner + innerIhl + 6);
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

namespace
{
void closeAsync(ZmIcmpRec *h);
}

bool zmIcmpCloseHandle(ZmIcmpHandle handle)
{
    if (!handle) {
        zmPlatSetLastError(ZM_ERROR_INVALID_HANDLE);
        return false;
    }
    closeAsync(handle);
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

// Whether an echo of this sequence number is awaited, and where it went.
using SeqLookup = std::function<bool(uint16_t seq, uint32_t *destination)>;

// One message of the socket (the error queue with errQueue): true when it
// answers an echo that lookup awaits (its sequence in *seq); *more is false
// when nothing was waiting.
bool readAnswer(ZmIcmpRec *h, bool errQueue, const SeqLookup &lookup, uint16_t *seq, ZmIcmpAnswer *ans,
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
    const int answered = zmIcmpAnswerSeq(buf, static_cast<size_t>(n), h->raw);
    uint32_t destination = 0;
    if (answered < 0 || !lookup(static_cast<uint16_t>(answered), &destination))
        return false;
    *seq = static_cast<uint16_t>(answered);
    if (h->raw)
        return zmIcmpParseRaw(buf, static_cast<size_t>(n), destination, h->id, *seq, ans);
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
            !zmIcmpParseDatagram(buf, static_cast<size_t>(n), *seq, ans))
            return false;
        ans->from = from.sin_addr.s_addr;
        ans->ttl = static_cast<uint8_t>(ttl);
        return true;
    }
    if (!ee || !zmIcmpParseQueuedError(buf, static_cast<size_t>(n), *seq, ee, ans))
        return false;
    ans->ttl = static_cast<uint8_t>(ttl);
    return true;
}

// The echo's options on the socket (TTL 0: the default, 128).
bool applyOptions(ZmIcmpRec *h, const ZmIpOptionInfo &opt)
{
    int ttl = opt.ttl ? opt.ttl : 128;
    int tos = opt.tos;
    int pmtu = (opt.flags & 0x02) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT; // 0x02: don't fragment
    return setsockopt(h->fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0 &&
           setsockopt(h->fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0 &&
           setsockopt(h->fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) == 0;
}

void fillReply(ZmIcmpEchoReply *reply, ZmIcmpAnswer &ans, int64_t sentMs)
{
    reply->status = ans.status;
    reply->address = ans.from;
    reply->roundTripTime = static_cast<ZmDword>(steadyMs() - sentMs);
    reply->options.ttl = ans.ttl;
    reply->data = std::move(ans.data);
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
    if (!applyOptions(handle, options ? *options : ZmIpOptionInfo{}))
        return fail(reply, ZM_IP_BAD_OPTION);

    // Answers to earlier echoes of this handle that came too late are stale.
    const SeqLookup none = [](uint16_t, uint32_t *) { return false; };
    uint16_t answered = 0;
    for (bool more = true; more;) {
        ZmIcmpAnswer stale;
        readAnswer(handle, false, none, &answered, &stale, &more);
    }
    for (bool more = true; more && !handle->raw;) {
        ZmIcmpAnswer stale;
        readAnswer(handle, true, none, &answered, &stale, &more);
    }

    uint16_t seq = ++g_sequence;
    const SeqLookup mine = [&](uint16_t s, uint32_t *to) {
        *to = destination;
        return s == seq;
    };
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
            found = readAnswer(handle, true, mine, &answered, &ans, &more);
        if (!found && (p.revents & POLLIN))
            found = readAnswer(handle, false, mine, &answered, &ans, &more);
        if (!found)
            continue;
        fillReply(reply, ans, start);
        zmPlatSetLastError(ans.status);
        return 1;
    }
}

// --- echoes that do not wait ----------------------------------------------

namespace
{
// Sends between two reads of the answers: a burst of echoes to the loopback
// is answered at once, and more than this would overrun the socket.
constexpr size_t kSendBatch = 32;
// Answers read before the next sends.
constexpr int kReadBatch = 256;
// Room for the answers of a burst from a remote site.
constexpr int kReceiveBuffer = 1 << 20;

struct AsyncEcho {
    uint32_t destination = 0;
    std::vector<uint8_t> data;
    ZmIpOptionInfo options;
    ZmDword timeoutMs = 0;
    ZmIcmpDone done;
    int64_t sentMs = 0;
    uint64_t serial = 0;
};

struct Finished {
    ZmIcmpDone done;
    ZmDword replies = 0;
    ZmIcmpEchoReply reply;
};

Finished failed(AsyncEcho &e, ZmDword status)
{
    Finished f{std::move(e.done), 0, {}};
    f.reply.status = status;
    return f;
}

void answer(std::vector<Finished> &finished)
{
    for (Finished &f : finished)
        f.done(f.replies, f.reply);
    finished.clear();
}
} // namespace

struct ZmIcmpAsync {
    std::mutex mu;
    std::deque<AsyncEcho> queue; // taken, not yet sent
    std::unordered_map<uint16_t, AsyncEcho> inFlight;
    // (deadline, serial, sequence); an entry whose echo was answered is skipped.
    using Deadline = std::tuple<int64_t, uint64_t, uint16_t>;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> deadlines;
    uint64_t serial = 0;
    bool stopping = false;
    bool optionsSet = false;
    ZmIpOptionInfo lastOptions;
    int wake = -1;
    std::thread thread;

    void run(ZmIcmpRec *h);
    // Under mu: sends what the batch allows; true when the socket is full.
    bool sendSome(ZmIcmpRec *h, std::vector<Finished> &finished);
    // Under mu: reads what has come, and what has timed out.
    void collect(ZmIcmpRec *h, std::vector<Finished> &finished);
};

bool ZmIcmpAsync::sendSome(ZmIcmpRec *h, std::vector<Finished> &finished)
{
    for (size_t sent = 0; sent < kSendBatch && !queue.empty() && inFlight.size() < 0xFFFF;) {
        AsyncEcho &e = queue.front();
        if (e.destination == 0 || e.destination == 0xFFFFFFFFu) {
            finished.push_back(failed(e, ZM_IP_BAD_DESTINATION));
            queue.pop_front();
            continue;
        }
        const ZmIpOptionInfo &o = e.options;
        if (!optionsSet || o.ttl != lastOptions.ttl || o.tos != lastOptions.tos ||
            o.flags != lastOptions.flags) {
            optionsSet = applyOptions(h, o);
            lastOptions = o;
            if (!optionsSet) {
                finished.push_back(failed(e, ZM_IP_BAD_OPTION));
                queue.pop_front();
                continue;
            }
        }
        uint16_t seq = ++g_sequence;
        while (inFlight.count(seq))
            seq = ++g_sequence;
        const std::vector<uint8_t> pkt = zmIcmpBuildEcho(h->id, seq, e.data.data(), e.data.size());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = e.destination;
        if (sendto(h->fd, pkt.data(), pkt.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to),
                   sizeof to) < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true; // sent once the socket has room
            finished.push_back(failed(e, sendErrorStatus(errno)));
            queue.pop_front();
            continue;
        }
        e.sentMs = steadyMs();
        e.serial = ++serial;
        deadlines.emplace(e.sentMs + e.timeoutMs, e.serial, seq);
        inFlight[seq] = std::move(e);
        queue.pop_front();
        sent++;
    }
    return false;
}

void ZmIcmpAsync::collect(ZmIcmpRec *h, std::vector<Finished> &finished)
{
    const SeqLookup awaited = [this](uint16_t seq, uint32_t *to) {
        auto it = inFlight.find(seq);
        if (it == inFlight.end())
            return false;
        *to = it->second.destination;
        return true;
    };
    for (int read = 0; read < kReadBatch; read++) {
        bool any = false;
        for (bool errQueue : {true, false}) {
            if (errQueue && h->raw)
                continue;
            ZmIcmpAnswer ans;
            uint16_t seq = 0;
            bool more = false;
            if (readAnswer(h, errQueue, awaited, &seq, &ans, &more)) {
                auto it = inFlight.find(seq);
                Finished f{std::move(it->second.done), 1, {}};
                fillReply(&f.reply, ans, it->second.sentMs);
                finished.push_back(std::move(f));
                inFlight.erase(it);
            }
            any = any || more;
        }
        if (!any)
            break;
    }
    const int64_t now = steadyMs();
    while (!deadlines.empty() && std::get<0>(deadlines.top()) <= now) {
        auto it = inFlight.find(std::get<2>(deadlines.top()));
        if (it != inFlight.end() && it->second.serial == std::get<1>(deadlines.top())) {
            finished.push_back(failed(it->second, ZM_IP_REQ_TIMED_OUT));
            inFlight.erase(it);
        }
        deadlines.pop();
    }
}

void ZmIcmpAsync::run(ZmIcmpRec *h)
{
    std::vector<Finished> finished;
    for (;;) {
        bool full = false;
        int waitMs = -1;
        {
            std::lock_guard<std::mutex> hold(mu);
            if (stopping)
                return;
            full = sendSome(h, finished);
            if (!queue.empty() && !full && inFlight.size() < 0xFFFF)
                waitMs = 0;
            else if (!deadlines.empty())
                waitMs = static_cast<int>(
                    std::clamp<int64_t>(std::get<0>(deadlines.top()) - steadyMs() + 1, 0, 60000));
        }
        answer(finished);
        pollfd p[2] = {{h->fd, static_cast<short>(POLLIN | (full ? POLLOUT : 0)), 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, waitMs) > 0 && (p[1].revents & POLLIN)) {
            uint64_t n = 0;
            [[maybe_unused]] ssize_t r = ::read(wake, &n, sizeof n);
        }
        {
            std::lock_guard<std::mutex> hold(mu);
            collect(h, finished);
        }
        answer(finished);
    }
}

namespace
{
void closeAsync(ZmIcmpRec *h)
{
    ZmIcmpAsync *a = h->async;
    if (!a)
        return;
    {
        std::lock_guard<std::mutex> hold(a->mu);
        a->stopping = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(a->wake, &one, sizeof one);
    a->thread.join();
    std::vector<Finished> finished;
    for (AsyncEcho &e : a->queue)
        finished.push_back(failed(e, ZM_IP_GENERAL_FAILURE));
    for (auto &item : a->inFlight)
        finished.push_back(failed(item.second, ZM_IP_GENERAL_FAILURE));
    close(a->wake);
    delete a;
    h->async = nullptr;
    answer(finished);
}
} // namespace

bool zmIcmpSendEchoAsync(ZmIcmpHandle handle, uint32_t destination, const void *data, uint16_t size,
                         const ZmIpOptionInfo *options, ZmDword timeoutMs, ZmIcmpDone done)
{
    if (!handle || !done || (size && !data)) {
        zmPlatSetLastError(ZM_ERROR_INVALID_PARAMETER);
        return false;
    }
    static std::mutex making;
    std::unique_lock<std::mutex> once(making);
    if (!handle->async) {
        auto a = std::make_unique<ZmIcmpAsync>();
        a->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (a->wake < 0) {
            zmPlatSetLastError(ZM_ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        int room = kReceiveBuffer;
        if (setsockopt(handle->fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            setsockopt(handle->fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        try {
            a->thread = std::thread([h = handle, st = a.get()] { st->run(h); });
        } catch (const std::system_error &) {
            close(a->wake);
            zmPlatSetLastError(ZM_ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        handle->async = a.release();
    }
    once.unlock();
    AsyncEcho e;
    e.destination = destination;
    if (size)
        e.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    e.options = options ? *options : ZmIpOptionInfo{};
    e.timeoutMs = timeoutMs;
    e.done = std::move(done);
    {
        std::lock_guard<std::mutex> hold(handle->async->mu);
        handle->async->queue.push_back(std::move(e));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(handle->async->wake, &one, sizeof one);
    return true;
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
