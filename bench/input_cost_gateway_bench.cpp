// Input cost rows of the gateway's readers of what the server, its agents and
// the tunnel bring (configuration texts, the agent list, tunnel bodies), of
// its settings file, and of the platform's reader of an HTTP answer.
#include <string>

#include "bench/input_cost.h"
#include "gateway/httptunnel/agentcfg.h"
#include "gateway/httptunnel/config.h"
#include "gateway/httptunnel/tokenizer.h"
#include "gateway/httptunnel/transaction.h"
#include "platform/linux/httpresponse.h"

namespace
{

// An agent's configuration as the server sends it: one row a line.
void GwCfgTextRows(benchmark::State &state)
{
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "cc:1\t10.0." + std::to_string(i % 250) + ".1\t60\t2\t1000\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(cfgTextToRows(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One configuration line of many fields: of it only the first 1023
// characters make a row, the rest is passed over once.
void GwCfgLongLine(benchmark::State &state)
{
    std::string text = "K:";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "a\t";
    for (auto _ : state)
        benchmark::DoNotOptimize(cfgTextToRows(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The tokenizer alone over a text of many tokens.
void GwTokenizer(benchmark::State &state)
{
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "field" + std::to_string(i % 1000) + "\t";
    for (auto _ : state) {
        Tokenizer t(text, "\t", false);
        size_t n = 0;
        while (t.hasMoreTokens())
            n += t.nextToken().size();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The reply to '#': the server's time and a triple for each agent.
void GwAgentList(benchmark::State &state)
{
    const std::string nul(1, '\0');
    std::string buffer = "20260101120000" + nul;
    for (int64_t i = 0; i < state.range(0); ++i)
        buffer +=
            "CID-" + std::to_string(i) + nul + "-12345678" + nul + "10.0.0." + std::to_string(i % 250) + nul;
    for (auto _ : state)
        benchmark::DoNotOptimize(parseAgentList(buffer));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

class TextBody : public TunnelBody
{
public:
    explicit TextBody(const std::string &text) : text_(text) {}
    long available() override { return static_cast<long>(text_.size() - pos_); }
    bool readByte(char *c) override
    {
        *c = text_[pos_++];
        return true;
    }

private:
    const std::string &text_;
    size_t pos_ = 0;
};

// A tunnel response of many reply packets, read packet by packet.
void GwTunnelBody(benchmark::State &state)
{
    std::string body;
    for (int64_t i = 0; i < state.range(0); ++i)
        body += "B&0&12&cXFxcXFxcXFxcXFx&";
    for (auto _ : state) {
        TextBody reader(body);
        Packet p;
        int64_t n = 0;
        while (readTunnelPacket(reader, p) == 1)
            n++;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// gateway.ini with many lines, most of them no key of the gateway's.
void GwIniRead(benchmark::State &state)
{
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += i % 4 ? "# note " + std::to_string(i) + "\r\n" : "listenport=" + std::to_string(i) + "\r\n";
    for (auto _ : state) {
        GatewayConfig config;
        config.parse(text);
        benchmark::DoNotOptimize(config.listenPort);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// An HTTP answer's head of many header lines (within the head's cap), a
// byte at a time, as a trickling server hands it over.
void HttpResponseHead(benchmark::State &state)
{
    std::string bytes = "HTTP/1.1 200 OK\r\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        bytes += "X-Note-" + std::to_string(i) + ": value\r\n";
    bytes += "Content-Length: 0\r\n\r\n";
    for (auto _ : state) {
        ZmHttpResponse r;
        std::string body;
        for (size_t at = 0; at < bytes.size(); at++)
            r.feed(bytes.data() + at, 1, &body);
        benchmark::DoNotOptimize(r.state());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A chunked body of many small chunks.
void HttpResponseChunked(benchmark::State &state)
{
    std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        bytes += "10\r\n0123456789abcdef\r\n";
    bytes += "0\r\n\r\n";
    for (auto _ : state) {
        ZmHttpResponse r;
        std::string body;
        benchmark::DoNotOptimize(r.feed(bytes.data(), bytes.size(), &body));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

ZM_INPUT_COST(GwCfgTextRows, 16384);
ZM_INPUT_COST(GwCfgLongLine, 131072);
ZM_INPUT_COST(GwTokenizer, 65536);
ZM_INPUT_COST(GwAgentList, 65536);
ZM_INPUT_COST(GwTunnelBody, 16384);
ZM_INPUT_COST(GwIniRead, 262144);
ZM_INPUT_COST(HttpResponseHead, 2500);
ZM_INPUT_COST(HttpResponseChunked, 65536);
