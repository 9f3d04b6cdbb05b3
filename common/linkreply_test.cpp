// The redirect reply's target as the agent and the agent updater read it.
#include "common/linkreply.h"

#include <gtest/gtest.h>

namespace
{

TEST(LinkReply, RedirectAddressMustBeDottedWithAPort)
{
    struct Case {
        const char *payload;
        const char *addr;
        int port;
    } cases[] = {
        {"10.1.2.3:29080", "10.1.2.3", 29080},
        {"10.1.2.3:29080\nsomething else", "10.1.2.3", 29080},
        {"255.255.255.255:1", "255.255.255.255", 1},
        {"10.1.2.3:65535\r", "10.1.2.3", 65535},
        {"", nullptr, 0},
        {"10.1.2.3", nullptr, 0},
        {"10.1.2.3:", nullptr, 0},
        {"10.1.2.3:0", nullptr, 0},
        {"10.1.2.3:65536", nullptr, 0},
        {"10.1.2.3:80x", nullptr, 0},
        {"10.1.2.3:-80", nullptr, 0},
        {"server.example:80", nullptr, 0},
        {"0x0a.1.2.3:80", nullptr, 0},
        {"10.1.2:80", nullptr, 0},
        {"10.1.2.3.4:80", nullptr, 0},
        {"256.1.2.3:80", nullptr, 0},
        {":80", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        std::string addr, err;
        int port = 0;
        int ok = zmParseRedirect(c.payload, &addr, &port, &err);
        EXPECT_EQ(ok, c.addr != nullptr) << err;
        if (c.addr) {
            EXPECT_EQ(addr, c.addr);
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_FALSE(err.empty());
        }
    }
    std::string addr, err;
    int port;
    zmParseRedirect("", &addr, &port, &err);
    EXPECT_EQ(err, "Redirect requested but return buffer was empty.\n");
}

} // namespace
