#include "common/wire/stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/wire/deadline.h"
#include "common/wire/frame.h"
#include "zm/platform/platform.h"
#include "zm/platform/sockopt.h"

namespace
{
// Winsock's code in the thread's one last-error slot, as Windows keeps it.
// A blocking call that would block has run out of its socket time-out.
bool failed(int code)
{
    if (code == ZM_WSAEWOULDBLOCK)
        code = ZM_WSAETIMEDOUT;
    zmNetSetLastError(code);
    zmPlatSetLastError(static_cast<ZmDword>(code));
    return false;
}

} // namespace

long ZmFrameStream::receive(char *buffer, size_t len)
{
    if (!begun_) {
        // The wait for a frame's first byte is the receive's own.
        long n = zmNetRecv(socket_, buffer, len, ZM_NET_BLOCK);
        if (n > 0)
            beginFrame();
        return n;
    }
    if (timeoutMs_ > 0) {
        const int left = deadline_.leftMs(ZmWireDeadline::Clock::now());
        const int ready = left > 0 ? zmNetWaitReadable(socket_, left) : 0;
        if (ready == 0) {
            zmNetSetLastError(ZM_WSAETIMEDOUT);
            return -1;
        }
        if (ready < 0)
            return -1;
    }
    return zmNetRecv(socket_, buffer, len, ZM_NET_BLOCK);
}

void ZmFrameStream::beginFrame()
{
    if (timeoutMs_ < 0) {
        // Read once: the socket's owner sets it before the first frame.
        timeoutMs_ = zmNetRecvTimeout(socket_);
        timeoutMs_ = timeoutMs_ < 0 ? 0 : timeoutMs_;
    }
    deadline_ = ZmWireDeadline(timeoutMs_);
    begun_ = true;
}

void ZmFrameStream::took(size_t n)
{
    deadline_.moved(n, ZmWireDeadline::Clock::now());
    frameLeft_ -= std::min(n, frameLeft_);
    if (frameLeft_ == 0)
        begun_ = false;
}

bool ZmFrameStream::readExact(char *buffer, size_t count)
{
    if (count == 0)
        return true; // an empty payload: its buffer may be null
    if (frameLeft_ == 0) {
        // A read of its own, outside a frame's header and payload.
        frameLeft_ = count;
        begun_ = false;
    }
    size_t got = std::min(count, end_ - pos_);
    std::memcpy(buffer, buf_ + pos_, got);
    pos_ += got;
    if (got && !begun_)
        beginFrame();
    took(got);
    while (got < count) {
        const size_t left = count - got;
        if (left >= sizeof buf_) {
            // Straight to its place.
            long n = receive(buffer + got, left);
            if (n == 0)
                return false;
            if (n < 0)
                return failed(zmNetLastError());
            got += static_cast<size_t>(n);
            took(static_cast<size_t>(n));
            continue;
        }
        long n = receive(buf_, sizeof buf_);
        if (n == 0)
            return false;
        if (n < 0)
            return failed(zmNetLastError());
        end_ = static_cast<size_t>(n);
        pos_ = std::min(left, end_);
        std::memcpy(buffer + got, buf_, pos_);
        got += pos_;
        took(pos_);
    }
    return true;
}

bool ZmFrameStream::readHeader(char *command, size_t *length)
{
    // A new frame: its header and then its payload, one deadline for both.
    frameLeft_ = ZM_FRAME_HEADER;
    begun_ = false;
    char bytes[ZM_FRAME_HEADER];
    if (!readExact(bytes, sizeof bytes))
        return false;
    *command = bytes[0];
    *length = zmFrameHeaderLength(bytes);
    frameLeft_ = *length;
    begun_ = *length > 0;
    return true;
}

bool zmSocketSendFrame(ZmSocket s, char command, const char *payload, size_t len, size_t *sent)
{
    *sent = 0;
    if (len > static_cast<size_t>(ZM_FRAME_MAX_PAYLOAD))
        return false;
    // Header and payload in one send: a payload sent on its own waits for
    // the peer's delayed acknowledgement of the header. A frame of a chained
    // message is put together on the stack.
    char chunk[ZM_FRAME_HEADER + ZM_FRAME_CHUNK];
    std::vector<char> large;
    char *frame = chunk;
    if (len > static_cast<size_t>(ZM_FRAME_CHUNK)) {
        large.resize(ZM_FRAME_HEADER + len);
        frame = large.data();
    }
    zmFrameHeaderPut(command, len, frame);
    if (len)
        std::memcpy(frame + ZM_FRAME_HEADER, payload, len);
    const size_t total = ZM_FRAME_HEADER + len;
    const int timeoutMs = zmNetSendTimeout(s);
    if (timeoutMs <= 0) {
        // No time-out to pace: one blocking send.
        long n = zmNetSend(s, frame, total, ZM_NET_BLOCK);
        if (n < 0)
            return failed(zmNetLastError());
        *sent = static_cast<size_t>(n);
        return *sent == total || failed(ZM_WSAETIMEDOUT);
    }
    // Sends that never block, the waits for room at the pace of the socket's
    // send time-out: a blocking send would give the whole frame one time-out
    // of waiting, and cut a peer whose pauses inside it add up to that.
    ZmWireDeadline deadline(timeoutMs);
    while (*sent < total) {
        long n = zmNetSend(s, frame + *sent, total - *sent, ZM_NET_DONTWAIT);
        if (n > 0) {
            *sent += static_cast<size_t>(n);
            deadline.moved(static_cast<size_t>(n), ZmWireDeadline::Clock::now());
            continue;
        }
        if (n < 0 && zmNetLastError() != ZM_WSAEWOULDBLOCK)
            return failed(zmNetLastError());
        const int ready = zmNetWaitWritable(s, deadline.leftMs(ZmWireDeadline::Clock::now()));
        if (ready == 0)
            return failed(ZM_WSAETIMEDOUT);
        if (ready < 0)
            return failed(zmNetLastError());
    }
    return true;
}
