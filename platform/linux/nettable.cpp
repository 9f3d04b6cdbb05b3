#include "zm/platform/nettable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

#include "platform/linux/collect_file.h"
#include "zm/platform/winerror.h"

namespace
{

// Kernel TCP states (include/net/tcp_states.h order) to MIB_TCP_STATE.
ZmDword mibState(uint64_t st)
{
    switch (st) {
    case 0x01:
        return ZM_MIB_TCP_STATE_ESTAB;
    case 0x02:
        return ZM_MIB_TCP_STATE_SYN_SENT;
    case 0x03:
    case 0x0C: // a request socket waiting for the final ACK
        return ZM_MIB_TCP_STATE_SYN_RCVD;
    case 0x04:
        return ZM_MIB_TCP_STATE_FIN_WAIT1;
    case 0x05:
        return ZM_MIB_TCP_STATE_FIN_WAIT2;
    case 0x06:
        return ZM_MIB_TCP_STATE_TIME_WAIT;
    case 0x07:
        return ZM_MIB_TCP_STATE_CLOSED;
    case 0x08:
        return ZM_MIB_TCP_STATE_CLOSE_WAIT;
    case 0x09:
        return ZM_MIB_TCP_STATE_LAST_ACK;
    case 0x0A:
        return ZM_MIB_TCP_STATE_LISTEN;
    case 0x0B:
        return ZM_MIB_TCP_STATE_CLOSING;
    }
    return 0;
}

// "0100007F:0016": the address as the kernel's 32-bit words in this machine's
// byte order (so their bytes are in network order), the port in host order.
// IPv6 addresses map to IPv4 only when v4-mapped or unspecified.
bool parseEndpoint(std::string_view text, uint32_t *addr, ZmDword *port)
{
    size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view hex = text.substr(0, colon);
    uint64_t p;
    if (!zmCollectNumber(text.substr(colon + 1), &p, 16) || p > 0xFFFF)
        return false;
    if (hex.size() != 8 && hex.size() != 32)
        return false;
    uint8_t bytes[16];
    for (size_t w = 0; w < hex.size() / 8; ++w) {
        uint64_t v;
        if (!zmCollectNumber(hex.substr(w * 8, 8), &v, 16))
            return false;
        uint32_t word = static_cast<uint32_t>(v);
        std::memcpy(bytes + w * 4, &word, 4);
    }
    if (hex.size() == 32) {
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        bool any = std::all_of(bytes, bytes + 16, [](uint8_t b) { return b == 0; });
        if (!any && std::memcmp(bytes, mapped, 12) != 0)
            return false;
        std::memmove(bytes, bytes + 12, 4);
    }
    std::memcpy(addr, bytes, 4);
    *port = htons(static_cast<uint16_t>(p));
    return true;
}

struct Row {
    ZmDword state;
    uint32_t localAddr, localPort, remoteAddr, remotePort;
    // Local address and port, remote address and port, each in host order.
    uint64_t localKey, remoteKey;
    size_t index; // position in the files, v4 first
    bool sameKey(const Row &o) const { return localKey == o.localKey && remoteKey == o.remoteKey; }
    bool keyBefore(const Row &o) const
    {
        return localKey != o.localKey ? localKey < o.localKey : remoteKey < o.remoteKey;
    }
};

uint64_t endpointKey(uint32_t addr, uint32_t port)
{
    return uint64_t(ntohl(addr)) << 16 | ntohs(static_cast<uint16_t>(port));
}

// Rows of "<proc>/net/<name>" and "<proc>/net/<name>6"; false when neither
// exists. A row equal to an earlier one (key and state) is listed once.
bool readRows(const std::string &procRoot, const std::string &name, bool tcp, bool order,
              std::vector<Row> *rows)
{
    bool any = false;
    std::string text;
    for (const char *suffix : {"", "6"}) {
        if (!zmCollectReadFile(procRoot + "/net/" + name + suffix, &text))
            continue;
        any = true;
        zmCollectEachLine(text, [&](std::string_view line) {
            std::string_view f[4];
            Row r{};
            uint64_t st;
            // The heading and broken lines do not parse and are passed over.
            if (zmCollectFieldsInto(line, f, 4) < 4 || !parseEndpoint(f[1], &r.localAddr, &r.localPort) ||
                !parseEndpoint(f[2], &r.remoteAddr, &r.remotePort) || !zmCollectNumber(f[3], &st, 16))
                return true;
            // A UDP row is its local end only (connected sockets included).
            if (!tcp)
                r.remoteAddr = r.remotePort = 0;
            r.state = tcp ? mibState(st) : 0;
            r.localKey = endpointKey(r.localAddr, r.localPort);
            r.remoteKey = endpointKey(r.remoteAddr, r.remotePort);
            r.index = rows->size();
            rows->push_back(r);
            return true;
        });
    }
    // Equal rows side by side, the first seen ahead; keep that one.
    std::sort(rows->begin(), rows->end(), [](const Row &a, const Row &b) {
        if (!a.sameKey(b))
            return a.keyBefore(b);
        return a.state != b.state ? a.state < b.state : a.index < b.index;
    });
    rows->erase(std::unique(rows->begin(), rows->end(),
                            [](const Row &a, const Row &b) { return a.sameKey(b) && a.state == b.state; }),
                rows->end());
    // Sorted rows of one key keep the kernel's order among them.
    std::sort(rows->begin(), rows->end(), [order](const Row &a, const Row &b) {
        if (order && !a.sameKey(b))
            return a.keyBefore(b);
        return a.index < b.index;
    });
    return any;
}

} // namespace

ZmDword zmGetTcpTable(std::vector<ZmTcpRow> *rows, bool order, const std::string &procRoot)
{
    std::vector<Row> raw;
    if (!readRows(procRoot, "tcp", true, order, &raw))
        return ZM_ERROR_FILE_NOT_FOUND;
    rows->clear();
    for (const Row &r : raw)
        rows->push_back({r.state, r.localAddr, r.localPort, r.remoteAddr, r.remotePort});
    return ZM_ERROR_SUCCESS;
}

ZmDword zmGetUdpTable(std::vector<ZmUdpRow> *rows, bool order, const std::string &procRoot)
{
    std::vector<Row> raw;
    if (!readRows(procRoot, "udp", false, order, &raw))
        return ZM_ERROR_FILE_NOT_FOUND;
    rows->clear();
    for (const Row &r : raw)
        rows->push_back({r.localAddr, r.localPort});
    return ZM_ERROR_SUCCESS;
}
