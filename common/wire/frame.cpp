#include "common/wire/frame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "common/wire/deadline.h"
#include "common/wire/wirekey.h"
#include "zm/platform/clock.h"
#include "zm/platform/sockopt.h"

namespace
{
std::atomic<int> g_recvMs{30000};
std::atomic<int> g_sendMs{30000};
std::atomic<int> g_connectMs{30000};
std::atomic<void (*)(char, int)> g_sentHook{nullptr};
std::atomic<void (*)(const char *)> g_noteHook{nullptr};

constexpr char kGracefulShutdown[] = "Socket gracefully shutdown on remote end.";
constexpr char kReadTimeout[] = "Timeout on reading information.";
constexpr char kNoMemory[] = "Failed to allocate memory.";
// Send retries after a would-block before the write gives up.
constexpr int kSendRetries = 3;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

std::string tooLong()
{
    return format("Message of more than %zu bytes refused.", ZM_MESSAGE_MAX);
}

// Appends one frame of n payload bytes, scrambled, to *out.
void appendFrame(char command, const char *payload, size_t n, std::vector<char> *out)
{
    size_t at = out->size();
    out->resize(at + ZM_FRAME_HEADER + n);
    zmFrameHeaderPut(command, n, out->data() + at);
    if (n)
        std::memcpy(out->data() + at + ZM_FRAME_HEADER, payload, n);
    zmWireScramble(out->data() + at + ZM_FRAME_HEADER, n);
}

// How a reader treats a peer that closes: zmSocketRead fails at once,
// zmSocketReadMessage tolerates a few empty receives in a header.
enum class ZeroRead { Fail, CountInHeader };

// Receives exactly len bytes by the deadline, on the source's clock; the
// deadline hears of every byte that comes. A receive is tried first and the
// reader waits only when it would block. `zeros` counts empty receives in a
// header across the message (CountInHeader).
int receiveAll(ZmByteSource &src, char *buf, size_t len, ZeroRead mode, bool header, ZmWireDeadline *deadline,
               int *zeros, std::string *err)
{
    size_t got = 0;
    bool wait = src.waitFirst();
    while (got < len) {
        int code = 0;
        if (wait) {
            int ready = src.waitReadable(deadline->leftMs(src.now()), &code);
            if (ready == 0) {
                *err = kReadTimeout;
                return 0;
            }
            if (ready < 0) {
                zmRecvErrorText(code, err);
                return 0;
            }
        }
        long n = src.receive(buf + got, len - got, &code);
        if (n < 0 && code == ZM_WSAEWOULDBLOCK) {
            // Readable, yet nothing came, and no time is left: give up
            // rather than spin.
            if (wait && deadline->leftMs(src.now()) == 0) {
                *err = kReadTimeout;
                return 0;
            }
            wait = true;
            continue;
        }
        if (n < 0) {
            zmRecvErrorText(code, err);
            return 0;
        }
        if (n == 0) {
            if (mode == ZeroRead::CountInHeader && header) {
                if (++*zeros >= 5) {
                    *err = "Error: Reading 0 bytes from socket which is incorrect.";
                    return 0;
                }
                wait = true;
                continue;
            }
            *err = kGracefulShutdown;
            return 0;
        }
        got += static_cast<size_t>(n);
        deadline->moved(static_cast<size_t>(n), src.now());
        // The rest of a short receive is still on its way.
        wait = true;
    }
    return 1;
}

// Reads the header and payload of one frame, appending the payload to *out
// (unscrambled). *len gets the payload length.
int readFrame(ZmByteSource &src, ZeroRead mode, ZmWireDeadline *deadline, int *zeros, char *command,
              size_t *len, std::string *out, std::string *err)
{
    char header[ZM_FRAME_HEADER];
    if (!receiveAll(src, header, sizeof header, mode, true, deadline, zeros, err))
        return 0;
    *command = header[0];
    *len = zmFrameHeaderLength(header);
    if (*len == 0)
        return 1;
    if (out->size() + *len > ZM_MESSAGE_MAX) {
        *err = tooLong();
        return 0;
    }
    size_t at = out->size();
    try {
        out->resize(at + *len);
    } catch (const std::bad_alloc &) {
        *err = kNoMemory;
        return 0;
    }
    if (!receiveAll(src, out->data() + at, *len, mode, false, deadline, zeros, err))
        return 0;
    zmWireUnscramble(out->data() + at, *len);
    return 1;
}

// A socket as a sink: waits with select(), sends that never block.
class SocketSink : public ZmByteSink
{
public:
    explicit SocketSink(ZmSocket s) : s_(s) {}
    int waitWritable(int timeoutMs, int *code) override
    {
        int rc = zmNetWaitWritable(s_, timeoutMs);
        if (rc < 0)
            *code = zmNetLastError();
        return rc;
    }
    long send(const char *data, size_t len, int *code) override
    {
        long n = zmNetSend(s_, data, len, ZM_NET_DONTWAIT);
        if (n < 0)
            *code = zmNetLastError();
        return n;
    }

private:
    ZmSocket s_;
};

// Sends one whole frame by the deadline, which hears of every byte that
// goes: the send is tried first and the writer waits only when the sink's
// buffers are full.
int writeFrame(ZmByteSink &sink, const char *frame, int len, ZmWireDeadline *deadline, std::string *err)
{
    int sent = 0, retries = 0;
    bool wait = false;
    while (sent < len) {
        int code = 0;
        int ready = wait ? sink.waitWritable(deadline->leftMs(sink.now()), &code) : 1;
        if (ready == 0) {
            *err = "Timeout on sending information.";
            return 0;
        }
        // Never blocks: a peer that stops reading meets the send time-out
        // instead of hanging the writer.
        long n = ready < 0 ? -1 : sink.send(frame + sent, static_cast<size_t>(len - sent), &code);
        if (n >= 0) {
            sent += static_cast<int>(n);
            deadline->moved(static_cast<size_t>(n), sink.now());
            wait = true; // a short send found the buffers full
            continue;
        }
        if (code != ZM_WSAEWOULDBLOCK && code != ZM_WSAEINPROGRESS) {
            *err = format("Error sending data. errno=%d, errstr=%s", code, zmWsaErrorText(code).c_str());
            return 0;
        }
        if (!wait) {
            wait = true; // full buffers: wait for room
            continue;
        }
        // Writable, yet the send would block: the paced retry.
        if (retries == kSendRetries) {
            *err = format("Have tried to send data %d times, cannot continue. errno=%d, errstr=%s",
                          kSendRetries, code, zmWsaErrorText(code).c_str());
            return 0;
        }
        retries++;
        *err = format(
            "WSAEINPROGRESS/WSAEWOULDBLOCK detected during write attempt, sleeping %ds and retrying.", 1);
        zmPlatSleep(1000);
    }
    if (auto sent = g_sentHook.load())
        sent(frame[0], len);
    return 1;
}

// What a write refuses before it sends anything: a frame's payload that is
// missing or longer than a frame holds, a message beyond the cap, a socket
// that is none.
bool frameRefused(const char *payload, size_t len, std::string *err)
{
    if ((!payload && len) || len > static_cast<size_t>(ZM_FRAME_MAX_PAYLOAD)) {
        *err = "The buffer passed in is invalid.";
        return true;
    }
    return false;
}

bool messageRefused(const char *payload, size_t len, std::string *err)
{
    if (!payload && len) {
        *err = "The buffer passed in is invalid.";
        return true;
    }
    if (len > ZM_MESSAGE_MAX) {
        // No reader of the system would take it.
        *err = tooLong();
        return true;
    }
    return false;
}

bool socketRefused(ZmSocket sock, std::string *err)
{
    // 0 is a descriptor like any other here; only negative ones are invalid.
    if (!zmNetIsValid(sock)) {
        *err = "The fd passed in is invalid.";
        return true;
    }
    return false;
}

int writeOneFrame(ZmByteSink &sink, char command, const char *payload, size_t len, std::string *err)
{
    std::vector<char> frame;
    frame.reserve(ZM_FRAME_HEADER + len);
    appendFrame(command, payload, len, &frame);
    ZmWireDeadline deadline(g_sendMs.load(), sink.now());
    return writeFrame(sink, frame.data(), static_cast<int>(frame.size()), &deadline, err);
}

int writeChained(ZmByteSink &sink, char command, const char *payload, size_t len, std::string *err)
{
    // One deadline for the whole message, as its reader has.
    ZmWireDeadline deadline(g_sendMs.load(), sink.now());
    std::vector<char> frame;
    frame.reserve(ZM_FRAME_HEADER + ZM_FRAME_CHUNK);
    return zmFrameChunks(len, [&](size_t off, size_t n) {
        frame.clear();
        appendFrame(command, payload + off, n, &frame);
        return writeFrame(sink, frame.data(), static_cast<int>(ZM_FRAME_HEADER + n), &deadline, err) == 1;
    });
}
} // namespace

void zmFrameHeaderPut(char command, size_t len, char *out)
{
    out[0] = command;
    out[1] = static_cast<char>((len >> 8) & 0xff);
    out[2] = static_cast<char>(len & 0xff);
}

size_t zmFrameHeaderLength(const char *header)
{
    return (static_cast<size_t>(static_cast<uint8_t>(header[1])) << 8) | static_cast<uint8_t>(header[2]);
}

void zmFrameEncode(char command, const char *payload, size_t len, std::vector<char> *out)
{
    zmFrameChunks(len, [&](size_t off, size_t n) {
        appendFrame(command, payload + off, n, out);
        return true;
    });
}

void zmSocketSetTimeoutsMs(int recvMs, int sendMs, int connectMs)
{
    g_recvMs = recvMs;
    g_sendMs = sendMs;
    g_connectMs = connectMs;
}

void zmFrameSetSentHook(void (*sent)(char command, int len))
{
    g_sentHook = sent;
}

void zmFrameSetNoteHook(void (*note)(const char *text))
{
    g_noteHook = note;
}

int zmSocketStartup()
{
    return zmNetStartup();
}

int zmSocketConnectAttempt(const char *address, int port, const char *stop, ZmSocket *sock, std::string *err)
{
    *sock = zmNetSocketTcp();
    if (*sock < 0) {
        *err = format("Error creating socket (%d)%s", zmNetLastError(), stop);
        return 0;
    }
    if (!zmNetConnect(*sock, address, port, g_connectMs.load())) {
        *err = format("Error in connecting to %s:%d (%d)%s", address ? address : "", port, zmNetLastError(),
                      stop);
        return 0;
    }
    zmNetSetDebug(*sock);
    return 1;
}

ZmSocket zmSocketConnectTo(const char *address, int port, int tries, std::string *err)
{
    for (int i = 0; i < std::max(tries, 1); i++) {
        ZmSocket s = ZM_INVALID_SOCKET;
        if (zmSocketConnectAttempt(address, port, "", &s, err))
            return s;
        zmSocketClose(&s);
    }
    return ZM_INVALID_SOCKET;
}

int zmSocketClose(ZmSocket *sock)
{
    if (zmNetIsValid(*sock)) {
        zmNetShutdown(*sock);
        zmNetClose(*sock);
    }
    *sock = ZM_INVALID_SOCKET;
    zmPlatSleep(1000);
    return 1;
}

int zmFrameWriteFrame(ZmByteSink &sink, char command, const char *payload, size_t len, std::string *err)
{
    return frameRefused(payload, len, err) ? 0 : writeOneFrame(sink, command, payload, len, err);
}

int zmSocketWriteFrame(ZmSocket sock, char command, const char *payload, size_t len, std::string *err)
{
    if (frameRefused(payload, len, err) || socketRefused(sock, err))
        return 0;
    SocketSink sink(sock);
    return writeOneFrame(sink, command, payload, len, err);
}

int zmFrameWriteMessage(ZmByteSink &sink, char command, const char *payload, size_t len, std::string *err)
{
    return messageRefused(payload, len, err) ? 0 : writeChained(sink, command, payload, len, err);
}

int zmSocketWriteMessage(ZmSocket sock, char command, const char *payload, size_t len, std::string *err)
{
    if (messageRefused(payload, len, err) || socketRefused(sock, err))
        return 0;
    SocketSink sink(sock);
    return writeChained(sink, command, payload, len, err);
}

int ZmSocketSource::waitReadable(int timeoutMs, int *code)
{
    int rc = zmNetWaitReadable(s_, timeoutMs);
    if (rc < 0)
        *code = zmNetLastError();
    return rc;
}

bool ZmSocketSource::waitFirst()
{
    return std::exchange(replyAwaited_, false); // the rest of the frame comes with its start
}

long ZmSocketSource::receive(char *buf, size_t len, int *code)
{
    long n = zmNetRecv(s_, buf, len, std::exchange(blockFirst_, false) ? ZM_NET_BLOCK : ZM_NET_DONTWAIT);
    if (n < 0)
        *code = zmNetLastError();
    return n;
}

int zmSocketWriteFrames(ZmSocket sock, char *frames, size_t len, std::string *err)
{
    if ((!frames && len) || len > static_cast<size_t>(INT32_MAX)) {
        *err = "The buffer passed in is invalid.";
        return 0;
    }
    if (socketRefused(sock, err))
        return 0;
    // Every frame must end inside the buffer, or the peer loses the stream.
    for (size_t at = 0; at < len;) {
        size_t left = len - at;
        size_t n = left < ZM_FRAME_HEADER ? 0
                                          : (static_cast<size_t>(static_cast<uint8_t>(frames[at + 1])) << 8) |
                                                static_cast<uint8_t>(frames[at + 2]);
        if (left < ZM_FRAME_HEADER || n > left - ZM_FRAME_HEADER) {
            *err = format("The frames end with %d bytes that are not a whole frame.", static_cast<int>(left));
            return 0;
        }
        zmWireScramble(frames + at + ZM_FRAME_HEADER, n);
        at += ZM_FRAME_HEADER + n;
    }
    SocketSink sink(sock);
    ZmWireDeadline deadline(g_sendMs.load(), sink.now());
    return writeFrame(sink, frames, static_cast<int>(len), &deadline, err);
}

long ZmMemorySource::receive(char *buf, size_t len, int *)
{
    size_t n = std::min({len, len_ - pos_, chunk_ ? chunk_ : 1});
    if (n)
        std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
}

int zmFrameRead(ZmByteSource &src, char *command, std::string *payload, std::string *err)
{
    payload->clear();
    int zeros = 0;
    size_t len = 0;
    ZmWireDeadline deadline(g_recvMs.load(), src.now());
    if (!readFrame(src, ZeroRead::Fail, &deadline, &zeros, command, &len, payload, err)) {
        auto note = g_noteHook.load();
        if (*err == kNoMemory && note)
            note("zmSocketRead(): Failed to allocate memory.\n");
        return 0;
    }
    // The last two bytes keep their value: replies end in NUL separators
    // that are not line feeds.
    if (len >= 3)
        std::replace(payload->begin(), payload->end() - 2, '\0', '\n');
    return 1;
}

int zmFrameReadMessage(ZmByteSource &src, char *command, std::string *payload, std::string *err,
                       int translate)
{
    payload->clear();
    int zeros = 0;
    ZmWireDeadline deadline(g_recvMs.load(), src.now());
    for (;;) {
        size_t at = payload->size(), len = 0;
        if (!readFrame(src, ZeroRead::CountInHeader, &deadline, &zeros, command, &len, payload, err))
            return 0;
        if (translate)
            std::replace(payload->begin() + static_cast<std::ptrdiff_t>(at), payload->end(), '\0', '\n');
        if (len != static_cast<size_t>(ZM_FRAME_CHUNK))
            return 1;
    }
}

int zmFrameReadEach(ZmByteSource &src, char *command,
                    const std::function<int(const char *data, size_t len, std::string *err)> &frame,
                    std::string *err)
{
    int zeros = 0;
    ZmWireDeadline deadline(g_recvMs.load(), src.now());
    std::string payload;
    for (;;) {
        size_t len = 0;
        payload.clear();
        if (!readFrame(src, ZeroRead::CountInHeader, &deadline, &zeros, command, &len, &payload, err))
            return 0;
        if (len > 0 && !frame(payload.data(), len, err))
            return 0;
        if (len != static_cast<size_t>(ZM_FRAME_CHUNK))
            return 1;
    }
}

int zmSocketRead(ZmSocket sock, char *command, std::string *payload, std::string *err)
{
    ZmSocketSource src(sock);
    return zmFrameRead(src, command, payload, err);
}

int zmSocketReadReply(ZmSocket sock, char *command, std::string *payload, std::string *err)
{
    ZmSocketSource src(sock, true);
    return zmFrameRead(src, command, payload, err);
}

int zmSocketReadReplyBlocking(ZmSocket sock, char *command, std::string *payload, std::string *err)
{
    ZmSocketSource src(sock);
    src.blockFirst();
    return zmFrameRead(src, command, payload, err);
}

bool zmSocketSetReplyTimeout(ZmSocket sock)
{
    int ms = g_recvMs.load();
    return ms > 0 && zmNetSetRecvTimeout(sock, ms);
}

int zmSocketReadMessage(ZmSocket sock, char *command, std::string *payload, std::string *err, int translate)
{
    ZmSocketSource src(sock);
    return zmFrameReadMessage(src, command, payload, err, translate);
}

std::string zmWsaErrorText(int code)
{
    switch (code) {
    case 10004:
        return "Interrupted function call(or socket was closed).";
    case 10014:
        return "The system detected an invalid pointer address in attempting to use a pointer argument of a "
               "call.";
    case 10022:
        return "An invalid argument was supplied.";
    case 10035:
        return "Resource temporarily unavailable.";
    case 10036:
        return "Operation now in progress.";
    case 10038:
        return "Socket operation on nonsocket.";
    case 10050:
        return "Network is down.";
    case 10053:
        return "An established connection was aborted by the software in your host machine.";
    case 10054:
        return "Connection reset by peer.";
    case 10057:
        return "Socket is not connected.";
    case 10093:
        return "Successful WSAStartup not yet performed.";
    case 11001:
        return "An authoritative answer host was not found.";
    case 11002:
        return "A nonauthoritative host was not found, or the server failure.";
    case 11003:
    case 11004:
        return "A valid name exists, but no data record of the requested type exists.";
    default:
        return format("Do not know what this error code is, please report error code %d to support.", code);
    }
}

void zmRecvErrorText(int code, std::string *err)
{
    if (code == ZM_WSAEWOULDBLOCK)
        *err = "WSAEWOULDBLOCK detected on recv.";
    else if (code == ZM_WSAEINPROGRESS)
        *err = "WSAEINPROGRESS detected on recv.";
    else
        *err = format("Error detected on recv; errno=%d; errstr:%s", code, zmWsaErrorText(code).c_str());
}
