#include "fernclient/options.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace
{
struct Case {
    std::vector<const char *> args;
    ProxySettings want;
};

ProxySettings make(int mode, const char *ra, int rp, const char *la, int lp, const char *sid)
{
    ProxySettings s;
    s.mode = mode;
    s.reflectorAddress = ra;
    s.reflectorPort = rp;
    s.localAddress = la;
    s.localPort = lp;
    s.sessionId = sid;
    return s;
}

auto fields(const ProxySettings &s)
{
    return std::tie(s.mode, s.reflectorAddress, s.reflectorPort, s.localAddress, s.localPort, s.sessionId);
}
} // namespace

TEST(ProxyOptions, ArgumentVectorsGiveTheirSettings)
{
    const std::vector<Case> cases = {
        {{"-sid", "42"}, make(ZM_PROXY_SERVER, "127.0.0.1", 80, "127.0.0.1", 5900, "42")},
        {{"-ConnectViewer", "-La", "127.0.0.2", "-lp", "5901", "-sid", "c"},
         make(ZM_PROXY_CLIENT, "127.0.0.1", 80, "127.0.0.2", 5901, "c")},
        {{"-rp", "65535", "-lp", "1", "-sid", "p"},
         make(ZM_PROXY_SERVER, "127.0.0.1", 65535, "127.0.0.1", 1, "p")},
        {{"-rp", "65536", "-lp", "0", "-sid", "p"},
         make(ZM_PROXY_SERVER, "127.0.0.1", 80, "127.0.0.1", 5900, "p")},
        {{"-rp", "8080", "-rp", "abc", "-sid", "p"},
         make(ZM_PROXY_SERVER, "127.0.0.1", 80, "127.0.0.1", 5900, "p")},
        {{"-ra", "0.0.0.0", "-ra", "255.255.255.254", "-sid", "a b"},
         make(ZM_PROXY_SERVER, "255.255.255.254", 80, "127.0.0.1", 5900, "a b")},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv{"fernclient"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProxySettings got;
        std::string output;
        EXPECT_EQ(parseArguments(static_cast<int>(argv.size()), argv.data(), &got, &output), -1) << c.args[0];
        EXPECT_EQ(fields(got), fields(c.want)) << c.args[0];
        EXPECT_EQ(output, "");
    }
}

TEST(ProxyOptions, AddressesThatAreNotDottedIpv4AreBadParameters)
{
    for (const char *address : {"", "1", "1.2.3", "1.2.3.4.", "1..2.3", "1.2.3.256", "0x7f.0.0.1", "1.2.3.4 ",
                                "localhost", "1234.1.1.1"}) {
        const char *argv[] = {"fernclient", "-sid", "x", "-ra", address};
        ProxySettings got;
        std::string output;
        EXPECT_EQ(parseArguments(5, argv, &got, &output), 0) << address;
        EXPECT_EQ(output.rfind("\nBad paremeter:-ra\n\nUsage: fernclient", 0), 0u) << address;
    }
}
