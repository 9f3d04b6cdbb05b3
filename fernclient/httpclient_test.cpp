#include "fernclient/httpclient.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "common/logger.h"
#include "fernclient/localsocket.h"
#include "tests/support/nothreads.h"
#include "tests/support/testenv.h"

namespace
{
// A link whose read thread cannot be made fails as a failed connect does:
// the session header went out, the attempt is torn down, nothing aborts.
TEST(ReflectorLink, WithoutAReadThreadTheLinkFailsAndIsTornDown)
{
    ZmTempDir dir;
    openProcessLog(dir.sub("serverproxy.dbg"), false, 0);
    ProxySettings settings;
    settings.sessionId = "42";
    LocalSocket local(settings);
    ASSERT_TRUE(local.ready());
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        ZmNoNewThreads full;
        EXPECT_EQ(local.startLinkOn(fds[1]), -1);
    }
    EXPECT_FALSE(local.link()->reading());
    local.dropAttempt();
    std::string got(64, '\0');
    got.resize(static_cast<size_t>(recv(fds[0], got.data(), got.size(), MSG_WAITALL)));
    EXPECT_EQ(got, "POST /SP HTTP/1.1\nX-ZMSessionID:42\n\n");
    zmNetClose(fds[0]);
    closeLog();
    const std::string log = zmTestReadFile(dir.sub("serverproxy.dbg"));
    EXPECT_NE(log.find("error 11 creating read thread to serve connection"), std::string::npos) << log;
    EXPECT_EQ(log.find("Read Thread created"), std::string::npos) << log;
}
} // namespace
