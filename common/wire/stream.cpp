#include "common/wire/stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/wire/frame.h"
#include "zm/platform/platform.h"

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

// Exactly count bytes straight into buffer.
bool receiveAll(ZmSocket s, char *buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        long n = zmNetRecv(s, buffer + got, count - got, ZM_NET_BLOCK);
        if (n == 0)
            return false;
        if (n < 0)
            return failed(zmNetLastError());
        got += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

bool ZmFrameStream::readExact(char *buffer, size_t count)
{
    if (count == 0)
        return true; // an empty payload: its buffer may be null
    size_t got = std::min(count, end_ - pos_);
    std::memcpy(buffer, buf_ + pos_, got);
    pos_ += got;
    while (got < count) {
        const size_t left = count - got;
        if (left >= sizeof buf_)
            return receiveAll(socket_, buffer + got, left);
        long n = zmNetRecv(socket_, buf_, sizeof buf_, ZM_NET_BLOCK);
        if (n == 0)
            return false;
        if (n < 0)
            return failed(zmNetLastError());
        end_ = static_cast<size_t>(n);
        pos_ = std::min(left, end_);
        std::memcpy(buffer + got, buf_, pos_);
        got += pos_;
    }
    return true;
}

bool ZmFrameStream::readHeader(char *command, size_t *length)
{
    char bytes[ZM_FRAME_HEADER];
    if (!readExact(bytes, sizeof bytes))
        return false;
    *command = bytes[0];
    *length = zmFrameHeaderLength(bytes);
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
    long n = zmNetSend(s, frame, ZM_FRAME_HEADER + len, ZM_NET_BLOCK);
    if (n < 0)
        return failed(zmNetLastError());
    *sent = static_cast<size_t>(n);
    // A blocking send stops short only when its time-out has run out.
    return *sent == ZM_FRAME_HEADER + len || failed(ZM_WSAETIMEDOUT);
}
