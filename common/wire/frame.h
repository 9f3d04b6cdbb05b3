// NetServer frames over TCP, the one frame of the whole system: a command
// byte, the payload length (16 bits, big-endian) and the payload, XOR-
// scrambled with the wire key from its first byte in every frame. A payload
// longer than 4095 bytes travels as frames of 4095 bytes and a shorter last
// one; a payload that is an exact multiple of 4095 bytes is closed by an
// empty frame, so a reader always knows where a message ends.
//
//   zmWireScramble, zmWireUnscramble   the scramble (its own inverse, wirekey.h)
//   zmFrameHeaderPut, zmFrameHeaderLength  the 3 header bytes, built and read
//   zmFrameChunks                      a message's pieces, frame by frame
//   zmFrameEncode                      a message as the bytes of its frames
//   zmSocketStartup                    the socket library
//   zmSocketConnectTo                  a connected socket, with retries
//   zmSocketConnectAttempt             one attempt, for record-based connects
//   zmSocketWriteFrame                 one frame of a payload, in one send
//   zmSocketWriteMessage               a message as chained frames, one send
//                                      per frame
//   zmSocketRead, zmSocketReadMessage  one frame / one chained message
//   zmSocketReadReply                  one frame answering one just written
//   zmSocketReadReplyBlocking, zmSocketSetReplyTimeout  the same in one
//                                      blocking receive, bounded by the
//                                      socket's own time-out
//   zmFrameRead, zmFrameReadMessage    the same from any ZmByteSource
//                                      (ZmSocketSource, ZmMemorySource)
//   zmFrameReadEach                    a chained message frame by frame, raw
//   zmSocketClose                      shutdown, close, 1 s pause
//   zmSocketWriteFrames                frames laid out in one buffer, one send
//   zmFrameWriteFrame, zmFrameWriteMessage  the writes to any ZmByteSink
//   zmWsaErrorText, zmRecvErrorText    the agent's texts for socket errors
//   zmSocketSetTimeoutsMs              the select() time-outs
//   zmFrameSetSentHook, zmFrameSetNoteHook  where the library's notes go
//
// Functions return 1 or 0 and leave an English text in *err for the caller
// to log; none keeps state between calls besides the socket. The library
// logs nothing itself (its caller's log is a floor above it), so that the
// gateway links it without the runtime library.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/wire/wirekey.h"
#include "zm/platform/net.h"

constexpr int ZM_FRAME_HEADER = 3;
// A frame of exactly this many payload bytes says that another follows.
constexpr int ZM_FRAME_CHUNK = 4095;
constexpr int ZM_FRAME_MAX_PAYLOAD = 65535;
// A joined message beyond this is refused rather than grown without bound.
constexpr size_t ZM_MESSAGE_MAX = 16u * 1024 * 1024;

// The header of a frame of len payload bytes (at most ZM_FRAME_MAX_PAYLOAD)
// into out[0..2]: the command, then the length big-endian.
void zmFrameHeaderPut(char command, size_t len, char *out);
// The payload length a header declares.
size_t zmFrameHeaderLength(const char *header);
// The frames of a message of len bytes, in order, as the piece [off, off+n)
// of its payload each: full chunks, then one shorter frame (empty when len is
// a multiple of the chunk, 0 included); `frame` may stop the walk (false),
// and the walk then returns false.
template <typename Fn> bool zmFrameChunks(size_t len, Fn &&frame)
{
    for (size_t off = 0;;) {
        const size_t n =
            len - off < static_cast<size_t>(ZM_FRAME_CHUNK) ? len - off : static_cast<size_t>(ZM_FRAME_CHUNK);
        if (!frame(off, n))
            return false;
        off += n;
        if (n < static_cast<size_t>(ZM_FRAME_CHUNK))
            return true;
    }
}
// Appends the frames of a message (scrambled, ready for the wire) to *out.
void zmFrameEncode(char command, const char *payload, size_t len, std::vector<char> *out);

// Process-wide time-outs, set at start-up (30 s each by default), in real
// time. A read or write, of one frame or of a chained message, goes on while
// its bytes keep the pace of its time-out (pace.h: no silence of the
// time-out, and 1 KiB a second over a window of three time-outs), however
// long it runs: a pause shorter than the time-out never cuts it by itself,
// inside a frame too, and a peer that trickles bytes or frames cannot
// stretch it past about one window. Connect bounds a connect.
void zmSocketSetTimeoutsMs(int recvMs, int sendMs, int connectMs);

// Where the library's notes go; null (the default) drops them. `sent` hears
// of every frame written (its command and whole length, header included),
// `note` gets a line for the communication log.
void zmFrameSetSentHook(void (*sent)(char command, int len));
void zmFrameSetNoteHook(void (*note)(const char *text));

int zmSocketStartup();
// One connect attempt to a dotted address: creates the socket, connects
// within the connect time-out, sets SO_DEBUG. On failure *sock is -1 when no
// socket could be made, else the unconnected socket for the caller to close.
// `stop` ends the texts ("." for the record's connect, "" otherwise).
int zmSocketConnectAttempt(const char *address, int port, const char *stop, ZmSocket *sock, std::string *err);
// Up to `tries` attempts (below 1 counts as 1), each failure closed with
// zmSocketClose; the socket or -1.
ZmSocket zmSocketConnectTo(const char *address, int port, int tries, std::string *err);
// Shuts the socket down both ways, closes it, sets it to -1, pauses 1 s.
int zmSocketClose(ZmSocket *sock);

// Sends one frame of len payload bytes (at most ZM_FRAME_MAX_PAYLOAD), its
// header and scrambled payload in one send; the caller's payload stays as
// it is.
int zmSocketWriteFrame(ZmSocket sock, char command, const char *payload, size_t len, std::string *err);
// Sends a message of any length as chained frames, one send per frame,
// the whole message at the pace of the send time-out, as its reader has it.
int zmSocketWriteMessage(ZmSocket sock, char command, const char *payload, size_t len, std::string *err);
// Sends whole frames laid out one after another in one buffer (each header
// set, each payload plain) as one write: the payloads are scrambled in place
// and the write has one pace, as one frame has. For a stream read
// many frames at a time; the bytes log sees the write as one entry.
int zmSocketWriteFrames(ZmSocket sock, char *frames, size_t len, std::string *err);

// Where a frame writer puts its bytes: a socket in the programs, a peer
// played in memory in tests.
class ZmByteSink
{
public:
    virtual ~ZmByteSink() = default;
    // 1 writable, 0 time-out, -1 with the Winsock code in *code.
    virtual int waitWritable(int timeoutMs, int *code) = 0;
    // Bytes taken, or -1 with *code; never blocks: ZM_WSAEWOULDBLOCK says
    // there is no room yet, and the writer waits (waitWritable).
    virtual long send(const char *data, size_t len, int *code) = 0;
    // The clock the writer's waits run on (see ZmByteSource::now).
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};
// zmSocketWriteFrame and zmSocketWriteMessage to a sink: the same waits,
// retries and texts.
int zmFrameWriteFrame(ZmByteSink &sink, char command, const char *payload, size_t len, std::string *err);
int zmFrameWriteMessage(ZmByteSink &sink, char command, const char *payload, size_t len, std::string *err);

// Where a frame reader gets its bytes: a socket in the programs, memory in
// tests and fuzzing.
class ZmByteSource
{
public:
    virtual ~ZmByteSource() = default;
    // 1 readable, 0 time-out, -1 with the Winsock code in *code.
    virtual int waitReadable(int timeoutMs, int *code) = 0;
    // Bytes received, 0 when the peer has closed, -1 with *code; never
    // blocks: ZM_WSAEWOULDBLOCK says nothing is there yet, and the reader
    // waits (waitReadable) before it tries again.
    virtual long receive(char *buf, size_t len, int *code) = 0;
    // true where the first receive would find nothing anyway (a reply to
    // what was just sent): the reader then waits first.
    virtual bool waitFirst() { return false; }
    // The clock the reader's waits run on: the machine's monotonic clock,
    // since a peer's bytes come in real time; a source that plays a peer in
    // memory may keep a time of its own.
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};

// A socket as a source (what zmSocketRead and zmSocketReadMessage read).
class ZmSocketSource : public ZmByteSource
{
public:
    explicit ZmSocketSource(ZmSocket s, bool replyAwaited = false) : s_(s), replyAwaited_(replyAwaited) {}
    int waitReadable(int timeoutMs, int *code) override;
    long receive(char *buf, size_t len, int *code) override;
    bool waitFirst() override;
    // The first receive blocks, bounded by the socket's own receive time-out
    // (zmSocketSetReplyTimeout), in place of a wait and a receive.
    void blockFirst() { blockFirst_ = true; }

private:
    ZmSocket s_;
    bool replyAwaited_;
    bool blockFirst_ = false;
};

// Bytes in memory as a source, handed out at most `chunk` bytes per receive;
// their end reads as the peer closing.
class ZmMemorySource : public ZmByteSource
{
public:
    ZmMemorySource(const char *data, size_t len, size_t chunk = SIZE_MAX)
        : data_(data), len_(len), chunk_(chunk)
    {
    }
    int waitReadable(int, int *) override { return 1; }
    long receive(char *buf, size_t len, int *code) override;

private:
    const char *data_;
    size_t len_, pos_ = 0, chunk_;
};

// Reads one frame. The payload's NUL bytes become line feeds except in its
// last two bytes (payloads under 3 bytes stay as they are).
int zmSocketRead(ZmSocket sock, char *command, std::string *payload, std::string *err);
// zmSocketRead of the reply to a frame just written: it waits before its
// first receive, which would only find nothing yet.
int zmSocketReadReply(ZmSocket sock, char *command, std::string *payload, std::string *err);
// zmSocketReadReply on a socket given zmSocketSetReplyTimeout: its first
// receive blocks up to that time-out, one system call where a reply is
// waited for and then received. On any other socket it could block for good.
int zmSocketReadReplyBlocking(ZmSocket sock, char *command, std::string *payload, std::string *err);
// Gives the socket a receive time-out of its own, the library's receive
// time-out as set now; false when the socket refuses it.
bool zmSocketSetReplyTimeout(ZmSocket sock);
int zmFrameRead(ZmByteSource &src, char *command, std::string *payload, std::string *err);
// Reads one message of chained frames; with `translate` every NUL byte
// becomes a line feed. The command is that of the last frame.
int zmSocketReadMessage(ZmSocket sock, char *command, std::string *payload, std::string *err, int translate);
int zmFrameReadMessage(ZmByteSource &src, char *command, std::string *payload, std::string *err,
                       int translate);
// Reads one message of chained frames and hands each frame's payload, raw
// (unscrambled, no NUL conversion), to `frame`, which may refuse it (0, its
// text in *err) and so end the read; for a message written straight into a
// file. The command is that of the last frame.
int zmFrameReadEach(ZmByteSource &src, char *command,
                    const std::function<int(const char *data, size_t len, std::string *err)> &frame,
                    std::string *err);

// The agent's text for a Winsock code (its own table, with a fallback).
std::string zmWsaErrorText(int code);
// The text of a failed receive with that code.
void zmRecvErrorText(int code, std::string *err);
