#include "gateway/httptunnel/transaction.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64codec.h"
#include "gateway/httptunnel/tunnel_fixture.h"
#include "tests/support/testenv.h"
#include "zm/platform/platform.h"
#include "zm/platform/sockopt.h"
#include "zm/platform/winerror.h"

namespace
{
// --- requests and responses through the servlet --------------------------------

class HttpTransactionTest : public TunnelTest
{
protected:
    // One packet posted on a channel through a new transaction; the reply packets
    // (result of each receive) until one answers 0 or -1.
    struct Exchange {
        bool sent = false;
        std::vector<int> results;
        std::vector<Packet> replies;
        std::string channel;
    };
    Exchange post(HttpClient &client, char command, const std::vector<char> &payload,
                  const std::string &channel, int maxReceives = 4)
    {
        Exchange x;
        x.channel = channel;
        HttpMessageTransaction t(&client);
        Packet p;
        p.command = command;
        p.payload = payload;
        x.sent = t.send(p, channel);
        for (int i = 0; x.sent && i < maxReceives; i++) {
            Packet reply;
            int rc = t.receive(reply, x.channel);
            x.results.push_back(rc);
            if (rc <= 0)
                break;
            x.replies.push_back(reply);
        }
        return x;
    }
    ZmServletPeer::Request lastRequest() const
    {
        auto all = servlet().requests();
        return all.empty() ? ZmServletPeer::Request{} : all.back();
    }
};

TEST_F(HttpTransactionTest, RequestBodiesAreWrittenByteForByte)
{
    HttpClient client(configFor(servlet().url()));
    ASSERT_TRUE(client.connected());

    post(client, 'h', {}, "abc123");
    EXPECT_EQ(lastRequest()["body"], "abc123&h&0&0&");

    auto bytes = zmTestBytes(300);
    post(client, 'm', bytes, "sessid");
    auto r = lastRequest();
    EXPECT_EQ(r["body"], "sessid&m&1&44&" + Base64().encode(bytes.data(), bytes.size(), true));
    EXPECT_EQ(r["len"], "300");

    bytes = zmTestBytes(4095);
    post(client, 'B', bytes, "sessid");
    r = lastRequest();
    std::string field = r["body"].substr(std::string("sessid&B&15&255&").size());
    EXPECT_EQ(r["body"].rfind("sessid&B&15&255&", 0), 0u);
    EXPECT_EQ(std::count(field.begin(), field.end(), '\n'), 71);
    EXPECT_EQ(field.size(), 5460u + 71);
    EXPECT_EQ(r["len"], "4095");
}

TEST_F(HttpTransactionTest, ResponsesAreReadPacketByPacket)
{
    HttpClient client(configFor(servlet().url()));
    struct Case {
        const char *channel;
        char command;
        std::vector<int> results;
        std::vector<size_t> lengths; // payload of each reply
        const char *logged;          // a line the case leaves in the log, or ""
    } cases[] = {
        {"sessid", 'h', {1, 0}, {0}, "\ttmpString : O\n"},
        {"sessid", 'Q', {1, 1, 0}, {4095, 3}, ""},
        {"err", 'h', {-1}, {}, "\ttmpString : ERROR boom\n"},
        {"doc", 'h', {-1}, {}, ""},
        {"nomsb", 'h', {-1}, {}, "\tbad packet found, expencted msb\n"},
        {"nolsb", 'h', {-1}, {}, "\tbad packet found expected msb\n"},
        {"badb64", 'h', {1, 0}, {3}, ""},
        {"big", 'h', {-1}, {}, "\tbad packet found, payload longer than 4095 bytes\n"},
        {"field", 'h', {-1}, {}, "\tbad packet found, a field is longer than 5602 characters\n"},
        {"s500", 'h', {-1}, {}, "\tServlet answered with HTTP status 500, taken as an error page\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.channel);
        auto x = post(client, k.command, {}, k.channel);
        ASSERT_TRUE(x.sent);
        EXPECT_EQ(x.results, k.results);
        ASSERT_EQ(x.replies.size(), k.lengths.size());
        for (size_t i = 0; i < k.lengths.size(); i++)
            EXPECT_EQ(x.replies[i].payload.size(), k.lengths[i]);
        if (*k.logged) {
            EXPECT_NE(log().find(k.logged), std::string::npos) << log();
        }
    }
    // The bytes come back as the servlet sent them: still scrambled.
    auto x = post(client, 'Q', {}, "sessid");
    ASSERT_EQ(x.replies.size(), 2u);
    EXPECT_EQ(x.replies[0].command, 'B');
    EXPECT_EQ(x.replies[0].lengthHigh, 15);
    EXPECT_EQ(x.replies[0].lengthLow, 255);
    std::vector<char> plain = x.replies[1].payload;
    zmWireUnscramble(plain.data(), plain.size());
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "qqq");
    // An error page is not a failure on the wire: the client stays connected.
    EXPECT_TRUE(client.connected());
}

TEST_F(HttpTransactionTest, SessionHeaderBecomesTheChannelUnlessItWouldBreakTheBody)
{
    HttpClient client(configFor(servlet().url()));
    auto x = post(client, 'h', {}, "sessid");
    EXPECT_EQ(x.channel, lastRequest()["session"]);
    EXPECT_EQ(x.channel.rfind("S", 0), 0u);

    for (const char *kept : {"nosess", "amp"}) {
        SCOPED_TRACE(kept);
        x = post(client, 'h', {}, kept);
        EXPECT_EQ(x.results, (std::vector<int>{1, 0}));
        EXPECT_EQ(x.channel, kept);
    }
    EXPECT_NE(log().find("\tError reading session header in http response continuing anyway\n"),
              std::string::npos);
    EXPECT_NE(log().find("Session header in http response is empty or holds a separator"), std::string::npos);
}

TEST_F(HttpTransactionTest, FailuresOnTheWireDisconnectTheClient)
{
    zmWinHttpSetDefaultTimeouts(0, 5000, 500, 500);
    struct Case {
        const char *what;
        std::string url;
        const char *channel;
        bool sendFails;
        const char *logged;
    } cases[] = {
        {"unknown host", "http://gateway-server.test:81/tunnel", "sessid", true,
         "\tError sending http request with winhttpsendrequest()\n"},
        {"stall", servlet().url(), "stall", false, "\tError starting to receive, disconnecting\n"},
        {"reset", servlet().url(), "reset", false, "\tError starting to receive, disconnecting\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        HttpClient client(configFor(k.url));
        // Making the client sends nothing, so even an unknown host connects.
        ASSERT_TRUE(client.connected());
        auto x = post(client, 'h', {}, k.channel);
        EXPECT_EQ(x.sent, !k.sendFails);
        if (!k.sendFails) {
            EXPECT_EQ(x.results, (std::vector<int>{-1}));
        }
        EXPECT_FALSE(client.connected());
        EXPECT_NE(log().find(k.logged), std::string::npos) << log();
    }
    EXPECT_NE(log().find("\tReason:12007 \n"), std::string::npos);

    // A transaction on a client without a connection has no request at all.
    HttpClient none(configFor("not a url"));
    EXPECT_FALSE(none.connected());
    HttpMessageTransaction t(&none);
    EXPECT_FALSE(t.send(Packet{}, "sessid"));
    EXPECT_NE(log().find("\trequest to http server not successful, disconnecting\n"), std::string::npos);
}

TEST_F(HttpTransactionTest, HttpsIsVerifiedWithTheCaBundleSetting)
{
    struct Case {
        const char *label;
        bool works;
    } cases[] = {{"https", true}, {"https_foreign", false}, {"https_wronghost", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        size_t before = logCount("\tSSL failure\n");
        HttpClient client(configFor(servlet().url(k.label, "localhost")));
        auto x = post(client, 'h', {}, "sessid");
        EXPECT_EQ(x.sent, k.works);
        EXPECT_EQ(logCount("\tSSL failure\n") - before, k.works ? 0u : 1u);
        if (k.works) {
            EXPECT_EQ(x.results, (std::vector<int>{1, 0}));
            EXPECT_EQ(lastRequest()["server"], "https");
        }
    }
}

TEST_F(HttpTransactionTest, ProxyWithBasicAuthenticationAndTheLocalBypass)
{
    if (!ZmTinyProxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    ZmTinyProxy proxy;
    ASSERT_TRUE(proxy.start("gw", "s3cret"));
    struct Case {
        const char *what;
        std::string url;
        const char *password;
        bool works, viaProxy;
    } cases[] = {
        {"http through the proxy", servlet().url(), "s3cret", true, true},
        {"https through the proxy", servlet().url("https", "localhost"), "s3cret", true, false},
        {"a wrong password", servlet().url(), "wrong", false, true},
        {"a dotless host goes direct", servlet().url("http", "localhost"), "wrong", true, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        GatewayConfig c = configFor(k.url);
        c.useProxy = true;
        c.proxyServer = proxy.address();
        c.proxyLogin = "gw";
        c.proxyPassword = k.password;
        HttpClient client(c);
        size_t before = servlet().requests().size();
        auto x = post(client, 'h', {}, "sessid");
        EXPECT_TRUE(x.sent);
        const std::vector<int> want = k.works ? std::vector<int>{1, 0} : std::vector<int>{-1};
        EXPECT_EQ(x.results, want);
        auto seen = servlet().requests();
        ASSERT_EQ(seen.size(), before + (k.works ? 1 : 0));
        if (k.works && k.viaProxy) {
            EXPECT_NE(seen.back()["via"].find("tinyproxy"), std::string::npos);
        } else if (k.works) {
            EXPECT_EQ(seen.back()["via"], "");
        }
    }
    EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos);
    EXPECT_EQ(log().find("s3cret"), std::string::npos);
}

// --- the response parser on a body in memory -----------------------------------

class TextBody : public TunnelBody
{
public:
    explicit TextBody(std::string text) : text_(std::move(text)) {}
    long available() override { return static_cast<long>(text_.size() - pos_); }
    bool readByte(char *c) override
    {
        *c = text_[pos_++];
        return true;
    }

private:
    std::string text_;
    size_t pos_ = 0;
};

// The two length fields are read as atoi reads them (blanks, a sign, the
// leading digits, a long number folded into an int), their low byte kept.
TEST(TunnelReply, LengthFieldsAreReadAsAtoiReadsThem)
{
    struct Case {
        const char *body;
        uint8_t high, low;
    } cases[] = {
        {"B&0&3&cXFx", 0, 3},
        {"B& 1&+300&", 1, 44},
        {"B&-1&12ab&", 255, 12},
        {"B&007&255&", 7, 255},
        {"B&4294967297&99999999999&", 1, 255},
        {"B&x&256&", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        TextBody body(c.body);
        Packet p;
        ASSERT_EQ(readTunnelPacket(body, p), 1);
        EXPECT_EQ(p.command, 'B');
        EXPECT_EQ(p.lengthHigh, c.high);
        EXPECT_EQ(p.lengthLow, c.low);
    }
    TextBody body("B&0&3&cXFx&O&0&0&");
    Packet p;
    ASSERT_EQ(readTunnelPacket(body, p), 1);
    EXPECT_EQ(std::string(p.payload.begin(), p.payload.end()), "qqq");
    ASSERT_EQ(readTunnelPacket(body, p), 1);
    EXPECT_EQ(p.command, 'O');
    EXPECT_TRUE(p.payload.empty());
    EXPECT_EQ(readTunnelPacket(body, p), 0);
}

// A body whose read fails (its time ran out) gives no packet past the
// failure: a field it cut is no field, a packet it cut is no packet, and the
// failure is an error, not the end of the body.
TEST(TunnelReply, AReadThatFailsGivesNoPacketPastIt)
{
    // The text, then every query for more fails.
    class FailingBody : public TextBody
    {
    public:
        using TextBody::TextBody;
        long available() override
        {
            const long n = TextBody::available();
            if (n == 0)
                zmPlatSetLastError(ZM_ERROR_WINHTTP_TIMEOUT);
            return n > 0 ? n : -1;
        }
    };
    struct Case {
        const char *body;
        std::vector<int> results;
    } cases[] = {
        {"B&0&3&cXF", {-1}}, {"B&0&3&", {-1}}, {"B", {-1}},
        {"", {-1}},          {"O&0&0&", {-1}}, {"B&0&3&cXFx&O", {1, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        FailingBody body(c.body);
        std::vector<int> results;
        Packet p;
        for (int rc = 1; rc == 1 && results.size() < 4;)
            results.push_back(rc = readTunnelPacket(body, p));
        EXPECT_EQ(results, c.results);
    }
}

// --- the update server's socket ----------------------------------------------

TEST(SocketTransaction, FramesGoToTheUpdateServerUnchanged)
{
    ZmSocket listener = zmNetListen("127.0.0.1", 0, 4);
    GatewayConfig c;
    c.updateServer = "127.0.0.1";
    c.updatePort = zmNetLocalPort(listener);
    std::thread server([&] {
        ZmSocket s = zmNetAccept(listener, nullptr);
        char in[3 + 5];
        ZmFrameStream(s).readExact(in, sizeof in);
        Packet reply;
        reply.command = 'B';
        reply.payload.assign(in + 3, in + 8); // echoed as it came
        writeFrame(s, reply);
        Packet empty;
        empty.command = 'O';
        writeFrame(s, empty);
        zmNetClose(s);
    });
    SocketMessageTransaction t(c);
    Packet p;
    p.command = 'L';
    p.payload = {'\x01', 'a', 'b', 'c', '\x7f'};
    std::string channel = "sessid";
    ASSERT_TRUE(t.send(p, channel));
    Packet got;
    EXPECT_EQ(t.receive(got, channel), 5);
    EXPECT_EQ(got.command, 'B');
    EXPECT_EQ(got.payload, p.payload);
    EXPECT_EQ(t.receive(got, channel), 0);
    EXPECT_EQ(got.command, 'O');
    EXPECT_EQ(t.receive(got, channel), -1); // closed
    server.join();
    zmNetClose(listener);
}

TEST(SocketTransaction, ARefusedUpdateServerFailsTheFirstSend)
{
    GatewayConfig c;
    c.updateServer = "127.0.0.1";
    c.updatePort = zmTestFreePort();
    SocketMessageTransaction t(c);
    Packet p;
    p.command = 'L';
    p.payload = {'x'};
    EXPECT_FALSE(t.send(p, "sessid"));
    // Only a dotted address is used: a host name is no update server.
    c.updateServer = "localhost";
    SocketMessageTransaction named(c);
    EXPECT_FALSE(named.send(p, "sessid"));
}

// The update server's address is at most 19 characters: a longer one is
// refused, not cut to another address (here 127.0.0.1, where the whole
// reads 127.0.0.8).
TEST(SocketTransaction, AnAddressLongerThanItsFieldIsRefusedNotCut)
{
    ZmSocket listener = zmNetListen("127.0.0.1", 0, 4);
    GatewayConfig c;
    c.updatePort = zmNetLocalPort(listener);
    Packet p;
    p.command = 'L';
    p.payload = {'x'};
    c.updateServer = "127.0.0.00000000001";
    SocketMessageTransaction fits(c);
    EXPECT_TRUE(fits.send(p, "sessid"));
    c.updateServer += "0";
    SocketMessageTransaction tooLong(c);
    EXPECT_FALSE(tooLong.send(p, "sessid"));
    zmNetClose(listener);
}
} // namespace
