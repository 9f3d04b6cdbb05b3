#include "common/wire/frame.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/wire/wirekey.h"
#include "tests/support/testenv.h"
#include "tests/support/wirebytes.h"
#include "zm/platform/clock.h"

namespace
{
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

std::string encode(char cmd, const std::string &payload)
{
    std::vector<char> out;
    zmFrameEncode(cmd, payload.data(), payload.size(), &out);
    return std::string(out.begin(), out.end());
}

// Payload lengths of the frames in an encoded stream.
std::vector<size_t> frameLengths(const std::string &wire)
{
    std::vector<size_t> lens;
    for (size_t at = 0; at + ZM_FRAME_HEADER <= wire.size();) {
        size_t n = (static_cast<uint8_t>(wire[at + 1]) << 8) | static_cast<uint8_t>(wire[at + 2]);
        lens.push_back(n);
        at += ZM_FRAME_HEADER + n;
    }
    return lens;
}

// Both ends of a connected stream socket pair, closed at the end.
struct Pair {
    int a = -1, b = -1;
    Pair()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
            a = sv[0];
            b = sv[1];
        }
    }
    ~Pair()
    {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
    void closeWriter()
    {
        close(a);
        a = -1;
    }
    void send(const std::string &bytes) const
    {
        ASSERT_EQ(::send(a, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    }
};

// Sends pieces of bytes with a pause before each but the first, in the
// background, and gives up when told to stop (the reader may be gone).
class Feeder
{
public:
    Feeder(int fd, std::vector<std::string> pieces, int gapMs)
        : t_([this, fd, pieces = std::move(pieces), gapMs] {
              for (size_t i = 0; i < pieces.size() && !stop_; i++) {
                  if (i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                  for (size_t at = 0; at < pieces[i].size() && !stop_;) {
                      ssize_t n = ::send(fd, pieces[i].data() + at, pieces[i].size() - at,
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                      if (n > 0) {
                          at += static_cast<size_t>(n);
                      } else if (n < 0 && errno != EAGAIN) {
                          return;
                      } else {
                          pollfd p{fd, POLLOUT, 0};
                          poll(&p, 1, 10);
                      }
                  }
              }
          })
    {
    }
    ~Feeder()
    {
        stop_ = true;
        t_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread t_;
};

// The bytes cut into pieces of `size` (the last may be shorter).
std::vector<std::string> cut(const std::string &bytes, size_t size)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size(); at += size)
        out.push_back(bytes.substr(at, size));
    return out;
}

class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmWireKeysReload();
        zmSocketSetTimeoutsMs(2000, 2000, 2000);
        zmPlatClockFake(1700000000);
        zmPlatClockOnSleep([this](int64_t ms) { sleeps.push_back(ms); });
    }
    void TearDown() override
    {
        zmSocketSetTimeoutsMs(30000, 30000, 30000);
        zmPlatClockReal();
    }
    ZmTestPlatformRoot root;
    std::vector<int64_t> sleeps;
};
} // namespace

TEST_F(FrameTest, MessagesChainAndJoinByLength)
{
    struct Case {
        size_t len;
        std::vector<size_t> frames;
    } cases[] = {
        {0, {0}},
        {1, {1}},
        {2, {2}},
        {4094, {4094}},
        {4095, {4095, 0}},
        {8190 + 10, {4095, 4095, 10}},
        {3 * 4095, {4095, 4095, 4095, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        std::string payload = randomBytes(c.len, static_cast<unsigned>(c.len));
        std::string wire = encode('m', payload);
        EXPECT_EQ(frameLengths(wire), c.frames);
        EXPECT_EQ(wire.size(), payload.size() + ZM_FRAME_HEADER * c.frames.size());

        ZmMemorySource src(wire.data(), wire.size(), 1000);
        char cmd = 0;
        std::string got, err;
        ASSERT_EQ(zmFrameReadMessage(src, &cmd, &got, &err, 0), 1) << err;
        EXPECT_EQ(cmd, 'm');
        EXPECT_EQ(got, payload);
        // Nothing of the message is left behind for the next read.
        EXPECT_EQ(zmFrameReadMessage(src, &cmd, &got, &err, 0), 0);
    }
}

TEST_F(FrameTest, GoldenFrameAndKeyRestartingAtEachFrame)
{
    std::string wire = encode('L', "ABCDEFGHIJKLMNOP");
    const unsigned char golden[] = {'L',  0x00, 0x10, 0x0a, 0x75, 0x30, 0x65, 0x14, 0x2b, 0x75,
                                    0x6b, 0x1d, 0x30, 0x72, 0x6a, 0x01, 0x3e, 0x04, 0x67};
    EXPECT_EQ(wire, std::string(reinterpret_cast<const char *>(golden), sizeof golden));

    // Zeros scramble to the key stream itself: every frame begins at key[0].
    std::string zeros(4095 + 20, '\0');
    wire = encode('B', zeros);
    const ZmWireKey key = zmWireKey();
    std::string keyText(key.begin(), key.end());
    EXPECT_EQ(keyText, "K7s!Qm2#Tz9&Lp");
    EXPECT_EQ(wire.substr(3, 14), keyText);
    EXPECT_EQ(wire.substr(3 + 4095 + 3, 14), keyText);
}

TEST_F(FrameTest, WideScrambleMatchesBytewiseXorAtEveryLengthAndOffset)
{
    const ZmWireKey key = zmWireKey();
    std::string base = randomBytes(400, 7);
    for (size_t off = 0; off < 9; off++) {
        for (size_t len = 0; len + off <= base.size(); len += (len < 240 ? 1 : 37)) {
            std::string buf = base;
            zmWireScramble(buf.data() + off, len);
            std::string want = base;
            for (size_t i = 0; i < len; i++)
                want[off + i] = static_cast<char>(want[off + i] ^ key[i % ZM_WIRE_KEY_LEN]);
            ASSERT_EQ(buf, want) << "off " << off << " len " << len;
            zmWireUnscramble(buf.data() + off, len);
            ASSERT_EQ(buf, base);
        }
    }
}

TEST_F(FrameTest, NulBytesBecomeLineFeeds)
{
    struct Case {
        std::string payload;
        std::string single;     // zmFrameRead: all but the last two bytes
        std::string translated; // zmFrameReadMessage with the flag
    } cases[] = {
        {std::string("a\0b\0\0", 5), std::string("a\nb\0\0", 5), "a\nb\n\n"},
        {std::string("\0\0\0", 3), std::string("\n\0\0", 3), "\n\n\n"},
        {std::string("\0\0", 2), std::string("\0\0", 2), "\n\n"},
        {std::string("x\0", 2), std::string("x\0", 2), "x\n"},
        {"no nul", "no nul", "no nul"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.translated);
        std::string wire = encode('I', c.payload);
        char cmd = 0;
        std::string got, err;
        ZmMemorySource one(wire.data(), wire.size());
        ASSERT_EQ(zmFrameRead(one, &cmd, &got, &err), 1);
        EXPECT_EQ(got, c.single);
        ZmMemorySource msg(wire.data(), wire.size());
        ASSERT_EQ(zmFrameReadMessage(msg, &cmd, &got, &err, 1), 1);
        EXPECT_EQ(got, c.translated);
        ZmMemorySource raw(wire.data(), wire.size());
        ASSERT_EQ(zmFrameReadMessage(raw, &cmd, &got, &err, 0), 1);
        EXPECT_EQ(got, c.payload);
    }
    // Across chained frames every frame is translated, its last bytes too.
    std::string text(4095 + 3, 'a');
    text[4094] = text[4095 + 2] = '\0';
    std::string wire = encode('m', text), got, err;
    ZmMemorySource src(wire.data(), wire.size());
    char cmd = 0;
    ASSERT_EQ(zmFrameReadMessage(src, &cmd, &got, &err, 1), 1);
    std::string want(4095 + 3, 'a');
    want[4094] = want[4095 + 2] = '\n';
    EXPECT_EQ(got, want);
}

TEST_F(FrameTest, HeaderInThreeSegmentsOverASocket)
{
    Pair p;
    ASSERT_GE(p.a, 0);
    std::string wire = encode('O', "ok");
    std::thread writer([&] {
        for (size_t i = 0; i < wire.size(); i++) {
            p.send(wire.substr(i, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    char cmd = 0;
    std::string got, err;
    EXPECT_EQ(zmSocketRead(p.b, &cmd, &got, &err), 1) << err;
    writer.join();
    EXPECT_EQ(cmd, 'O');
    EXPECT_EQ(got, "ok");
}

// The reply readers wait before their first receive, or block in it up to the
// socket's own time-out; what they read and how they fail are zmSocketRead's.
TEST_F(FrameTest, ReplyReaderReadsAsTheFrameReader)
{
    using Reader = int (*)(ZmSocket, char *, std::string *, std::string *);
    Reader blocking = [](ZmSocket s, char *cmd, std::string *got, std::string *err) {
        return zmSocketSetReplyTimeout(s) ? zmSocketReadReplyBlocking(s, cmd, got, err) : -1;
    };
    for (Reader read : {Reader(zmSocketRead), Reader(zmSocketReadReply), blocking}) {
        Pair later, there, cut, silent;
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            later.send(encode('O', "later"));
        });
        there.send(encode('f', "there") + encode('X', "next"));
        cut.send(encode('m', std::string(100, 'x')).substr(0, 13));
        cut.closeWriter();
        struct Case {
            int sock, rc;
            char cmd;
            const char *payload, *err; // what a failed read leaves is not looked at
        } cases[] = {
            {later.b, 1, 'O', "later", ""},
            {there.b, 1, 'f', "there", ""},
            {there.b, 1, 'X', "next", ""},
            {cut.b, 0, 0, "", "Socket gracefully shutdown on remote end."},
        };
        for (const Case &c : cases) {
            char cmd = 0;
            std::string got, err;
            int rc = read(c.sock, &cmd, &got, &err);
            EXPECT_EQ(rc, c.rc) << err;
            EXPECT_EQ(err, c.err);
            if (rc && c.rc) {
                EXPECT_EQ(cmd, c.cmd);
                EXPECT_EQ(got, c.payload);
            }
        }
        writer.join();
        zmSocketSetTimeoutsMs(50, 50, 50);
        char cmd = 0;
        std::string got, err;
        EXPECT_EQ(read(silent.b, &cmd, &got, &err), 0);
        EXPECT_EQ(err, "Timeout on reading information.");
        zmSocketSetTimeoutsMs(2000, 2000, 2000);
    }
}

TEST_F(FrameTest, PeerClosingOrSilentEndsTheRead)
{
    struct Case {
        std::string sent;
        const char *frameErr, *messageErr;
    } cases[] = {
        // Mid-payload: both readers stop at once.
        {encode('m', std::string(100, 'x')).substr(0, 13), "Socket gracefully shutdown on remote end.",
         "Socket gracefully shutdown on remote end."},
        // Mid-header, and after a full frame of a chained message.
        {std::string("m\0", 2), "Socket gracefully shutdown on remote end.",
         "Error: Reading 0 bytes from socket which is incorrect."},
        {encode('m', std::string(4095, 'x')).substr(0, 3 + 4095), "",
         "Error: Reading 0 bytes from socket which is incorrect."},
    };
    for (const Case &c : cases) {
        for (int message = 0; message < 2; message++) {
            const char *want = message ? c.messageErr : c.frameErr;
            if (!*want)
                continue;
            SCOPED_TRACE(want);
            Pair p;
            p.send(c.sent);
            p.closeWriter();
            char cmd = 0;
            std::string got, err;
            int rc =
                message ? zmSocketReadMessage(p.b, &cmd, &got, &err, 0) : zmSocketRead(p.b, &cmd, &got, &err);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(err, want);
        }
    }

    zmSocketSetTimeoutsMs(50, 50, 50);
    Pair silent;
    char cmd = 0;
    std::string got, err;
    EXPECT_EQ(zmSocketRead(silent.b, &cmd, &got, &err), 0);
    EXPECT_EQ(err, "Timeout on reading information.");
    EXPECT_EQ(zmSocketReadMessage(silent.b, &cmd, &got, &err, 1), 0);
    EXPECT_EQ(err, "Timeout on reading information.");
    EXPECT_EQ(zmSocketRead(-1, &cmd, &got, &err), 0);
    EXPECT_EQ(err, "Error detected on recv; errno=10038; errstr:Socket operation on nonsocket.");
}

// Over a socket pair at time-outs of a fraction of a second: what the pace
// takes and what it cuts, in real time.
TEST_F(FrameTest, OverASocketReadsAndWritesGoOnWhileThePeerKeepsTheMinimumRate)
{
    std::string chained;
    for (int i = 0; i < 10; i++)
        chained += encode('B', std::string(4095, 'c')).substr(0, 3 + 4095);
    chained += encode('B', "end");
    std::string big = randomBytes(3 * 1024 * 1024 + 10, 11);
    struct Case {
        const char *what;
        std::vector<std::string> pieces;
        int gapMs, timeoutMs;
        bool message; // zmSocketReadMessage, else zmSocketRead
        const char *err;
        std::string payload; // what a read that passes gives
    } cases[] = {
        // Every byte comes well within the time-out, the frame far below the
        // minimum rate (its window is 1.2 s, the frame takes 2 s).
        {"trickled frame", cut(encode('O', std::string(100, 't')), 1), 20, 400, false,
         "Timeout on reading information.", ""},
        {"trickled frame of a message", cut(encode('O', std::string(100, 't')), 1), 20, 400, true,
         "Timeout on reading information.", ""},
        // Every frame comes well within the time-out, and the message, far
        // longer than one, keeps far above the minimum rate.
        {"chained frames at 40 KB/s", cut(chained, 3 + 4095), 100, 400, true, "",
         std::string(10 * 4095, 'c') + "end"},
        {"large message", cut(encode('B', big), 1100 * 1024), 600, 1000, true, "", big},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmSocketSetTimeoutsMs(c.timeoutMs, c.timeoutMs, c.timeoutMs);
        Pair p;
        Feeder feed(p.a, c.pieces, c.gapMs);
        char cmd = 0;
        std::string got, err;
        int rc =
            c.message ? zmSocketReadMessage(p.b, &cmd, &got, &err, 0) : zmSocketRead(p.b, &cmd, &got, &err);
        EXPECT_EQ(rc, *c.err ? 0 : 1) << err;
        EXPECT_EQ(err, c.err);
        if (!*c.err) {
            EXPECT_EQ(got.size(), c.payload.size());
            EXPECT_TRUE(got == c.payload);
        }
    }

    // A writer is bound alike: a peer that drains a message far slower than
    // its time-out, yet far above the minimum rate, takes it whole; one that
    // drains it below the minimum rate meets the send time-out.
    struct Drain {
        const char *what;
        size_t bytes;
        int everyMs;
        int rc;
    } drains[] = {
        {"about 800 KB/s", 8192, 10, 1},
        {"about 400 B/s", 8, 20, 0},
    };
    zmSocketSetTimeoutsMs(400, 400, 400);
    const std::string payload(1 << 20, 'd'), wire = encode('m', payload);
    for (const Drain &d : drains) {
        SCOPED_TRACE(d.what);
        Pair p;
        std::atomic<bool> stop{false};
        std::string drained;
        std::thread drain([&] {
            std::vector<char> buf(d.bytes);
            while (!stop && drained.size() < wire.size()) {
                ssize_t n = ::recv(p.b, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n > 0)
                    drained.append(buf.data(), static_cast<size_t>(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(d.everyMs));
            }
        });
        std::string err;
        const int rc = zmSocketWriteMessage(p.a, 'm', payload.data(), payload.size(), &err);
        EXPECT_EQ(rc, d.rc) << err;
        if (!d.rc) {
            EXPECT_EQ(err, "Timeout on sending information.");
        }
        // What did not go is not waited for.
        stop = rc != 1;
        drain.join();
        if (d.rc) {
            EXPECT_EQ(drained.size(), wire.size());
            EXPECT_TRUE(drained == wire);
        }
    }
}

namespace
{
// A peer played on a clock of its own, for waits of real length without
// their real time: it moves its bytes at set times, and a wait for them moves
// the clock to their coming, or by the whole wait when none come within it.
class PlayedTime
{
public:
    // n more bytes from startMs on at bytesPerSecond, in pieces every everyMs;
    // chunk > 0 moves that many at a time instead. The time of the last piece.
    int64_t play(size_t n, int64_t startMs, int64_t bytesPerSecond, size_t chunk = 0, int64_t everyMs = 100)
    {
        const size_t piece = chunk ? chunk : std::max<size_t>(1, bytesPerSecond * everyMs / 1000);
        int64_t at = startMs;
        for (size_t off = 0; off < n; off += piece, at += everyMs)
            pieces_.push_back({at, std::min(n, off + piece) - off});
        return at - everyMs;
    }
    // n bytes at bytesPerSecond from 0 on, silent for each pause's ms once
    // its offset has moved.
    struct Pause {
        size_t at;
        int64_t ms;
    };
    void playPausing(size_t n, int64_t bytesPerSecond, const std::vector<Pause> &pauses)
    {
        size_t off = 0;
        int64_t at = 0;
        for (const Pause &pause : pauses) {
            at = play(pause.at - off, at, bytesPerSecond) + pause.ms;
            off = pause.at;
        }
        play(n - off, at, bytesPerSecond);
    }
    int64_t nowMs() const { return nowMs_; }

protected:
    // The bytes moved by now.
    size_t due()
    {
        while (next_ < pieces_.size() && pieces_[next_].atMs <= nowMs_)
            due_ += pieces_[next_++].bytes;
        return due_;
    }
    // 1 once more than `past` bytes have moved within timeoutMs, the clock
    // then at their coming; else 0, the clock on by the whole wait.
    int waitBeyond(size_t past, int timeoutMs)
    {
        const int64_t end = nowMs_ + std::max(timeoutMs, 0);
        size_t moved = due();
        for (size_t i = next_; moved <= past && i < pieces_.size() && pieces_[i].atMs <= end; i++) {
            moved += pieces_[i].bytes;
            nowMs_ = std::max(nowMs_, pieces_[i].atMs);
        }
        if (moved > past)
            return 1;
        nowMs_ = end;
        return 0;
    }
    std::chrono::steady_clock::time_point clock() const
    {
        return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(nowMs_);
    }

private:
    struct Piece {
        int64_t atMs;
        size_t bytes;
    };
    std::vector<Piece> pieces_;
    size_t next_ = 0, due_ = 0;
    int64_t nowMs_ = 0;
};

// A peer whose bytes are played: `wire` goes as its plays say.
class PlayedPeer : public ZmByteSource, public PlayedTime
{
public:
    void play(const std::string &wire, int64_t startMs, int64_t bytesPerSecond, size_t chunk = 0,
              int64_t everyMs = 100)
    {
        wire_ += wire;
        PlayedTime::play(wire.size(), startMs, bytesPerSecond, chunk, everyMs);
    }
    void playPausing(const std::string &wire, int64_t bytesPerSecond, const std::vector<Pause> &pauses)
    {
        wire_ += wire;
        PlayedTime::playPausing(wire.size(), bytesPerSecond, pauses);
    }

    int waitReadable(int timeoutMs, int *) override { return waitBeyond(pos_, timeoutMs); }
    long receive(char *buf, size_t len, int *code) override
    {
        const size_t n = std::min(len, due() - pos_);
        if (n == 0) {
            *code = ZM_WSAEWOULDBLOCK; // still connected, nothing there yet
            return -1;
        }
        std::memcpy(buf, wire_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    std::chrono::steady_clock::time_point now() override { return clock(); }

private:
    std::string wire_;
    size_t pos_ = 0;
};

// A read of a played peer: how the peer plays, what the read gives.
struct PlayedRead {
    const char *what;
    std::function<void(PlayedPeer *)> play;
    std::string payload; // "" for a read that is cut off
    int64_t cutFromMs, cutToMs;
};

// The read gave the payload whole, or timed out within the range.
void expectRead(const PlayedRead &c, int rc, const std::string &err, const std::string &got,
                const PlayedPeer &peer)
{
    EXPECT_EQ(rc, c.payload.empty() ? 0 : 1) << err;
    if (c.payload.empty()) {
        EXPECT_EQ(err, "Timeout on reading information.");
        EXPECT_GE(peer.nowMs(), c.cutFromMs);
        EXPECT_LE(peer.nowMs(), c.cutToMs);
    } else {
        EXPECT_EQ(got.size(), c.payload.size());
        EXPECT_TRUE(got == c.payload);
    }
}

// A peer that drains what it is written as its plays say, keeping it.
class DrainingPeer : public ZmByteSink, public PlayedTime
{
public:
    int waitWritable(int timeoutMs, int *) override { return waitBeyond(taken.size(), timeoutMs); }
    long send(const char *data, size_t len, int *code) override
    {
        const size_t n = std::min(len, due() - taken.size());
        if (n == 0) {
            *code = ZM_WSAEWOULDBLOCK; // no room yet
            return -1;
        }
        taken.append(data, n);
        return static_cast<long>(n);
    }
    std::chrono::steady_clock::time_point now() override { return clock(); }
    std::string taken;
};
} // namespace

// At the time-out of 30 s a chained message is read whole at any rate above
// 1 KiB a second, however long it takes and though it pauses for less than
// the time-out, inside a frame too; one that trickles, in whole frames that
// each come in time or in bytes, is cut off once the pace's window (three
// time-outs) holds less than that rate, silence after one time-out. Both
// readers of messages alike.
TEST_F(FrameTest, AMessageIsReadWholeWhileItKeepsTheMinimumRate)
{
    zmSocketSetTimeoutsMs(30000, 30000, 30000);
    const std::string fourMiB = randomBytes(4u << 20, 5), oneMiB = fourMiB.substr(0, 1u << 20),
                      config = fourMiB.substr(0, 64 << 10);
    const std::string frame = encode('B', std::string(4095, 'f')).substr(0, 3 + 4095);
    std::string slowFrames;
    for (int i = 0; i < 40; i++)
        slowFrames += frame;
    // Half of the 101st frame, then 500 bytes more; half of the 11th.
    const size_t halfFrame = 100 * frame.size() + frame.size() / 2, furtherOn = halfFrame + 500,
                 configPause = 10 * frame.size() + frame.size() / 2;
    const PlayedRead cases[] = {
        {"4 MiB at 1.1 KiB/s, an hour", [&](PlayedPeer *p) { p->play(encode('B', fourMiB), 0, 1130); },
         fourMiB, 0, 0},
        {"a server that thinks 29 s, then 1 MiB at 2 KiB/s",
         [&](PlayedPeer *p) { p->play(encode('B', oneMiB), 29000, 2048); }, oneMiB, 0, 0},
        {"1 MiB at 2 KiB/s, a 20 s and a 12 s pause inside one frame",
         [&](PlayedPeer *p) {
             p->playPausing(encode('B', oneMiB), 2048, {{halfFrame, 20000}, {furtherOn, 12000}});
         },
         oneMiB, 0, 0},
        {"64 KiB at 1.1 KiB/s, a 27 s pause inside a frame",
         [&](PlayedPeer *p) {
             p->playPausing(encode('B', config), 1130, {{configPause, 27000}});
         },
         config, 0, 0},
        {"whole frames, each in time, at 800 B/s",
         [&](PlayedPeer *p) { p->play(slowFrames, 0, 0, frame.size(), 5000); }, "", 90000, 90100},
        {"1 MiB at once, then whole frames at 400 B/s",
         [&](PlayedPeer *p) {
             p->play(encode('B', oneMiB).substr(0, (3 + 4095) * 256), 0, 0, (3 + 4095) * 256);
             p->play(slowFrames, 10000, 0, frame.size(), 10000);
         },
         "", 90000, 96000},
        {"1 MiB at once, then a byte a second",
         [&](PlayedPeer *p) {
             const std::string wire = encode('B', fourMiB);
             p->play(wire.substr(0, 1u << 20), 0, 0, 1u << 20);
             p->play(wire.substr(1u << 20), 1000, 1, 1, 1000);
         },
         "", 90000, 96000},
        {"a byte a second", [&](PlayedPeer *p) { p->play(encode('B', oneMiB), 0, 1, 1, 1000); }, "", 90000,
         90100},
        {"a byte every 10 s", [&](PlayedPeer *p) { p->play(encode('B', config), 0, 0, 1, 10000); }, "", 90000,
         90100},
        {"512 B/s", [&](PlayedPeer *p) { p->play(encode('B', config), 0, 512); }, "", 90000, 90100},
        {"silence", [](PlayedPeer *) {}, "", 30000, 30000},
    };
    for (const PlayedRead &c : cases) {
        for (int each = 0; each < 2; each++) {
            SCOPED_TRACE(std::string(c.what) + (each ? ", frame by frame" : ", joined"));
            PlayedPeer peer;
            c.play(&peer);
            char cmd = 0;
            std::string got, err;
            int rc = each ? zmFrameReadEach(
                                peer, &cmd,
                                [&got](const char *data, size_t len, std::string *) {
                                    got.append(data, len);
                                    return 1;
                                },
                                &err)
                          : zmFrameReadMessage(peer, &cmd, &got, &err, 0);
            expectRead(c, rc, err, got, peer);
        }
    }
}

// One frame, read alone, at the time-out of 30 s: a pause shorter than the
// time-out never cuts it, however long the whole frame takes; a peer that
// trickles it is cut off one window (three time-outs) after its first byte,
// one that is silent after one time-out.
TEST_F(FrameTest, AFrameIsReadWholeThroughPausesShorterThanTheTimeOut)
{
    zmSocketSetTimeoutsMs(30000, 30000, 30000);
    const std::string small(4000, 's'), medium(10000, 'm'), large(60000, 'l');
    const PlayedRead cases[] = {
        {"a server that thinks 29 s, then 60 KB at 2 KiB/s",
         [&](PlayedPeer *p) { p->play(zmTestFrame('F', large), 29000, 2048); }, large, 0, 0},
        {"2 KiB/s, a 20 s pause at its half and a 12 s one 500 bytes on",
         [&](PlayedPeer *p) {
             p->playPausing(zmTestFrame('F', small), 2048, {{2000, 20000}, {2500, 12000}});
         },
         small, 0, 0},
        {"1.1 KiB/s, a 27 s pause at its half",
         [&](PlayedPeer *p) {
             p->playPausing(zmTestFrame('F', medium), 1130, {{5000, 27000}});
         },
         medium, 0, 0},
        {"a byte every 10 s", [&](PlayedPeer *p) { p->play(zmTestFrame('F', large), 0, 0, 1, 10000); }, "",
         90000, 90100},
        {"512 B/s", [&](PlayedPeer *p) { p->play(zmTestFrame('F', large), 0, 512); }, "", 90000, 90100},
        {"40 KB at once, then a byte a second",
         [&](PlayedPeer *p) {
             const std::string wire = zmTestFrame('F', large);
             p->play(wire.substr(0, 40000), 0, 0, 40000);
             p->play(wire.substr(40000), 1000, 1, 1, 1000);
         },
         "", 90000, 90100},
        {"silence", [](PlayedPeer *) {}, "", 30000, 30000},
    };
    for (const PlayedRead &c : cases) {
        SCOPED_TRACE(c.what);
        PlayedPeer peer;
        c.play(&peer);
        char cmd = 0;
        std::string got, err;
        const int rc = zmFrameRead(peer, &cmd, &got, &err);
        expectRead(c, rc, err, got, peer);
    }
}

// The writes at the send time-out of 30 s, to a peer that drains slowly: a
// frame or a message goes whole while the peer keeps the minimum rate, though
// it pauses for less than the time-out inside a frame; a peer that trickles
// is cut off one window (three time-outs) after its first byte or after its
// fast start, one that takes nothing after one time-out.
TEST_F(FrameTest, AWriteGoesWholeWhileThePeerDrainsAtTheMinimumRate)
{
    zmSocketSetTimeoutsMs(30000, 30000, 30000);
    const std::string oneMiB = randomBytes(1u << 20, 8), twoMiB = oneMiB + oneMiB,
                      config = oneMiB.substr(0, 64 << 10), small = oneMiB.substr(0, 4000),
                      medium = oneMiB.substr(0, 10000), large = oneMiB.substr(0, 60000);
    // Half of the 101st frame; half of the 11th.
    const size_t halfFrame = 100 * (3 + 4095) + 2049, configPause = 10 * (3 + 4095) + 2049;
    using Drain = std::function<void(DrainingPeer *, size_t wireBytes)>;
    struct Case {
        const char *what;
        bool message; // zmFrameWriteMessage, else zmFrameWriteFrame
        const std::string &payload;
        Drain drain;
        int64_t cutFromMs, cutToMs; // 0 0: written whole
    } cases[] = {
        {"a frame at 2 KiB/s, a 20 s pause at its half and a 12 s one 500 bytes on", false, small,
         [](DrainingPeer *p, size_t n) {
             p->playPausing(n, 2048, {{2000, 20000}, {2500, 12000}});
         },
         0, 0},
        {"a frame at 1.1 KiB/s, a 27 s pause at its half", false, medium,
         [](DrainingPeer *p, size_t n) {
             p->playPausing(n, 1130, {{5000, 27000}});
         },
         0, 0},
        {"1 MiB at 2 KiB/s, a 20 s and a 12 s pause inside one frame", true, oneMiB,
         [&](DrainingPeer *p, size_t n) {
             p->playPausing(n, 2048, {{halfFrame, 20000}, {halfFrame + 500, 12000}});
         },
         0, 0},
        {"64 KiB at 1.1 KiB/s, a 27 s pause inside a frame", true, config,
         [&](DrainingPeer *p, size_t n) {
             p->playPausing(n, 1130, {{configPause, 27000}});
         },
         0, 0},
        {"a frame, a byte every 10 s", false, large,
         [](DrainingPeer *p, size_t n) { p->play(n, 0, 0, 1, 10000); }, 90000, 90100},
        {"a message, a byte every 10 s", true, config,
         [](DrainingPeer *p, size_t n) { p->play(n, 0, 0, 1, 10000); }, 90000, 90100},
        {"a frame at 512 B/s", false, large, [](DrainingPeer *p, size_t n) { p->play(n, 0, 512); }, 90000,
         90100},
        {"a message at 512 B/s", true, config, [](DrainingPeer *p, size_t n) { p->play(n, 0, 512); }, 90000,
         90100},
        {"a frame, 40 KB at once, then a byte a second", false, large,
         [](DrainingPeer *p, size_t n) {
             p->play(40000, 0, 0, 40000);
             p->play(n - 40000, 1000, 1, 1, 1000);
         },
         90000, 90100},
        {"a message, 1 MiB at once, then a byte a second", true, twoMiB,
         [](DrainingPeer *p, size_t n) {
             p->play(1u << 20, 0, 0, 1u << 20);
             p->play(n - (1u << 20), 1000, 1, 1, 1000);
         },
         90000, 96000},
        {"a frame the peer never takes", false, small, [](DrainingPeer *, size_t) {}, 30000, 30000},
        {"a message the peer never takes", true, oneMiB, [](DrainingPeer *, size_t) {}, 30000, 30000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wire = c.message ? encode('W', c.payload) : zmTestFrame('W', c.payload);
        DrainingPeer peer;
        c.drain(&peer, wire.size());
        std::string err;
        const int rc = c.message ? zmFrameWriteMessage(peer, 'W', c.payload.data(), c.payload.size(), &err)
                                 : zmFrameWriteFrame(peer, 'W', c.payload.data(), c.payload.size(), &err);
        EXPECT_EQ(rc, c.cutToMs ? 0 : 1) << err;
        if (c.cutToMs) {
            EXPECT_EQ(err, "Timeout on sending information.");
            EXPECT_GE(peer.nowMs(), c.cutFromMs);
            EXPECT_LE(peer.nowMs(), c.cutToMs);
        } else {
            EXPECT_TRUE(peer.taken == wire);
        }
    }
    EXPECT_TRUE(sleeps.empty()) << "a peer that has room is never retried";
}

TEST_F(FrameTest, OversizedMessageIsRefused)
{
    // An endless chain of full frames must not grow without bound.
    struct Endless : ZmByteSource {
        std::string frame = encode('B', std::string(4095, 'z')).substr(0, 3 + 4095);
        size_t pos = 0;
        int waitReadable(int, int *) override { return 1; }
        long receive(char *buf, size_t len, int *) override
        {
            size_t n = std::min(len, frame.size() - pos);
            std::memcpy(buf, frame.data() + pos, n);
            pos = (pos + n) % frame.size();
            return static_cast<long>(n);
        }
    } src;
    char cmd = 0;
    std::string got, err;
    EXPECT_EQ(zmFrameReadMessage(src, &cmd, &got, &err, 0), 0);
    EXPECT_EQ(err, "Message of more than 16777216 bytes refused.");
    EXPECT_LE(got.size(), ZM_MESSAGE_MAX);
}

TEST_F(FrameTest, WriteSendsWholeFramesAndReportsFailures)
{
    Pair p;
    std::string payload = randomBytes(9000, 3);
    std::string err;
    ASSERT_EQ(zmSocketWriteMessage(p.a, 'm', payload.data(), payload.size(), &err), 1) << err;
    char cmd = 0;
    std::string got;
    ASSERT_EQ(zmSocketReadMessage(p.b, &cmd, &got, &err, 0), 1) << err;
    EXPECT_EQ(got, payload);

    // Descriptor 0 is a socket like any other.
    int saved = dup(0);
    ASSERT_EQ(dup2(p.a, 0), 0);
    EXPECT_EQ(zmSocketWriteFrame(0, 'X', nullptr, 0, &err), 1) << err;
    dup2(saved, 0);
    close(saved);
    ASSERT_EQ(zmSocketRead(p.b, &cmd, &got, &err), 1);
    EXPECT_EQ(cmd, 'X');

    struct Case {
        int sock;
        const char *payload;
        size_t len;
        const char *err;
    } cases[] = {
        {p.a, nullptr, 2, "The buffer passed in is invalid."},
        {-1, nullptr, 0, "The fd passed in is invalid."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zmSocketWriteFrame(c.sock, 'L', c.payload, c.len, &err), 0);
        EXPECT_EQ(err, c.err);
    }

    std::string huge(ZM_MESSAGE_MAX + 1, 'h');
    EXPECT_EQ(zmSocketWriteMessage(p.a, 'm', huge.data(), huge.size(), &err), 0);
    EXPECT_EQ(err, "Message of more than 16777216 bytes refused.");

    // A peer that does not read meets the send time-out; one that is gone
    // gives the error code and the agent's text.
    zmSocketSetTimeoutsMs(50, 50, 50);
    std::string big(4 << 20, 'q');
    EXPECT_EQ(zmSocketWriteMessage(p.a, 'm', big.data(), big.size(), &err), 0);
    EXPECT_EQ(err, "Timeout on sending information.");
    close(p.b);
    p.b = -1;
    EXPECT_EQ(zmSocketWriteFrame(p.a, 'X', nullptr, 0, &err), 0);
    EXPECT_EQ(err, "Error sending data. errno=10054, errstr=Connection reset by peer.");
}

TEST_F(FrameTest, ConnectRetriesAndCloseArePacedByTheClock)
{
    ZmSocket l = zmNetListen("127.0.0.1", 0, 4);
    int port = zmNetLocalPort(l);
    std::string err;
    ZmSocket s = zmSocketConnectTo("127.0.0.1", port, 0, &err);
    ASSERT_GE(s, 0) << err;
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(zmSocketClose(&s), 1);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(sleeps, std::vector<int64_t>{1000});
    zmNetClose(l);

    sleeps.clear();
    EXPECT_EQ(zmSocketConnectTo("127.0.0.1", port, 3, &err), -1);
    EXPECT_EQ(err, "Error in connecting to 127.0.0.1:" + std::to_string(port) + " (10061)");
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000, 1000}));

    ZmSocket one = -1;
    EXPECT_EQ(zmSocketConnectAttempt("127.0.0.1", port, ".", &one, &err), 0);
    EXPECT_EQ(err, "Error in connecting to 127.0.0.1:" + std::to_string(port) + " (10061).");
    EXPECT_GE(one, 0); // left for the caller's close and its pause
    zmSocketClose(&one);
}

TEST_F(FrameTest, EveryFrameGoesHeaderAndPayloadInOneSend)
{
    char header[ZM_FRAME_HEADER];
    zmFrameHeaderPut('Q', 0x12ab, header);
    EXPECT_EQ(std::string(header, 3), "Q\x12\xab");
    EXPECT_EQ(zmFrameHeaderLength(header), 0x12abu);

    ZmTestRecordPair pair;
    std::string err;
    for (size_t n : {size_t{0}, size_t{300}, size_t{4095}, size_t{ZM_FRAME_MAX_PAYLOAD}}) {
        const std::string payload = randomBytes(n, 5);
        const std::string kept = payload;
        ASSERT_EQ(zmSocketWriteFrame(pair.near, 'L', payload.data(), n, &err), 1) << err;
        EXPECT_EQ(payload, kept);
        EXPECT_EQ(pair.sends(), std::vector<std::string>{zmTestFrame('L', payload)}) << n;
    }
    std::string tooBig(ZM_FRAME_MAX_PAYLOAD + 1, 'x');
    EXPECT_EQ(zmSocketWriteFrame(pair.near, 'L', tooBig.data(), tooBig.size(), &err), 0);
    EXPECT_EQ(err, "The buffer passed in is invalid.");
    EXPECT_EQ(zmSocketWriteFrame(-1, 'X', "", 0, &err), 0);
    EXPECT_EQ(err, "The fd passed in is invalid.");
    EXPECT_TRUE(pair.sends().empty());

    // A message: one send per frame, the golden chain.
    const std::string message = randomBytes(2 * ZM_FRAME_CHUNK, 6);
    ASSERT_EQ(zmSocketWriteMessage(pair.near, 'm', message.data(), message.size(), &err), 1) << err;
    std::vector<std::string> want;
    for (const ZmTestFrameSeen &f : zmTestFrames(zmTestMessage('m', message)))
        want.push_back(zmTestFrame(f.cmd, f.plain));
    EXPECT_EQ(pair.sends(), want);
}

TEST_F(FrameTest, SentHookHearsOfEveryFrameWritten)
{
    static std::vector<std::pair<char, int>> seen;
    seen.clear();
    zmFrameSetSentHook([](char command, int len) { seen.emplace_back(command, len); });
    Pair p;
    std::string payload(4095 + 7, 'b'), err;
    ASSERT_EQ(zmSocketWriteMessage(p.a, 'm', payload.data(), payload.size(), &err), 1) << err;
    ASSERT_EQ(zmSocketWriteFrame(p.a, 'L', "abc", 3, &err), 1) << err;
    zmFrameSetSentHook(nullptr);
    ASSERT_EQ(zmSocketWriteMessage(p.a, 'X', nullptr, 0, &err), 1) << err;
    EXPECT_EQ(seen, (std::vector<std::pair<char, int>>{{'m', 4098}, {'m', 10}, {'L', 6}}));
}

TEST(FrameTexts, WinsockAndRecvTexts)
{
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {10004, "Interrupted function call(or socket was closed)."},
        {10035, "Resource temporarily unavailable."},
        {10054, "Connection reset by peer."},
        {11003, "A valid name exists, but no data record of the requested type exists."},
        {11004, "A valid name exists, but no data record of the requested type exists."},
        {10061, "Do not know what this error code is, please report error code 10061 to support."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmWsaErrorText(c.code), c.text);
    std::string err;
    zmRecvErrorText(10035, &err);
    EXPECT_EQ(err, "WSAEWOULDBLOCK detected on recv.");
    zmRecvErrorText(10036, &err);
    EXPECT_EQ(err, "WSAEINPROGRESS detected on recv.");
    zmRecvErrorText(10054, &err);
    EXPECT_EQ(err, "Error detected on recv; errno=10054; errstr:Connection reset by peer.");
}

TEST_F(FrameTest, FramesOfOneBufferGoAsTheirMessageAndBrokenOnesAreRefused)
{
    // A whole frame, a short last one: the bytes zmFrameEncode gives that message.
    std::string payload = randomBytes(4095 + 10, 5);
    std::string frames = std::string("m\x0f\xff", 3) + payload.substr(0, 4095) + std::string("m\0\x0a", 3) +
                         payload.substr(4095);
    std::vector<char> want;
    zmFrameEncode('m', payload.data(), payload.size(), &want);
    Pair p;
    std::string err;
    ASSERT_EQ(zmSocketWriteFrames(p.a, frames.data(), frames.size(), &err), 1) << err;
    std::string got(want.size(), '\0');
    ASSERT_EQ(recv(p.b, got.data(), got.size(), MSG_WAITALL), (ssize_t)got.size());
    EXPECT_EQ(got, std::string(want.begin(), want.end()));

    // A buffer whose last frame is cut short would lose the peer's stream.
    struct Case {
        std::string frames;
        const char *err;
    } cases[] = {
        {std::string("m\0\5ab", 5), "The frames end with 5 bytes that are not a whole frame."},
        {std::string("m\0\0m\0", 5), "The frames end with 2 bytes that are not a whole frame."},
    };
    for (Case &c : cases) {
        EXPECT_EQ(zmSocketWriteFrames(p.a, c.frames.data(), c.frames.size(), &err), 0);
        EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(zmNetWaitReadable(p.b, 0), 0) << "nothing of a refused buffer was sent";
}
