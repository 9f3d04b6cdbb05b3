// gateway.ini is written by the gateway manager, the installer and people:
// any bytes in it are read without harm, the values stay within their
// limits, and lines ended by CR LF read as the same lines ended by LF.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "common/logger.h"
#include "gateway/httptunnel/config.h"

namespace
{
auto settings(const GatewayConfig &c)
{
    return std::make_tuple(c.serverHost, c.serverPath, c.serverScheme, c.serverPort, c.useProxy,
                           c.proxyServer, c.proxyLogin, c.proxyPassword, c.listenPort, c.uploadFile, c.debug,
                           c.updateServer, c.updatePort, c.updateInterval, c.updaterServiceName,
                           c.updaterFileName, c.gatewayId, c.varId, c.customerId, c.maxStoredPackets,
                           gatewayLogSize(), gatewaySocketTimeout(), debugSwitch());
}

auto readFresh(const std::string &text)
{
    setDebugSwitch(true);
    GatewayConfig().parse("logsize=10000000\nsocktimeout=90000\n");
    GatewayConfig c;
    c.parse(text);
    return settings(c);
}

// The lines of the text, none ending in a CR, joined by the line end given.
std::string joined(const std::string &text, const char *lineEnd)
{
    std::string out, line;
    auto flush = [&] {
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += line;
        out += lineEnd;
        line.clear();
    };
    for (char c : text) {
        if (c == '\n')
            flush();
        else
            line += c;
    }
    flush();
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    auto first = readFresh(text);
    const std::string &host = std::get<0>(first), &path = std::get<1>(first);
    if (host.size() > ZM_GW_URL_PART_MAX || path.size() > ZM_GW_URL_PART_MAX)
        std::abort();
    if (std::get<16>(first).size() > ZM_GW_ID_MAX || std::get<17>(first).size() > ZM_GW_ID_MAX ||
        std::get<18>(first).size() > ZM_GW_ID_MAX)
        std::abort();
    if (std::get<20>(first) <= 0) // a log cap of 0 or less would rotate on every write
        std::abort();
    if (readFresh(joined(text, "\r\n")) != readFresh(joined(text, "\n")))
        std::abort();
    return 0;
}
