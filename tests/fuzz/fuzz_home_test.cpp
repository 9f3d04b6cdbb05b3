#include "tests/fuzz/fuzz_home.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace
{
std::vector<uint8_t> pattern(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
    return v;
}

// The send buffer a socket of zmFuzzServe gets: the most the system lets.
// A send may overrun it by one buffer of at most 64 KB.
size_t largestSendBuffer()
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int size = 64 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    socklen_t len = sizeof size;
    getsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, &len);
    close(fds[0]);
    close(fds[1]);
    return static_cast<size_t>(size);
}
} // namespace

// The server reads the input to its end, then replies: every byte gets
// across both ways, also when either side is more than the sockets hold.
TEST(FuzzServe, EveryByteGetsAcrossBothWays)
{
    const size_t beyond = largestSendBuffer() + (128 << 10);
    const struct {
        size_t input, reply;
    } cases[] = {{0, 0}, {100, 5}, {100, beyond}, {beyond, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " in, " << c.reply << " out");
        const std::vector<uint8_t> input = pattern(c.input, 1), reply = pattern(c.reply, 2);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::vector<uint8_t> seen;
        std::vector<uint8_t> out = zmFuzzServe(fds[0], fds[1], input.data(), input.size(), [&] {
            uint8_t buf[65536];
            ssize_t n;
            while ((n = recv(fds[1], buf, sizeof buf, 0)) > 0)
                seen.insert(seen.end(), buf, buf + n);
            for (size_t at = 0;
                 at < reply.size() && (n = send(fds[1], reply.data() + at, reply.size() - at, 0)) > 0;)
                at += static_cast<size_t>(n);
            close(fds[1]);
        });
        close(fds[0]);
        EXPECT_TRUE(seen == input);
        EXPECT_TRUE(out == reply);
    }
}
