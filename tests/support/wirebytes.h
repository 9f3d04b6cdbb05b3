// Golden tests of the bytes on the wire: NetServer frames as the system has
// always written them, encoded and decoded here on their own (the layout and
// the built-in wire key written out again, not taken from the wire library),
// so that a change of the library or of a caller shows in the tests of every
// message kind; and a socket pair of records, on which every send of the
// side under test arrives as one record, so a test sees how many sends a
// message took.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The payload XORed with the built-in wire key from its first byte: its own
// inverse.
inline std::string zmTestScramble(std::string payload)
{
    static const char key[] = "K7s!Qm2#Tz9&Lp";
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<char>(payload[i] ^ key[i % 14]);
    return payload;
}

// One frame as it travels: command, big-endian length, scrambled payload.
inline std::string zmTestFrame(char cmd, const std::string &plain)
{
    std::string out{cmd, static_cast<char>((plain.size() >> 8) & 0xff),
                    static_cast<char>(plain.size() & 0xff)};
    return out + zmTestScramble(plain);
}

// A message as chained frames: 4095 bytes each and a shorter last one, an
// empty one after an exact multiple (and for an empty message).
inline std::string zmTestMessage(char cmd, const std::string &plain)
{
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t n = std::min<size_t>(plain.size() - at, 4095);
        out += zmTestFrame(cmd, plain.substr(at, n));
        at += n;
        if (n < 4095)
            return out;
    }
}

struct ZmTestFrameSeen {
    char cmd = 0;
    std::string plain;
    bool operator==(const ZmTestFrameSeen &o) const { return cmd == o.cmd && plain == o.plain; }
};

// The frames of a stream, unscrambled; bytes that do not make a whole frame
// are left in *rest.
inline std::vector<ZmTestFrameSeen> zmTestFrames(const std::string &wire, std::string *rest = nullptr)
{
    std::vector<ZmTestFrameSeen> out;
    size_t at = 0;
    while (wire.size() - at >= 3) {
        size_t n = (static_cast<uint8_t>(wire[at + 1]) << 8) | static_cast<uint8_t>(wire[at + 2]);
        if (wire.size() - at - 3 < n)
            break;
        out.push_back({wire[at], zmTestScramble(wire.substr(at + 3, n))});
        at += 3 + n;
    }
    if (rest)
        *rest = wire.substr(at);
    return out;
}

inline std::string zmTestHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A connected pair of record sockets: `near` for the code under test,
// `far` for the test. Each send on near is one record on far.
class ZmTestRecordPair
{
public:
    ZmTestRecordPair()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) == 0) {
            near = sv[0];
            far = sv[1];
        }
    }
    ~ZmTestRecordPair()
    {
        for (int fd : {near, far})
            if (fd >= 0)
                ::close(fd);
    }
    ZmTestRecordPair(const ZmTestRecordPair &) = delete;
    ZmTestRecordPair &operator=(const ZmTestRecordPair &) = delete;

    // Every record that has arrived on far, one string a send.
    std::vector<std::string> sends() const
    {
        std::vector<std::string> out;
        std::string buf(70000, '\0');
        for (;;) {
            ssize_t n = ::recv(far, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return out;
            out.push_back(buf.substr(0, static_cast<size_t>(n)));
        }
    }
    // What arrived, joined: the stream a TCP peer would have read.
    std::string bytes() const
    {
        std::string all;
        for (const std::string &s : sends())
            all += s;
        return all;
    }
    // A frame for near to read. A reader there asks for the header's 3
    // bytes, then for the payload: each goes as a record of its own, which
    // a record socket hands over only to a receive of its size.
    void reply(char cmd, const std::string &plain) const
    {
        std::string frame = zmTestFrame(cmd, plain);
        put(frame.substr(0, 3));
        if (!plain.empty())
            put(frame.substr(3));
    }
    void put(const std::string &record) const
    {
        ASSERT_EQ(::send(far, record.data(), record.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(record.size()));
    }

    int near = -1, far = -1;
};
