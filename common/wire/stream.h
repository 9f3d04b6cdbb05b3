// NetServer frames on a socket that blocks, each receive and send bounded by
// the socket's own time-outs (SO_RCVTIMEO, SO_SNDTIMEO), for a program that
// holds the socket for a connection's life and reads it frame by frame (the
// gateway's agent and update-server links):
//   ZmFrameStream       exact reads through a small buffer: a frame's header
//                       and a short payload, or several short frames, cost
//                       one receive; a payload longer than the buffer goes
//                       straight to its place
//   zmSocketSendFrame   one frame whose payload is in its wire form already
//                       (scrambled), header and payload in one send
// A failed call leaves the Winsock code as the thread's last error, where
// the caller's log finds it, as on Windows (a call that ran out of its
// time-out as WSAETIMEDOUT); the library logs nothing.
#pragma once

#include <cstddef>

#include "zm/platform/net.h"

class ZmFrameStream
{
public:
    explicit ZmFrameStream(ZmSocket s) : socket_(s) {}
    // False when the peer closed, a receive failed or timed out first.
    bool readExact(char *buffer, size_t count);
    // The next frame's header: its command and the payload length it declares.
    bool readHeader(char *command, size_t *length);

private:
    ZmSocket socket_;
    size_t pos_ = 0, end_ = 0;
    char buf_[512];
};

// False when the send failed or timed out, or the payload is longer than a
// frame holds (nothing sent then); *sent: the bytes that went.
bool zmSocketSendFrame(ZmSocket s, char command, const char *payload, size_t len, size_t *sent);
