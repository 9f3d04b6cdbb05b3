// The redirect reply's target as the agent and the agent updater read it.
#include "common/linkreply.h"

#include <gtest/gtest.h>

#include "common/strings.h"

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

// The two readings of a dotted quad side by side: the agent's server check
// (parts up to 254 of any length, one dot may end it) and the address a
// redirect names (parts 0..255 of 1 to 3 digits, nothing more).
TEST(LinkReply, DottedQuadsByEitherReading)
{
    struct Case {
        const char *text;
        int loose, strict;
    } cases[] = {
        {"10.1.1.254", 1, 1}, {"10.1.1.255", 0, 1}, {"0.0.0.0", 1, 1},   {"001.2.3.4", 1, 1},
        {"0001.2.3.4", 1, 0}, {"1.2.3.4.", 1, 0},   {"1.2.3.4..", 0, 0}, {".1.2.3.4", 0, 0},
        {"1.2.3.256", 0, 0},  {"1.2.3", 0, 0},      {"1.2.3.4.5", 0, 0}, {"1..2.3", 0, 0},
        {"1.2.3.a", 0, 0},    {"1.2.3.+4", 0, 0},   {"1.2.3.-4", 0, 0},  {" 1.2.3.4", 0, 0},
        {"1.2.3.4 ", 0, 0},   {"", 0, 0},           {"1\\.2.3.4", 0, 0}, {"1.2.3.99999999999", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char err[ZM_ERR_LEN] = "";
        EXPECT_EQ(zmIsDottedQuad(c.text, err), c.loose);
        std::string addr, text;
        int port = 0;
        EXPECT_EQ(zmParseRedirect(std::string(c.text) + ":80", &addr, &port, &text), c.strict);
    }
}

// A busy reply's milliseconds as whole seconds, plus the agent's added one
// (the updater adds none), at least 1 and at most an hour.
TEST(LinkReply, BusyWaitsOfTheTable)
{
    struct Case {
        const char *payload;
        int agent, updater;
    } cases[] = {
        {"4500", 5, 4},
        {"0", 1, 1},
        {"999", 1, 1},
        {"1000", 2, 1},
        {"", 1, 1},
        {"abc", 1, 1},
        {"-5000", 1, 1},
        {" 2000", 3, 2},
        {"+2000", 3, 2},
        {"12x", 1, 1},
        {"3599000", 3600, 3599},
        {"3600000", 3600, 3600},
        {"999999999", 3600, 3600},
        {"99999999999", 3600, 3600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(zmBusyWaitSeconds(c.payload, 1), c.agent);
        EXPECT_EQ(zmBusyWaitSeconds(c.payload, 0), c.updater);
    }
}

} // namespace
