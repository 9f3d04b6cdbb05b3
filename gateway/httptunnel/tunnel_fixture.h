// Shared set-up of the tunnel tests: one tunnel servlet for the test program
// (its scripted manners keyed by channel), a private platform root with the
// CA bundle setting on the servlet's test CA, the gateway log in a temporary
// folder, and the test names of the resolver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/cabundle.h"
#include "common/logger.h"
#include "common/wire/wirekey.h"
#include "gateway/httptunnel/config.h"
#include "tests/support/servletpeer.h"
#include "tests/support/testenv.h"
#include "zm/platform/net.h"
#include "zm/platform/registry.h"
#include "zm/platform/winhttp.h"

// A payload of n bytes that are not all alike.
inline std::vector<char> zmTestBytes(size_t n)
{
    std::vector<char> out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<char>((i * 7 + 3) % 256);
    return out;
}

// How often part occurs in text.
inline size_t zmTestCount(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// True once ready() holds, polled every 5 ms for up to ms.
inline bool zmTestEventually(const std::function<bool()> &ready, int ms = 5000)
{
    for (int i = 0; i < ms / 5; i++) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ready();
}

class TunnelTest : public ::testing::Test
{
protected:
    static ZmServletPeer &servlet()
    {
        static ZmServletPeer *peer = [] {
            auto *p = new ZmServletPeer;
            p->start({"--answer", "h=O:",
                      "--answer", "Q=B:" + std::string(4098, 'q'),
                      "--script", "ch:err error boom x*",
                      "--script", "ch:doc doctype x*",
                      "--script", "ch:nomsb body O x*",
                      "--script", "ch:nolsb body O&0 x*",
                      "--script", "ch:badb64 body O&0&3&@@@@ x*",
                      "--script", "ch:big payload 4096 x*",
                      "--script", "ch:field field 6000 x*",
                      "--script", "ch:s500 status 500 x*",
                      "--script", "ch:nosess nosession x*",
                      "--script", "ch:amp session a&b x*",
                      "--script", "ch:stall stall 5 x*",
                      "--script", "ch:reset reset x*"});
            return p;
        }();
        return *peer;
    }

    void SetUp() override
    {
        ASSERT_EQ(
            zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "CaBundle", zmRegValueSz(ZmServletPeer::caFile())),
            ZM_ERROR_SUCCESS);
        zmCaBundleReload();
        openProcessLog(dir_.sub("gateway.dbg"), false, 0);
        zmNetSetResolver([](const std::string &host, std::string *dotted) {
            if (host != "localhost")
                return static_cast<int>(ZM_WSAHOST_NOT_FOUND);
            *dotted = "127.0.0.1";
            return 0;
        });
    }
    void TearDown() override
    {
        closeLog();
        zmNetSetResolver(nullptr);
        zmWinHttpSetDefaultTimeouts(0, 60000, 30000, 30000);
        zmCaBundleReload();
        zmWinHttpSetCaFile("");
    }

    std::string log() const { return zmTestReadFile(dir_.sub("gateway.dbg")); }
    size_t logCount(const std::string &text) const { return zmTestCount(log(), text); }

    static GatewayConfig configFor(const std::string &url)
    {
        GatewayConfig c;
        c.setServerUrl(url);
        return c;
    }
    // A '^' reply whose third field is the URL.
    static Packet redirectTo(const std::string &url)
    {
        Packet p;
        p.command = '^';
        std::string text = std::string("host\0port\0", 10) + url + std::string(1, '\0');
        p.payload.assign(text.begin(), text.end());
        zmWireScramble(p.payload.data(), p.payload.size());
        return p;
    }

    ZmTestPlatformRoot root_;
    ZmTempDir dir_;
};
