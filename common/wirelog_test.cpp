#include "common/wirelog.h"

#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/home.h"
#include "common/log.h"
#include "common/wire/frame.h"
#include "tests/support/testenv.h"

namespace
{
TEST(WireLog, BytesLogHasCommandAndLengthOfEveryFrame)
{
    ZmTempDir home;
    zmHomeSet(home.path().c_str());
    zmLogSetAdvanced(1);
    static zmDebugRec *bytes = nullptr;
    zmDebugRecAllocate("bytes.dbg", &bytes);
    zmDebugOpen(&bytes, 1);
    zmFrameSetBytesLog(&bytes);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string payload(4095 + 7, 'b'), err;
    ASSERT_EQ(zmSocketWriteMessage(sv[0], 'm', payload.data(), payload.size(), &err), 1) << err;
    zmFrameSetBytesLog(nullptr);
    ASSERT_EQ(zmSocketWriteMessage(sv[0], 'X', nullptr, 0, &err), 1) << err;
    close(sv[0]);
    close(sv[1]);
    zmDebugClose(&bytes, 1);
    zmLogSetAdvanced(0);
    zmHomeSet("");
    std::string log = zmTestReadFile(home.sub("log/bytes.dbg"));
    // Each entry: the 20-character time prefix, then "%c %d".
    ASSERT_EQ(log.size(), 2 * 20 + std::string("m 4098\nm 10\n").size()) << log;
    EXPECT_EQ(log.substr(20, 7), "m 4098\n");
    EXPECT_EQ(log.substr(47), "m 10\n");
}
} // namespace
