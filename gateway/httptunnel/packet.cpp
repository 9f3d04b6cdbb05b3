#include "gateway/httptunnel/packet.h"

#include "common/logger.h"
#include "common/wirekey.h"

namespace
{
constexpr char kModule[] = "workerpool";

// Winsock's code in the thread's one last-error slot, as Windows keeps it.
// A blocking call that would block has run out of its socket time-out.
bool socketFailed()
{
    int code = zmNetLastError();
    if (code == ZM_WSAEWOULDBLOCK)
        code = ZM_WSAETIMEDOUT;
    zmNetSetLastError(code);
    zmPlatSetLastError(static_cast<ZmDword>(code));
    return false;
}

bool sendAll(ZmSocket s, const char *data, size_t len)
{
    long n = zmNetSend(s, data, len, ZM_NET_BLOCK);
    if (n < 0)
        return socketFailed();
    return static_cast<size_t>(n) == len;
}
} // namespace

bool readExact(ZmSocket s, char *buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        long n = zmNetRecv(s, buffer + got, count - got, ZM_NET_BLOCK);
        if (n == 0)
            return false;
        if (n < 0)
            return socketFailed();
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeFrame(ZmSocket s, const Packet &packet)
{
    const size_t n = packet.payload.size();
    if (n > ZM_PACKET_MAX) {
        ZM_GWLOG(kModule, "packet of %zu bytes does not fit a frame, not sent", n);
        return false;
    }
    const char header[3] = {packet.command, static_cast<char>((n / 256) & 0xff), static_cast<char>(n % 256)};
    if (!sendAll(s, header, sizeof header)) {
        ZM_GWLOG(kModule, "error on send header");
        logLastError();
        return false;
    }
    if (n == 0)
        return true;
    if (!sendAll(s, packet.payload.data(), n)) {
        ZM_GWLOG(kModule, "error on send body");
        logLastError();
        return false;
    }
    return true;
}

void scramblePayload(std::vector<char> *payload)
{
    zmWireScramble(payload->data(), payload->size());
}
