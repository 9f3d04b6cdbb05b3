// NetServer frames on a socket that blocks, for a program that holds the
// socket for a connection's life and reads it frame by frame (the gateway's
// agent and update-server links):
//   ZmFrameStream       exact reads through a small buffer: a frame's header
//                       and a short payload, or several short frames, cost
//                       one receive; a payload longer than the buffer goes
//                       straight to its place
//   zmSocketSendFrame   one frame whose payload is in its wire form already
//                       (scrambled), header and payload in one send
// The wait for a frame's first byte is bounded by the socket's own receive
// time-out (SO_RCVTIMEO); from that byte on, the frame (header and payload)
// comes at the pace of that time-out (deadline.h), as the wire library's
// other readers count it: a pause shorter than the time-out never cuts it,
// and a peer that trickles its bytes is cut off about one window (three
// time-outs) after the first. A read outside a header and its payload is a
// frame of its own. A send waits for room at the pace of the socket's send
// time-out (SO_SNDTIMEO) alike.
// A failed call leaves the Winsock code as the thread's last error, where
// the caller's log finds it, as on Windows (a call that ran out of its
// time-out as WSAETIMEDOUT); the library logs nothing.
#pragma once

#include <cstddef>

#include "common/wire/deadline.h"

#include "zm/platform/net.h"

class ZmFrameStream
{
public:
    explicit ZmFrameStream(ZmSocket s) : socket_(s) {}
    // False when the peer closed, a receive failed or the time ran out first.
    bool readExact(char *buffer, size_t count);
    // The next frame's header: its command and the payload length it
    // declares; the payload's readExact counts on in the same frame.
    bool readHeader(char *command, size_t *length);

private:
    // Some bytes: the first of a frame as the socket's receive waits for
    // them, the others by the frame's deadline; -1 with the last error.
    long receive(char *buffer, size_t len);
    void beginFrame();
    // n bytes of the frame under way taken.
    void took(size_t n);

    ZmSocket socket_;
    size_t pos_ = 0, end_ = 0;
    char buf_[512];
    int timeoutMs_ = -1;   // the socket's receive time-out, read at the first frame
    size_t frameLeft_ = 0; // bytes of the frame under way not yet taken
    bool begun_ = false;   // its first byte has come: deadline_ paces it
    ZmWireDeadline deadline_{0};
};

// False when the send failed or timed out, or the payload is longer than a
// frame holds (nothing sent then); *sent: the bytes that went.
bool zmSocketSendFrame(ZmSocket s, char command, const char *payload, size_t len, size_t *sent);
