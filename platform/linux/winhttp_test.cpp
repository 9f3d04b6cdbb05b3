#include "zm/platform/winhttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/httpscript_fixture.h"
#include "tests/support/httppeer.h"
#include "zm/platform/net.h"
#include "zm/platform/winerror.h"

namespace
{
// --- URL cracking --------------------------------------------------------------

struct CrackCase {
    const char *url;
    ZmDword error; // 0: cracked
    int scheme, port;
    const char *host, *path;
};

TEST(WinHttpCrackUrl, SplitsAsWinHttpDoes)
{
    const CrackCase cases[] = {
        {"http://server.example/tunnel/servlet", 0, ZM_INTERNET_SCHEME_HTTP, 80, "server.example",
         "/tunnel/servlet"},
        {"HTTPS://Server:8443/a?b=1", 0, ZM_INTERNET_SCHEME_HTTPS, 8443, "Server", "/a?b=1"},
        {"https://host", 0, ZM_INTERNET_SCHEME_HTTPS, 443, "host", ""},
        {"http://user:secret@h:81/p", 0, ZM_INTERNET_SCHEME_HTTP, 81, "h", "/p"},
        {"http://[::1]:8080/v6", 0, ZM_INTERNET_SCHEME_HTTP, 8080, "[::1]", "/v6"},
        {"ftp://h/file", ZM_ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, 0, "", ""},
        {"no url at all", ZM_ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, 0, "", ""},
        {"http:/h/x", ZM_ERROR_WINHTTP_INVALID_URL, 0, 0, "", ""},
        {"http:///x", ZM_ERROR_WINHTTP_INVALID_URL, 0, 0, "", ""},
        {"http://h:99999/x", ZM_ERROR_WINHTTP_INVALID_URL, 0, 0, "", ""},
        {"http://h:8o/x", ZM_ERROR_WINHTTP_INVALID_URL, 0, 0, "", ""},
    };
    for (const CrackCase &c : cases) {
        SCOPED_TRACE(c.url);
        char host[64] = "unchanged", path[64] = "unchanged";
        ZmUrlComponents uc;
        uc.hostName = host;
        uc.hostNameLength = sizeof host;
        uc.urlPath = path;
        uc.urlPathLength = sizeof path;
        bool cracked = zmWinHttpCrackUrl(c.url, 0, 0, &uc);
        EXPECT_EQ(cracked, c.error == 0);
        if (!cracked) {
            EXPECT_EQ(zmPlatGetLastError(), c.error);
            continue;
        }
        EXPECT_EQ(uc.nScheme, c.scheme);
        EXPECT_EQ(uc.port, c.port);
        EXPECT_STREQ(host, c.host);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(uc.hostNameLength, std::strlen(c.host));
    }
}

TEST(WinHttpCrackUrl, BufferTooSmallSaysHowMuchAndUnaskedPartsPointIntoTheUrl)
{
    const char *url = "http://a-long-host-name.example/x?q";
    char host[8];
    ZmUrlComponents uc;
    uc.hostName = host;
    uc.hostNameLength = sizeof host;
    EXPECT_FALSE(zmWinHttpCrackUrl(url, 0, 0, &uc));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(uc.hostNameLength, std::strlen("a-long-host-name.example") + 1);

    ZmUrlComponents pointing;
    pointing.urlPathLength = 1;   // no buffer: a pointer into the URL
    pointing.extraInfoLength = 1; // asked for: the path loses the query
    ASSERT_TRUE(zmWinHttpCrackUrl(url, 0, 0, &pointing));
    EXPECT_EQ(std::string(pointing.urlPath, pointing.urlPathLength), "/x");
    EXPECT_EQ(std::string(pointing.extraInfo, pointing.extraInfoLength), "?q");
    EXPECT_EQ(pointing.hostName, nullptr);
}

// One session, connection and request, closed in reverse order.
struct Call {
    ZmHInternet session = nullptr, connect = nullptr, request = nullptr;
    Call(const char *host, int port, ZmDword flags = ZM_WINHTTP_FLAG_REFRESH, const char *proxy = nullptr)
    {
        session = zmWinHttpOpen("TunnelClient",
                                proxy ? ZM_WINHTTP_ACCESS_TYPE_NAMED_PROXY : ZM_WINHTTP_ACCESS_TYPE_NO_PROXY,
                                proxy, proxy ? "<local>" : nullptr, 0);
        connect = zmWinHttpConnect(session, host, port, 0);
        request = zmWinHttpOpenRequest(connect, "POST", "/tunnel", nullptr, nullptr, nullptr, flags);
    }
    ~Call()
    {
        zmWinHttpCloseHandle(request);
        zmWinHttpCloseHandle(connect);
        zmWinHttpCloseHandle(session);
    }
    bool send(const std::string &body)
    {
        return zmWinHttpSendRequest(request, nullptr, 0, body.data(), static_cast<ZmDword>(body.size()),
                                    static_cast<ZmDword>(body.size()), 0);
    }
    std::string readAll()
    {
        std::string out;
        for (;;) {
            ZmDword avail = 0, got = 0;
            if (!zmWinHttpQueryDataAvailable(request, &avail) || avail == 0)
                return out;
            std::string piece(avail, '\0');
            if (!zmWinHttpReadData(request, piece.data(), avail, &got))
                return out;
            out.append(piece, 0, got);
        }
    }
};

class WinHttpTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        zmWinHttpSetDefaultTimeouts(0, 60000, 30000, 30000);
        zmWinHttpSetOwnExchanges(true);
        zmWinHttpSetCaFile("");
        zmNetSetResolver(nullptr);
    }
};

TEST_F(WinHttpTest, PostsTheBodyWithWinHttpsHeadersAndReadsTheAnswer)
{
    ScriptedServer server(
        [](const Seen &) { return answer("O&0&0&", "zmsessionid: abc123\r\nX-Two: 1\r\nX-Two: 2\r\n"); });
    Call c("127.0.0.1", server.port());
    ASSERT_TRUE(c.send("sessid&h&0&0&"));
    ASSERT_TRUE(zmWinHttpReceiveResponse(c.request, nullptr));
    EXPECT_EQ(zmPlatGetLastError(), 0u);

    ZmDword status = 0, len = sizeof status;
    ASSERT_TRUE(zmWinHttpQueryHeaders(c.request, ZM_WINHTTP_QUERY_STATUS_CODE | ZM_WINHTTP_QUERY_FLAG_NUMBER,
                                      nullptr, &status, &len, nullptr));
    EXPECT_EQ(status, 200u);
    char value[16];
    len = sizeof value;
    ASSERT_TRUE(
        zmWinHttpQueryHeaders(c.request, ZM_WINHTTP_QUERY_CUSTOM, "ZMSessionId", value, &len, nullptr));
    EXPECT_STREQ(value, "abc123");
    EXPECT_EQ(len, 6u);
    ZmDword index = 1;
    len = sizeof value;
    ASSERT_TRUE(zmWinHttpQueryHeaders(c.request, ZM_WINHTTP_QUERY_CUSTOM, "X-Two", value, &len, &index));
    EXPECT_STREQ(value, "2");
    len = 3;
    EXPECT_FALSE(
        zmWinHttpQueryHeaders(c.request, ZM_WINHTTP_QUERY_CUSTOM, "zmsessionid", value, &len, nullptr));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(len, 7u);
    len = sizeof value;
    EXPECT_FALSE(zmWinHttpQueryHeaders(c.request, ZM_WINHTTP_QUERY_CUSTOM, "missing", value, &len, nullptr));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_WINHTTP_HEADER_NOT_FOUND);

    // The body a byte at a time, as the tunnel reads it.
    std::string body;
    for (;;) {
        ZmDword avail = 0, got = 0;
        ASSERT_TRUE(zmWinHttpQueryDataAvailable(c.request, &avail));
        if (!avail)
            break;
        char ch;
        ASSERT_TRUE(zmWinHttpReadData(c.request, &ch, 1, &got));
        body.append(&ch, got);
    }
    EXPECT_EQ(body, "O&0&0&");

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line, "POST /tunnel HTTP/1.1");
    EXPECT_EQ(seen[0].body, "sessid&h&0&0&");
    EXPECT_EQ(seen[0].header("User-Agent"), "TunnelClient");
    EXPECT_EQ(seen[0].header("Pragma"), "no-cache");
    EXPECT_EQ(seen[0].header("Cache-Control"), "no-cache");
    for (const char *absent : {"Content-Type", "Expect", "Accept", "Proxy-Authorization"})
        EXPECT_EQ(seen[0].header(absent), "<none>") << absent;
}

// The requests of one connection handle, and of connection handles made
// anew on the session, go on on the live connection the last one left.
TEST_F(WinHttpTest, RequestsOfOneSessionShareItsLiveConnection)
{
    for (bool freshHandles : {false, true}) {
        SCOPED_TRACE(freshHandles ? "a new connection handle each time" : "one connection handle");
        ScriptedServer server([](const Seen &) { return answer("ok"); });
        ZmHInternet session = zmWinHttpOpen("ua", ZM_WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        ZmHInternet connect = nullptr;
        for (int i = 0; i < 3; i++) {
            if (!connect || freshHandles) {
                if (connect)
                    zmWinHttpCloseHandle(connect);
                connect = zmWinHttpConnect(session, "127.0.0.1", server.port(), 0);
            }
            ZmHInternet r = zmWinHttpOpenRequest(connect, "POST", "/x", nullptr, nullptr, nullptr, 0);
            std::string body = "n=" + std::to_string(i);
            ASSERT_TRUE(zmWinHttpSendRequest(r, nullptr, 0, body.data(), static_cast<ZmDword>(body.size()),
                                             static_cast<ZmDword>(body.size()), 0));
            ASSERT_TRUE(zmWinHttpReceiveResponse(r, nullptr));
            char buf[8];
            ZmDword got = 0;
            ASSERT_TRUE(zmWinHttpReadData(r, buf, sizeof buf, &got));
            EXPECT_EQ(std::string(buf, got), "ok");
            zmWinHttpCloseHandle(r);
        }
        zmWinHttpCloseHandle(connect);
        zmWinHttpCloseHandle(session);
        auto seen = server.seen();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2].connection, seen[0].connection);
        EXPECT_EQ(seen[2].body, "n=2");
    }
}

// Requests one after another on one connection handle: each carries its own
// verb, body, headers and credentials, nothing of the one before. Through
// libcurl alone they go on one kept handle pair; with the layer's own
// exchanges, those it writes itself share one link and the rest (credentials,
// other verbs) one libcurl connection.
TEST_F(WinHttpTest, EachRequestOnAKeptHandleCarriesOnlyItsOwnSettings)
{
    struct Case {
        const char *verb;
        std::string body, headers;
        ZmDword flags;
        const char *user; // server credentials, or none
        std::string line, pragma, extra, authorization;
        bool own; // the layer writes it itself
    } cases[] = {
        {"POST", "a=1", "", ZM_WINHTTP_FLAG_REFRESH, "me", "POST /x HTTP/1.1", "no-cache", "<none>",
         "Basic bWU6cHc=", false},
        {"POST", "b=22", "X-Extra: 2\r\n", 0, nullptr, "POST /x HTTP/1.1", "<none>", "2", "<none>", true},
        {"GET", "", "", 0, nullptr, "GET /x HTTP/1.1", "<none>", "<none>", "<none>", true},
        {"POST", "", "", ZM_WINHTTP_FLAG_REFRESH, nullptr, "POST /x HTTP/1.1", "no-cache", "<none>", "<none>",
         true},
        {"PUT", "c", "", 0, nullptr, "PUT /x HTTP/1.1", "<none>", "<none>", "<none>", false},
        {"POST", "d=4", "", 0, nullptr, "POST /x HTTP/1.1", "<none>", "<none>", "<none>", true},
    };
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the layer's own exchanges" : "libcurl alone");
        zmWinHttpSetOwnExchanges(own);
        ScriptedServer server([](const Seen &) { return answer("ok"); });
        ZmHInternet session = zmWinHttpOpen("ua", ZM_WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        ZmHInternet connect = zmWinHttpConnect(session, "127.0.0.1", server.port(), 0);
        for (const Case &c : cases) {
            ZmHInternet r = zmWinHttpOpenRequest(connect, c.verb, "/x", nullptr, nullptr, nullptr, c.flags);
            if (c.user) {
                ASSERT_TRUE(zmWinHttpSetCredentials(r, ZM_WINHTTP_AUTH_TARGET_SERVER,
                                                    ZM_WINHTTP_AUTH_SCHEME_BASIC, c.user, "pw", nullptr));
            }
            ASSERT_TRUE(zmWinHttpSendRequest(r, c.headers.c_str(), -1, c.body.data(),
                                             static_cast<ZmDword>(c.body.size()),
                                             static_cast<ZmDword>(c.body.size()), 0));
            ASSERT_TRUE(zmWinHttpReceiveResponse(r, nullptr));
            char buf[8];
            ZmDword got = 0;
            ASSERT_TRUE(zmWinHttpReadData(r, buf, sizeof buf, &got));
            EXPECT_EQ(std::string(buf, got), "ok");
            zmWinHttpCloseHandle(r);
        }
        zmWinHttpCloseHandle(connect);
        zmWinHttpCloseHandle(session);
        auto seen = server.seen();
        ASSERT_EQ(seen.size(), std::size(cases));
        int ownConnection = 0, curlConnection = 0;
        for (size_t i = 0; i < seen.size(); i++) {
            SCOPED_TRACE(i);
            const Case &c = cases[i];
            EXPECT_EQ(seen[i].line, c.line);
            EXPECT_EQ(seen[i].body, c.body);
            EXPECT_EQ(seen[i].header("Pragma"), c.pragma);
            EXPECT_EQ(seen[i].header("X-Extra"), c.extra);
            EXPECT_EQ(seen[i].header("Authorization"), c.authorization);
            if (std::string(c.verb) == "POST") {
                EXPECT_EQ(seen[i].header("Content-Type"), "<none>");
            }
            EXPECT_EQ(seen[i].header("User-Agent"), "ua");
            int &shared = own && c.own ? ownConnection : curlConnection;
            if (!shared)
                shared = seen[i].connection;
            EXPECT_EQ(seen[i].connection, shared);
        }
        EXPECT_EQ(ownConnection != 0, own);
    }
}

// The requests the layer writes itself carry the very bytes libcurl writes
// for the same call.
TEST_F(WinHttpTest, OwnExchangesWriteWhatLibcurlWrites)
{
    struct Case {
        const char *userAgent, *verb, *path;
        std::string headers, body;
        ZmDword flags;
    } cases[] = {
        {"TunnelClient", "POST", "/tunnel", "", "sessid&L&0&82&cnQxZB8=\n", ZM_WINHTTP_FLAG_REFRESH},
        {"TunnelClient", "POST", "tunnel/servlet?x=1&y", "X-One: 1\r\nzmsessionid:N6\r\n", "a", 0},
        {"", "POST", "/empty", "", "", ZM_WINHTTP_FLAG_REFRESH},
        {"ua 1.0", "GET", "/page with blank", "X-Two: 2\r\n", "", 0},
        {"ua", "GET", "", "", "", ZM_WINHTTP_FLAG_REFRESH},
    };
    // One request of a case on the connection handle, its answer received.
    auto send = [](ZmHInternet connect, const Case &c) {
        ZmHInternet r = zmWinHttpOpenRequest(connect, c.verb, c.path, nullptr, nullptr, nullptr, c.flags);
        bool done =
            zmWinHttpSendRequest(r, c.headers.c_str(), -1, c.body.data(), static_cast<ZmDword>(c.body.size()),
                                 static_cast<ZmDword>(c.body.size()), 0) &&
            zmWinHttpReceiveResponse(r, nullptr);
        zmWinHttpCloseHandle(r);
        return done;
    };
    for (const char *host : {"127.0.0.1", "localhost"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(host) + " " + c.verb + " " + c.path);
            ScriptedServer server([](const Seen &) { return answer("ok"); });
            for (bool own : {false, true}) {
                zmWinHttpSetOwnExchanges(own);
                ZmHInternet session =
                    zmWinHttpOpen(c.userAgent, ZM_WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
                ZmHInternet connect = zmWinHttpConnect(session, host, server.port(), 0);
                EXPECT_TRUE(send(connect, c));
                zmWinHttpCloseHandle(connect);
                zmWinHttpCloseHandle(session);
            }
            auto seen = server.seen();
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[1].raw, seen[0].raw);
            EXPECT_NE(seen[1].connection, seen[0].connection);
        }
    }
    // One connection handle carries them all in turn, and the first object
    // again with another verb and flags: what one request left on the handle
    // never writes the next one.
    std::vector<Case> inTurn(std::begin(cases), std::end(cases));
    inTurn.push_back({"", "POST", "/tunnel", "", "b", 0});
    inTurn.push_back({"", "GET", "/tunnel", "", "", ZM_WINHTTP_FLAG_REFRESH});
    inTurn.push_back({"", "POST", "/tunnel", "", "c", ZM_WINHTTP_FLAG_REFRESH});
    ScriptedServer server([](const Seen &) { return answer("ok"); });
    for (bool own : {false, true}) {
        zmWinHttpSetOwnExchanges(own);
        ZmHInternet session = zmWinHttpOpen("ua", ZM_WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        ZmHInternet connect = zmWinHttpConnect(session, "127.0.0.1", server.port(), 0);
        for (const Case &c : inTurn)
            EXPECT_TRUE(send(connect, c)) << c.verb << " " << c.path;
        zmWinHttpCloseHandle(connect);
        zmWinHttpCloseHandle(session);
    }
    auto seen = server.seen();
    const size_t n = inTurn.size();
    ASSERT_EQ(seen.size(), 2 * n);
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(std::string(inTurn[i].verb) + " " + inTurn[i].path + " in turn");
        EXPECT_EQ(seen[n + i].raw, seen[i].raw);
    }
}

// The layer's own reading of answers: every framing, a link kept only while
// the server keeps it, and a kept link the server has dropped replaced
// without the caller seeing it.
TEST_F(WinHttpTest, OwnExchangesReadEveryAnswerAndKeepOnlyLiveLinks)
{
    struct Case {
        const char *what;
        std::string answer;
        std::string body;
        bool sameConnectionNext; // the next request goes on the same connection
    } cases[] = {
        {"length", answer("O&0&0&"), "O&0&0&", true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nO&0\r\n3\r\n&0&\r\n0\r\n\r\n",
         "O&0&0&", true},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\n" + answer("x"), "x", true},
        {"close asked", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", "x", false},
        {"to the close", std::string(ScriptedServer::kThenClose) + "HTTP/1.1 200 OK\r\n\r\nuntil the end",
         "until the end", false},
        {"dropped after answering", std::string(ScriptedServer::kThenClose) + answer("bye"), "bye", false},
        {"bytes past the answer", answer("x") + "junk", "x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int n = 0;
        ScriptedServer server([&](const Seen &) { return n++ == 0 ? c.answer : answer("next"); });
        ZmHInternet session = zmWinHttpOpen("ua", ZM_WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        ZmHInternet connect = zmWinHttpConnect(session, "127.0.0.1", server.port(), 0);
        std::string bodies[2];
        for (std::string &body : bodies) {
            ZmHInternet r = zmWinHttpOpenRequest(connect, "POST", "/t", nullptr, nullptr, nullptr, 0);
            ASSERT_TRUE(zmWinHttpSendRequest(r, nullptr, 0, "q", 1, 1, 0));
            ASSERT_TRUE(zmWinHttpReceiveResponse(r, nullptr));
            for (;;) {
                char buf[4];
                ZmDword got = 0;
                ASSERT_TRUE(zmWinHttpReadData(r, buf, sizeof buf, &got));
                if (!got)
                    break;
                body.append(buf, got);
            }
            zmWinHttpCloseHandle(r);
        }
        zmWinHttpCloseHandle(connect);
        zmWinHttpCloseHandle(session);
        EXPECT_EQ(bodies[0], c.body);
        EXPECT_EQ(bodies[1], "next");
        auto seen = server.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].connection == seen[0].connection, c.sameConnectionNext);
    }
}

// What a caller sees of one request on a connection handle, its body read in
// pieces of `piece` bytes.
struct Outcome {
    bool sent = false, received = false;
    ZmDword error = 0;  // the last error when the caller stopped
    ZmDword status = 0; //
    std::string head, body;
    bool ended = false; // the body was read to its end without a failure
    std::string text() const
    {
        return "sent " + std::to_string(sent) + " received " + std::to_string(received) + " error " +
               std::to_string(error) + " status " + std::to_string(status) + " head [" + head + "] body " +
               std::to_string(body.size()) + " [" + body.substr(0, 40) + "] ended " + std::to_string(ended);
    }
};

// receiveMs: the request's own receive time-out, -1 for the session's.
Outcome exchange(ZmHInternet connect, ZmDword flags, const std::string &body, size_t piece = 4096,
                 int receiveMs = -1)
{
    Outcome o;
    ZmHInternet r = zmWinHttpOpenRequest(connect, "POST", "/x", nullptr, nullptr, nullptr, flags);
    if (receiveMs >= 0)
        zmWinHttpSetTimeouts(r, 0, 5000, 5000, receiveMs);
    o.sent = zmWinHttpSendRequest(r, nullptr, 0, body.data(), static_cast<ZmDword>(body.size()),
                                  static_cast<ZmDword>(body.size()), 0);
    o.received = o.sent && zmWinHttpReceiveResponse(r, nullptr);
    o.error = zmPlatGetLastError();
    if (o.received) {
        ZmDword len = sizeof o.status;
        zmWinHttpQueryHeaders(r, ZM_WINHTTP_QUERY_STATUS_CODE | ZM_WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                              &o.status, &len, nullptr);
        std::string head(256, '\0');
        len = static_cast<ZmDword>(head.size());
        if (zmWinHttpQueryHeaders(r, ZM_WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, head.data(), &len, nullptr))
            o.head.assign(head, 0, len);
        std::string buf(piece, '\0');
        for (;;) {
            ZmDword got = 0;
            if (!zmWinHttpReadData(r, buf.data(), static_cast<ZmDword>(piece), &got)) {
                o.error = zmPlatGetLastError();
                break;
            }
            if (!got) {
                o.ended = true;
                break;
            }
            o.body.append(buf, 0, got);
        }
    }
    zmWinHttpCloseHandle(r);
    return o;
}

// A session and a connection handle to 127.0.0.1:port, closed in reverse order.
struct Connected {
    ZmHInternet session, connect;
    explicit Connected(int port)
        : session(zmWinHttpOpen("ua", ZM_WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0)),
          connect(zmWinHttpConnect(session, "127.0.0.1", port, 0))
    {
    }
    ~Connected()
    {
        zmWinHttpCloseHandle(connect);
        zmWinHttpCloseHandle(session);
    }
};

// The body and the connection of each request the server read.
std::vector<std::pair<std::string, int>> bodiesAndConnections(ScriptedServer &server)
{
    std::vector<std::pair<std::string, int>> out;
    for (const Seen &q : server.seen())
        out.emplace_back(q.body, q.connection);
    return out;
}

// What one answer gives the caller through libcurl and on the layer's own
// road. libcurl's leniencies and caps are the reader's: a broken or hostile
// server looks the same on both.
TEST_F(WinHttpTest, BothRoadsGiveTheCallerTheSameAnswer)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n", te = ok + "Transfer-Encoding: chunked\r\n\r\n";
    auto pad = [](int lines, const std::string &each) {
        std::string out;
        for (int i = 0; i < lines; i++)
            out += each + "X-Pad: " + std::string(4000, 'p') + "\r\n" + (each.empty() ? "" : "\r\n");
        return out;
    };
    const std::string cases[] = {
        // status lines
        "HTTP/1.1 200\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.1 200OK\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.1  200 OK\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.1 200\tOK\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.1\t200 OK\r\n\r\n",
        "HTTP/1.1 2000 OK\r\n\r\n",
        "HTTP/1.1 99 Low\r\n\r\n",
        "HTTP/1.1 +200 OK\r\n\r\n",
        "HTTP/1.1 600 Odd\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.2 200 OK\r\n\r\n",
        "HTTP/1 200 OK\r\n\r\n",
        "HTTP/2 200\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/3 200\r\n\r\n",
        "HTTP/x 404 Odd\r\nContent-Length: 3\r\n\r\nabc",
        "http/1.1 404 Lower\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.0 200 OK\r\n\r\nto the close",
        std::string("HTTP/1.1 200 O\0K\r\n\r\n", 20),
        "hello",
        "\r\nHTTP/1.1 200 OK\r\n\r\n",
        // cut short
        "",
        "HTTP/1.1 20",
        "HTTP/1.1 200 OK\r\nContent-Le",
        "HTTP/1.1 200 OK\r\nX: 1\r\n\r",
        "HTTP/1.1 200 OK\rContent-Length: 3\r\r\nabc",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc",
        // interim answers
        "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.1 101 Switching\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\nHTTP/1.1 200 OK\r\n\r\nabc",
        "HTTP/1.1 100 Continue\r\n\r\n",
        // header lines
        ok + "Garbage\r\nContent-Length: 3\r\n\r\nabc",
        ok + " folded\r\nContent-Length: 3\r\n\r\nabc",
        ok + " folded: 1\r\nContent-Length: 3\r\n\r\nabc",
        ok + "X: a\r\n\tb\r\n: empty name\r\nContent-Length: 3\r\n\r\nabc",
        ok + std::string("X: a\0b\r\nContent-Length: 3\r\n\r\nabc", 30),
        ok + "Content-Length : 3\r\n\r\nabcdef",
        // lengths
        ok + "Content-Length: +3\r\n\r\nabc",
        ok + "Content-Length: 3, 3\r\n\r\nabc",
        ok + "Content-Length: 2x\r\n\r\nabc",
        ok + "Content-Length: 0x3\r\n\r\nabc",
        ok + "Content-Length: 3\r\nContent-Length: 2\r\n\r\nabc",
        ok + "Content-Length: -1\r\n\r\nabc",
        ok + "Content-Length:\r\n\r\nabc",
        ok + "Content-Length: 9223372036854775807\r\n\r\nabc",
        ok + "Content-Length: 9223372036854775808\r\n\r\nabc",
        "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc",
        // transfer codings
        ok + "Transfer-Encoding: identity, Chunked\r\nContent-Length: 9\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        ok + "Transfer-Encoding: chunked;q=1\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        ok + "Transfer-Encoding: bogus\r\nContent-Length: 3\r\n\r\nabc",
        ok + "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n",
        ok + "Transfer-Encoding: identity,identity,identity,identity,identity,identity\r\n\r\nabc",
        // chunks
        te + "3 ;ext=1\r\nabc\r\n0;x\r\n\r\n",
        te + "3xyz\r\nabc\r\n0\r\n\r\n",
        te + " 3\r\nabc\r\n0\r\n\r\n",
        te + "3\nabc\n0\n\n",
        te + "3\rabc\r\n0\r\n\r\n",
        te + "3\r\nabc\r\r\r\n0\r\n\r\n",
        te + "3\r\nabcX\r\n0\r\n\r\n",
        te + "0000000000000003\r\nabc\r\n0\r\n\r\n",
        te + "00000000000000003\r\nabc\r\n0\r\n\r\n",
        te + "7FFFFFFFFFFFFFFF\r\nabc",
        te + "8000000000000000\r\nabc",
        te + "3\r\nabc\r\n0\r\n",
        te + "3\r\nabc\r\n0\r\nT: 1\r\n folded\r\n\r\n",
        te + "3\r\nabc\r\n0\r\nno colon\r\n\r\n",
        te + "3\r\nabc\r\n0\r\nT: " + std::string(4090, 't') + "\r\n\r\n",
        te + "3\r\nabc\r\n0\r\nT: " + std::string(4091, 't') + "\r\n\r\n",
        // caps on the head
        ok + "X: " + std::string(102394, 'l') + "\r\nContent-Length: 3\r\n\r\nabc",
        ok + "X: " + std::string(102395, 'l') + "\r\nContent-Length: 3\r\n\r\nabc",
        ok + pad(75, "") + "Content-Length: 3\r\n\r\nabc",
        ok + pad(77, "") + "Content-Length: 3\r\n\r\nabc",
        pad(77, "HTTP/1.1 100 Continue\r\n") + ok + "Content-Length: 3\r\n\r\nabc",
    };
    for (const std::string &bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 60));
        ScriptedServer server([&](const Seen &) { return ScriptedServer::kThenClose + bytes; });
        std::string seen[2];
        for (bool own : {false, true}) {
            zmWinHttpSetOwnExchanges(own);
            Connected link(server.port());
            seen[own] = exchange(link.connect, 0, "q", 7).text();
        }
        EXPECT_EQ(seen[1], seen[0]);
    }
}

// The resident memory of the process.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long total = 0, resident = 0;
    statm >> total >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A body that never ends is read in bounded memory on both roads: what the
// caller has read is let go.
TEST_F(WinHttpTest, AnEndlessBodyIsReadInBoundedMemory)
{
    ScriptedServer server(
        [](const Seen &) { return std::string(ScriptedServer::kEndless) + "HTTP/1.1 200 OK\r\n\r\n"; });
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the layer's own exchange" : "libcurl");
        zmWinHttpSetOwnExchanges(own);
        Call c("127.0.0.1", server.port());
        ASSERT_TRUE(c.send("q"));
        ASSERT_TRUE(zmWinHttpReceiveResponse(c.request, nullptr));
        const long before = residentBytes();
        std::string piece(16384, '\0');
        for (size_t read = 0; read < (96u << 20);) {
            ZmDword got = 0;
            ASSERT_TRUE(zmWinHttpReadData(c.request, piece.data(), static_cast<ZmDword>(piece.size()), &got));
            ASSERT_GT(got, 0u);
            read += got;
        }
        EXPECT_LT(residentBytes() - before, 32l << 20);
    }
}

// A scripted server, reached over plain HTTP or, through the TLS front of
// tests/peers/tlsfront.py, over HTTPS verified against the test CA.
class Served
{
public:
    Served(bool tls, ScriptedServer::Responder respond, bool answerFirst = false)
        : server(std::move(respond), answerFirst), tls_(tls)
    {
        if (tls) {
            front_.start({"--to", std::to_string(server.port())});
            zmWinHttpSetCaFile(ZmHttpPeer::caFile());
        }
    }
    int port() const { return tls_ ? front_.port("https") : server.port(); }
    ZmDword flags() const { return tls_ ? ZmDword{ZM_WINHTTP_FLAG_SECURE} : 0; }

    ScriptedServer server;

private:
    bool tls_;
    ZmHttpPeer front_{"tlsfront.py"};
};

size_t openDescriptors()
{
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        n++;
    }
    return n;
}

// One connection handle's requests over plain HTTP and HTTPS: a connection
// is kept for the next request only while it can carry one (not after a
// reset, the server's close, a body left unread), a large body reads the
// same in small pieces, and no connection outlives its session. Both roads
// alike.
TEST_F(WinHttpTest, KeptConnectionsOverPlainAndTlsCarryRequestsWhileTheyCan)
{
    std::string large(3 << 20, 'L');
    for (size_t i = 0; i < large.size(); i += 997)
        large[i] = static_cast<char>('a' + i % 26);
    for (bool tls : {false, true}) {
        for (bool own : {false, true}) {
            SCOPED_TRACE(std::string(tls ? "https, " : "http, ") +
                         (own ? "the layer's own exchanges" : "libcurl"));
            zmWinHttpSetOwnExchanges(own);
            const size_t before = openDescriptors();
            {
                int n = 0;
                Served served(tls, [&](const Seen &) {
                    switch (++n) {
                    case 2:
                    case 7:
                        return answer(large);
                    case 3:
                        return std::string(ScriptedServer::kReset);
                    case 5:
                        return ScriptedServer::kThenClose + answer("bye");
                    default:
                        return answer("ok");
                    }
                });
                Connected link(served.port());
                EXPECT_EQ(exchange(link.connect, served.flags(), "1").body, "ok");
                EXPECT_TRUE(exchange(link.connect, served.flags(), "2", 1000).body == large);
                EXPECT_EQ(exchange(link.connect, served.flags(), "3").body, "ok"); // reset, then sent again
                EXPECT_EQ(exchange(link.connect, served.flags(), "4").body, "bye");
                EXPECT_EQ(exchange(link.connect, served.flags(), "5").body, "ok");
                // A request closed before its body is read.
                ZmHInternet r = zmWinHttpOpenRequest(link.connect, "POST", "/x", nullptr, nullptr, nullptr,
                                                     served.flags());
                ASSERT_TRUE(zmWinHttpSendRequest(r, nullptr, 0, "6", 1, 1, 0));
                ASSERT_TRUE(zmWinHttpReceiveResponse(r, nullptr));
                char piece[100];
                ZmDword got = 0;
                ASSERT_TRUE(zmWinHttpReadData(r, piece, sizeof piece, &got));
                zmWinHttpCloseHandle(r);
                EXPECT_EQ(exchange(link.connect, served.flags(), "7").body, "ok");
                std::vector<std::pair<std::string, int>> seen;
                for (const Seen &q : served.server.seen())
                    seen.emplace_back(q.body, q.connection);
                EXPECT_EQ(
                    seen,
                    (std::vector<std::pair<std::string, int>>{
                        {"1", 1}, {"2", 1}, {"3", 1}, {"3", 2}, {"4", 2}, {"5", 3}, {"6", 3}, {"7", 4}}));
            }
            EXPECT_EQ(openDescriptors(), before);
        }
    }
}

// A server that answers a large request before it has read it all, and
// reads no more (an error page, then silence or its close), is heard: the
// send stops, the caller gets the answer, and the connection is not kept.
TEST_F(WinHttpTest, AnAnswerBeforeTheWholeRequestIsTakenIsHeard)
{
    zmWinHttpSetDefaultTimeouts(0, 5000, 2000, 2000);
    const std::string large(32 << 20, 'b'); // more than the sockets between take
    const std::string refusal = "HTTP/1.1 413 Too Large\r\nContent-Length: 3\r\n\r\nbig";
    // The TLS front loses the answer of a server that resets it while it
    // still writes to it, so the reset is shown over plain HTTP only; and
    // libcurl's road is no measure there: the reset may come while libcurl
    // still sends, and win over the answer.
    struct Case {
        bool closes, tls, own;
    } cases[] = {
        {false, false, false}, {false, false, true}, {false, true, false},
        {false, true, true},   {true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.closes ? "closed after it, " : "silent after it, ") +
                     (c.tls ? "https, " : "http, ") + (c.own ? "the layer's own exchanges" : "libcurl"));
        zmWinHttpSetOwnExchanges(c.own);
        Served served(
            c.tls, [&](const Seen &) { return c.closes ? ScriptedServer::kThenClose + refusal : refusal; },
            true);
        Connected link(served.port());
        Outcome o = exchange(link.connect, served.flags(), large);
        EXPECT_EQ(o.error, 0u);
        EXPECT_EQ(o.status, 413u);
        EXPECT_EQ(o.body, "big");
        EXPECT_EQ(exchange(link.connect, served.flags(), "small").status, 413u);
        auto seen = served.server.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_NE(seen[1].connection, seen[0].connection);
    }
}

void onSignal(int) {}

// A signal the process handles, arriving while a request waits for its
// answer, is no time-out: the request waits on.
TEST_F(WinHttpTest, ASignalWhileARequestWaitsIsNoTimeOut)
{
    struct sigaction handler {
    };
    struct sigaction saved {
    };
    handler.sa_handler = onSignal;
    handler.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &handler, &saved);
    zmWinHttpSetDefaultTimeouts(0, 5000, 5000, 5000);
    for (bool tls : {false, true}) {
        for (bool own : {false, true}) {
            SCOPED_TRACE(std::string(tls ? "https, " : "http, ") +
                         (own ? "the layer's own exchanges" : "libcurl"));
            zmWinHttpSetOwnExchanges(own);
            Served served(tls, [](const Seen &) { return ScriptedServer::kLate + answer("late"); });
            Connected link(served.port());
            const pthread_t waiting = pthread_self();
            std::atomic<bool> done{false};
            std::thread signals([&] {
                while (!done) {
                    pthread_kill(waiting, SIGUSR1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            Outcome o = exchange(link.connect, served.flags(), "q");
            done = true;
            signals.join();
            EXPECT_EQ(o.error, 0u);
            EXPECT_EQ(o.body, "late");
        }
    }
    sigaction(SIGUSR1, &saved, nullptr);
}

// A request sent again starts anew: an answer it left unread goes with its
// connection, one it read to its end leaves the connection for the next.
TEST_F(WinHttpTest, ARequestSentAgainStartsAnew)
{
    const std::string large(1 << 20, 'L');
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the layer's own exchanges" : "libcurl");
        zmWinHttpSetOwnExchanges(own);
        ScriptedServer server([&](const Seen &r) { return answer(r.body == "large" ? large : r.body); });
        Call c("127.0.0.1", server.port(), 0);
        ASSERT_TRUE(c.send("large"));
        ASSERT_TRUE(zmWinHttpReceiveResponse(c.request, nullptr));
        char piece[100];
        ZmDword got = 0;
        ASSERT_TRUE(zmWinHttpReadData(c.request, piece, sizeof piece, &got));
        for (const char *body : {"second", "third"}) {
            ASSERT_TRUE(c.send(body));
            ASSERT_TRUE(zmWinHttpReceiveResponse(c.request, nullptr));
            EXPECT_EQ(c.readAll(), body);
        }
        auto seen = server.seen();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_NE(seen[1].connection, seen[0].connection);
        EXPECT_EQ(seen[2].connection, seen[1].connection);
    }
}

// Each request on a kept connection waits for its answer as long as its own
// receive time-out says (0: without end), whatever the one before it set.
TEST_F(WinHttpTest, EachRequestOnAKeptConnectionWaitsAsItsOwnTimeOutSays)
{
    struct Step {
        int receiveMs;
        bool late; // the answer comes 300 ms late
        ZmDword error;
    } steps[] = {
        {100, false, 0},
        {0, true, 0},
        {100, true, ZM_ERROR_WINHTTP_TIMEOUT},
        {2000, true, 0}, // on a new connection
    };
    for (bool tls : {false, true}) {
        for (bool own : {false, true}) {
            SCOPED_TRACE(std::string(tls ? "https, " : "http, ") +
                         (own ? "the layer's own exchanges" : "libcurl"));
            zmWinHttpSetOwnExchanges(own);
            size_t n = 0;
            Served served(tls, [&](const Seen &) {
                return (steps[std::min(n++, std::size(steps) - 1)].late ? ScriptedServer::kLate : "") +
                       answer("ok");
            });
            Connected link(served.port());
            for (const Step &step : steps) {
                SCOPED_TRACE(step.receiveMs);
                Outcome o = exchange(link.connect, served.flags(), "q", 4096, step.receiveMs);
                EXPECT_EQ(o.error, step.error);
                EXPECT_EQ(o.body, step.error ? "" : "ok");
            }
            std::vector<int> connections;
            for (const Seen &q : served.server.seen())
                connections.push_back(q.connection);
            EXPECT_EQ(connections, (std::vector<int>{1, 1, 1, 2}));
        }
    }
}

// An answer is waited for while it keeps coming: a server that thinks for
// less than the receive time-out and then answers at any rate above the
// minimum, however long it takes and though it pauses for less than the
// time-out, is read whole; one that trickles its head or its body below that
// rate is cut off with a time-out about three receive time-outs (the pace's
// window) after its first byte. The time-out here is 1 s, the answers are
// those of a 30 s one (1.2 MB at 30 KB/s, 300 KB at 50 KB/s after 25 s,
// 20 MB at 200 KB/s, 2 KiB/s with a pause of 16 s, a byte every 10 s) scaled
// to it. Both roads alike; the cases run side by side.
TEST_F(WinHttpTest, AnAnswerIsWaitedForWhileItComesAtTheMinimumRate)
{
    zmWinHttpSetDefaultTimeouts(0, 5000, 5000, 1000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: ", body(200, 'b');
    auto paced = [](int delayMs, int rate, size_t size, size_t pauseAfter = 0, int pauseMs = 0) {
        return ScriptedServer::paced(delayMs, rate, pauseAfter, pauseMs) + answer(std::string(size, 'p'));
    };
    struct Case {
        const char *what;
        std::string answer;
        bool received, ended;
        size_t size; // of the body read whole
    } cases[] = {
        {"a trickled head",
         ScriptedServer::kTrickle + answer(body, "X-Pad: " + std::string(400, 'x') + "\r\n"), false, false,
         0},
        {"a trickled body", head + "200\r\n\r\n" + ScriptedServer::kTrickle + body, true, false, 0},
        {"a short answer that trickles to its end", head + "5\r\n\r\n" + ScriptedServer::kTrickle + "short",
         true, true, 5},
        {"1.2 MB at 900 KB/s", paced(0, 900000, 1200000), true, true, 1200000},
        {"300 KB at 1.5 MB/s after 830 ms", paced(830, 1500000, 300000), true, true, 300000},
        {"8 MB at 6 MB/s", paced(0, 6000000, 8000000), true, true, 8000000},
        {"5 KB at 2 KiB/s, twice the minimum", paced(0, 2048, 5000), true, true, 5000},
        {"8 KB at 2 KiB/s, silent for half the time-out after 2 KB", paced(0, 2048, 8000, 2000, 530), true,
         true, 8000},
        {"6 KB at 1.5 KiB/s, silent for 400 ms after 2 KB", paced(0, 1536, 6000, 2000, 400), true, true,
         6000},
        {"a byte every 333 ms", paced(0, 3, 100), false, false, 0},
        {"512 B/s, half the minimum", paced(0, 512, 5000), true, false, 0},
    };
    for (bool own : {false, true}) {
        zmWinHttpSetOwnExchanges(own);
        std::vector<Outcome> outcomes(std::size(cases));
        std::vector<double> seconds(std::size(cases));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size(cases); i++) {
            threads.emplace_back([&, i] {
                ScriptedServer server([&](const Seen &) { return cases[i].answer; });
                Connected link(server.port());
                const auto start = std::chrono::steady_clock::now();
                outcomes[i] = exchange(link.connect, 0, "q", 65536);
                seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            });
        }
        for (std::thread &t : threads)
            t.join();
        for (size_t i = 0; i < std::size(cases); i++) {
            const Case &k = cases[i];
            const Outcome &o = outcomes[i];
            SCOPED_TRACE(std::string(own ? "the layer's own exchange, " : "libcurl, ") + k.what);
            EXPECT_EQ(o.received, k.received) << o.text();
            EXPECT_EQ(o.ended, k.ended) << o.text();
            EXPECT_EQ(o.error, k.ended ? 0u : ZmDword{ZM_ERROR_WINHTTP_TIMEOUT}) << o.text();
            if (k.ended) {
                EXPECT_EQ(o.body.size(), k.size);
            } else {
                EXPECT_LT(seconds[i], 4.5) << "cut off late";
            }
        }
    }
}

// Threads that share a session each get the answer to their own requests: a
// kept connection serves one request at a time, and none outlives the
// session.
TEST_F(WinHttpTest, ThreadsOnOneSessionEachGetTheAnswersToTheirOwnRequests)
{
    for (bool tls : {false, true}) {
        for (bool own : {false, true}) {
            SCOPED_TRACE(std::string(tls ? "https, " : "http, ") +
                         (own ? "the layer's own exchanges" : "libcurl"));
            zmWinHttpSetOwnExchanges(own);
            const size_t before = openDescriptors();
            std::atomic<int> wrong{0};
            {
                Served served(tls, [](const Seen &r) { return answer(r.body); });
                Connected link(served.port());
                std::vector<std::thread> threads;
                for (int t = 0; t < 8; t++) {
                    threads.emplace_back([&, t] {
                        for (int i = 0; i < 25; i++) {
                            const std::string body = std::to_string(t) + "/" + std::to_string(i);
                            if (exchange(link.connect, served.flags(), body).body != body)
                                wrong++;
                        }
                    });
                }
                for (std::thread &t : threads)
                    t.join();
            }
            EXPECT_EQ(wrong.load(), 0);
            EXPECT_EQ(openDescriptors(), before);
        }
    }
}

// A request that finds its kept connection dead before any answer is sent
// once more, on a new connection, whatever other connections the session
// keeps; as through libcurl, never a third time.
TEST_F(WinHttpTest, AKeptConnectionFoundDeadIsReplacedOnceByANewOne)
{
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the layer's own exchanges" : "libcurl");
        zmWinHttpSetOwnExchanges(own);
        // The first two connections close on the request after their first.
        std::atomic<int> answered{0};
        ScriptedServer server([&](const Seen &r) {
            return answered++ < 2 ? answer("first") : r.connection <= 2 ? std::string() : answer("fresh");
        });
        Connected link(server.port());
        // Two requests under way at once: two connections kept afterwards.
        ZmHInternet first[2];
        for (ZmHInternet &r : first) {
            r = zmWinHttpOpenRequest(link.connect, "POST", "/x", nullptr, nullptr, nullptr, 0);
            ASSERT_TRUE(zmWinHttpSendRequest(r, nullptr, 0, "a", 1, 1, 0));
        }
        for (ZmHInternet r : first) {
            ASSERT_TRUE(zmWinHttpReceiveResponse(r, nullptr));
            char buf[16];
            ZmDword got = 1;
            while (got)
                ASSERT_TRUE(zmWinHttpReadData(r, buf, sizeof buf, &got));
            zmWinHttpCloseHandle(r);
        }
        EXPECT_EQ(exchange(link.connect, 0, "again").body, "fresh");
        std::vector<int> tries;
        for (const Seen &r : server.seen())
            if (r.body == "again")
                tries.push_back(r.connection);
        ASSERT_EQ(tries.size(), 2u);
        EXPECT_LE(tries[0], 2);
        EXPECT_EQ(tries[1], 3);
    }
}

TEST_F(WinHttpTest, WireFailuresCarryWinHttpCodes)
{
    zmWinHttpSetDefaultTimeouts(0, 5000, 300, 300);
    ScriptedServer stall([](const Seen &) { return std::string(ScriptedServer::kStall); });
    ScriptedServer reset([](const Seen &) { return std::string(ScriptedServer::kReset); });
    ScriptedServer closing([](const Seen &) { return std::string(); });
    ScriptedServer cut([](const Seen &) {
        return std::string(ScriptedServer::kThenClose) + "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort";
    });
    int refused = 0;
    {
        ScriptedServer gone([](const Seen &) { return std::string(); });
        refused = gone.port();
    }
    zmNetSetResolver(ZmHttpPeer::testNames);

    struct Case {
        const char *what;
        const char *host;
        int port;
        bool sendFails;
        ZmDword error;
    } cases[] = {
        {"refused", "127.0.0.1", refused, true, ZM_ERROR_WINHTTP_CANNOT_CONNECT},
        {"unknown name", "nowhere.test", 80, true, ZM_ERROR_WINHTTP_NAME_NOT_RESOLVED},
        {"no answer in time", "127.0.0.1", stall.port(), false, ZM_ERROR_WINHTTP_TIMEOUT},
        {"reset", "127.0.0.1", reset.port(), false, ZM_ERROR_WINHTTP_CONNECTION_ERROR},
        {"closed without answer", "127.0.0.1", closing.port(), false,
         ZM_ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Call c(k.host, k.port);
        bool sent = c.send("body");
        EXPECT_EQ(sent, !k.sendFails);
        if (sent) {
            EXPECT_FALSE(zmWinHttpReceiveResponse(c.request, nullptr));
        }
        EXPECT_EQ(zmPlatGetLastError(), k.error);
        EXPECT_FALSE(zmWinHttpErrorText(k.error).empty());
    }

    // A body cut short reads what came, then fails.
    Call c("127.0.0.1", cut.port());
    ASSERT_TRUE(c.send("body"));
    ASSERT_TRUE(zmWinHttpReceiveResponse(c.request, nullptr));
    EXPECT_EQ(c.readAll(), "short");
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_WINHTTP_CONNECTION_ERROR);
}

TEST_F(WinHttpTest, NamedProxyCarriesBasicCredentialsAndLocalNamesBypassIt)
{
    ScriptedServer proxy([](const Seen &) { return answer("via proxy"); });
    ScriptedServer direct([](const Seen &) { return answer("direct"); });
    std::string proxyName = "127.0.0.1:" + std::to_string(proxy.port());

    Call viaProxy("127.0.0.1", direct.port(), 0, proxyName.c_str());
    ASSERT_TRUE(zmWinHttpSetCredentials(viaProxy.request, ZM_WINHTTP_AUTH_TARGET_PROXY,
                                        ZM_WINHTTP_AUTH_SCHEME_BASIC, "gw", "s3cret", nullptr));
    ASSERT_TRUE(viaProxy.send("x"));
    ASSERT_TRUE(zmWinHttpReceiveResponse(viaProxy.request, nullptr));
    EXPECT_EQ(viaProxy.readAll(), "via proxy");
    auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line, "POST http://127.0.0.1:" + std::to_string(direct.port()) + "/tunnel HTTP/1.1");
    EXPECT_EQ(seen[0].header("Proxy-Authorization"), "Basic Z3c6czNjcmV0");

    Call bypassed("localhost", direct.port(), 0, proxyName.c_str());
    ASSERT_TRUE(bypassed.send("x"));
    ASSERT_TRUE(zmWinHttpReceiveResponse(bypassed.request, nullptr));
    EXPECT_EQ(bypassed.readAll(), "direct");
    EXPECT_EQ(proxy.seen().size(), 1u);

    EXPECT_EQ(zmWinHttpOpen("ua", ZM_WINHTTP_ACCESS_TYPE_NAMED_PROXY, "", "<local>", 0), nullptr);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_PARAMETER);
}

struct SecureFailure {
    static std::atomic<int> calls;
    static std::atomic<ZmDword> flags;
    static void onStatus(ZmHInternet, uintptr_t, ZmDword status, void *info, ZmDword len)
    {
        if (status == ZM_WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && len == sizeof(ZmDword)) {
            calls++;
            flags = *static_cast<ZmDword *>(info);
        }
    }
};
std::atomic<int> SecureFailure::calls{0};
std::atomic<ZmDword> SecureFailure::flags{0};

TEST_F(WinHttpTest, HttpsVerifiesTheServerAgainstTheCaFile)
{
    ZmHttpPeer &peer = ZmHttpPeer::shared();
    zmWinHttpSetCaFile(ZmHttpPeer::caFile());
    struct Case {
        const char *label;
        ZmDword flag; // 0: passes
    } cases[] = {
        {"https", 0},
        {"https_foreign", ZM_WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA},
        {"https_wronghost", ZM_WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        SecureFailure::calls = 0;
        ZmHInternet session = zmWinHttpOpen("ua", ZM_WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        zmWinHttpSetStatusCallback(session, SecureFailure::onStatus,
                                   ZM_WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
        ZmHInternet connect = zmWinHttpConnect(session, "localhost", peer.port(k.label), 0);
        ZmHInternet r =
            zmWinHttpOpenRequest(connect, "GET", "/page", nullptr, nullptr, nullptr, ZM_WINHTTP_FLAG_SECURE);
        bool sent = zmWinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0);
        EXPECT_EQ(sent, k.flag == 0);
        if (sent) {
            ASSERT_TRUE(zmWinHttpReceiveResponse(r, nullptr));
            EXPECT_EQ(SecureFailure::calls.load(), 0);
            // The body over TLS reads the same on the layer's own road as through libcurl.
            std::string body[2];
            for (bool own : {true, false}) {
                zmWinHttpSetOwnExchanges(own);
                if (!own) {
                    zmWinHttpCloseHandle(r);
                    r = zmWinHttpOpenRequest(connect, "GET", "/page", nullptr, nullptr, nullptr,
                                             ZM_WINHTTP_FLAG_SECURE);
                    ASSERT_TRUE(zmWinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0));
                    ASSERT_TRUE(zmWinHttpReceiveResponse(r, nullptr));
                }
                for (;;) {
                    char buf[64];
                    ZmDword got = 0;
                    ASSERT_TRUE(zmWinHttpReadData(r, buf, sizeof buf, &got));
                    if (!got)
                        break;
                    body[own].append(buf, got);
                }
            }
            zmWinHttpSetOwnExchanges(true);
            EXPECT_FALSE(body[1].empty());
            EXPECT_EQ(body[1], body[0]);
        } else {
            EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_WINHTTP_SECURE_FAILURE);
            EXPECT_EQ(SecureFailure::calls.load(), 1);
            EXPECT_EQ(SecureFailure::flags.load(), k.flag);
        }
        zmWinHttpCloseHandle(r);
        zmWinHttpCloseHandle(connect);
        zmWinHttpCloseHandle(session);
    }
}

// A kept TLS connection serves only requests under the CA file and the
// protocol versions it was verified and agreed under: a request under
// another CA file is verified anew (here refused, and its secure failure
// raised), one under other versions goes on a new connection.
TEST_F(WinHttpTest, AKeptTlsConnectionServesOnlyTheCaFileAndVersionsItWasMadeUnder)
{
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the layer's own exchanges" : "libcurl");
        zmWinHttpSetOwnExchanges(own);
        Served served(true, [](const Seen &) { return answer("ok"); });
        Connected link(served.port());
        zmWinHttpSetStatusCallback(link.connect, SecureFailure::onStatus,
                                   ZM_WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
        SecureFailure::calls = 0;
        EXPECT_EQ(exchange(link.connect, served.flags(), "1").body, "ok");
        zmWinHttpSetCaFile(ZmHttpPeer::otherCaFile());
        Outcome refused = exchange(link.connect, served.flags(), "2");
        EXPECT_FALSE(refused.sent);
        EXPECT_EQ(refused.error, ZM_ERROR_WINHTTP_SECURE_FAILURE);
        EXPECT_EQ(SecureFailure::calls.load(), 1);
        EXPECT_EQ(SecureFailure::flags.load(), ZM_WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
        zmWinHttpSetCaFile(ZmHttpPeer::caFile());
        EXPECT_EQ(exchange(link.connect, served.flags(), "3").body, "ok");
        ZmDword tls12 = ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        ASSERT_TRUE(
            zmWinHttpSetOption(link.session, ZM_WINHTTP_OPTION_SECURE_PROTOCOLS, &tls12, sizeof tls12));
        EXPECT_EQ(exchange(link.connect, served.flags(), "4").body, "ok");
        EXPECT_EQ(exchange(link.connect, served.flags(), "5").body, "ok");
        EXPECT_EQ(bodiesAndConnections(served.server),
                  (std::vector<std::pair<std::string, int>>{{"1", 1}, {"3", 1}, {"4", 2}, {"5", 2}}));
    }
}

// A 3xx is followed hop by hop as a session with WinHTTP's default options
// follows it, on both roads alike: 307 and 308 repeat the POST with its
// body, 301, 302 and 303 go on as a GET; a relative Location goes on on the
// same kept connection, an absolute one to its own server; at most ten
// hops, and never anywhere but http and https. The caller sees only the
// last answer.
TEST_F(WinHttpTest, RedirectsAreFollowedHopByHop)
{
    struct Case {
        int status;
        std::string location; // "OTHER" stands for the other server's address
        ZmDword error;        // 0: received
        ZmDword finalStatus;
        std::string body;
        std::vector<std::string> lines; // the requests the first server, then the other, read
    } cases[] = {
        {307, "/next", 0, 200, "here", {"POST /x q", "POST /next q"}},
        {308, "http://OTHER/moved?a=1", 0, 200, "there", {"POST /x q", "POST /moved?a=1 q"}},
        {301, "/next", 0, 200, "here", {"POST /x q", "GET /next "}},
        {302, "next", 0, 200, "here", {"POST /x q", "GET /next "}},
        {303, "//OTHER/seen", 0, 200, "there", {"POST /x q", "GET /seen "}},
        {302, "", 0, 302, "moved", {"POST /x q"}},
        {307, "/x", ZM_ERROR_WINHTTP_REDIRECT_FAILED, 0, "", std::vector<std::string>(11, "POST /x q")},
        {307, "ftp://OTHER/x", ZM_ERROR_WINHTTP_REDIRECT_FAILED, 0, "", {"POST /x q"}},
    };
    auto lineOf = [](const Seen &s) { return s.line.substr(0, s.line.rfind(' ')) + " " + s.body; };
    for (bool own : {false, true}) {
        zmWinHttpSetOwnExchanges(own);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(own ? "own road " : "libcurl ") + std::to_string(c.status) + " " +
                         c.location);
            ScriptedServer other([](const Seen &) { return answer("there"); });
            std::string location = c.location;
            if (size_t at = location.find("OTHER"); at != std::string::npos)
                location.replace(at, 5, "127.0.0.1:" + std::to_string(other.port()));
            ScriptedServer server([&](const Seen &r) {
                if (r.line.rfind("POST /x ", 0) != 0)
                    return answer("here");
                return "HTTP/1.1 " + std::to_string(c.status) + " Moved\r\n" +
                       (location.empty() ? "" : "Location: " + location + "\r\n") +
                       "Content-Length: 5\r\n\r\nmoved";
            });
            Connected link(server.port());
            Outcome o = exchange(link.connect, 0, "q");
            EXPECT_EQ(o.received, c.error == 0);
            if (c.error) {
                EXPECT_EQ(o.error, c.error);
                EXPECT_FALSE(zmWinHttpErrorText(o.error).empty());
            } else {
                EXPECT_EQ(o.status, c.finalStatus);
                EXPECT_EQ(o.body, c.body);
            }
            std::vector<std::string> lines;
            for (ScriptedServer *s : {&server, &other})
                for (const Seen &seen : s->seen())
                    lines.push_back(lineOf(seen));
            EXPECT_EQ(lines, c.lines);
            // A short body of an answer that is followed leaves its connection to the next hop.
            if (server.seen().size() > 1) {
                EXPECT_EQ(server.seen()[1].connection, server.seen()[0].connection);
            }
        }
    }
    zmWinHttpSetOwnExchanges(true);
}

// A redirect's body is drained so that its connection carries the next hop,
// up to 1 MiB; one whose head announces more is not waited for: the next hop
// goes at once, on a new connection, and the time is all the next answer's.
// (The short body of the redirects above is drained.)
TEST_F(WinHttpTest, ARedirectAnnouncingMoreThanTheDrainTakesIsFollowedAtOnce)
{
    zmWinHttpSetDefaultTimeouts(0, 5000, 5000, 1000);
    for (bool own : {false, true}) {
        zmWinHttpSetOwnExchanges(own);
        SCOPED_TRACE(own ? "own road" : "libcurl");
        ScriptedServer server([](const Seen &r) {
            if (r.line.rfind("POST /x ", 0) != 0)
                return answer("here");
            return "HTTP/1.1 307 Moved\r\nLocation: /next\r\nContent-Length: 33554432\r\n\r\n" +
                   std::string(ScriptedServer::kTrickle) + "m";
        });
        Connected link(server.port());
        Outcome o = exchange(link.connect, 0, "q");
        EXPECT_TRUE(o.received) << o.text();
        EXPECT_EQ(o.status, 200u);
        EXPECT_EQ(o.body, "here");
        const std::vector<Seen> seen = server.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_NE(seen[1].connection, seen[0].connection);
    }
    zmWinHttpSetOwnExchanges(true);
}

// Server credentials follow a redirect on their own server only.
TEST_F(WinHttpTest, ServerCredentialsStayWithTheirServerOverRedirects)
{
    ScriptedServer other([](const Seen &) { return answer("there"); });
    const std::string away = "http://127.0.0.1:" + std::to_string(other.port()) + "/away";
    ScriptedServer server([&](const Seen &r) {
        const std::string to = r.line.rfind("POST /tunnel ", 0) == 0 ? "/again" : away;
        return "HTTP/1.1 307 Moved\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
    });
    Call c("127.0.0.1", server.port(), 0);
    ASSERT_TRUE(zmWinHttpSetCredentials(c.request, ZM_WINHTTP_AUTH_TARGET_SERVER,
                                        ZM_WINHTTP_AUTH_SCHEME_BASIC, "me", "pw", nullptr));
    ASSERT_TRUE(c.send("q"));
    ASSERT_TRUE(zmWinHttpReceiveResponse(c.request, nullptr));
    EXPECT_EQ(c.readAll(), "there");
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].line, "POST /again HTTP/1.1");
    for (const Seen &s : seen)
        EXPECT_EQ(s.header("Authorization"), "Basic bWU6cHc=");
    ASSERT_EQ(other.seen().size(), 1u);
    EXPECT_EQ(other.seen()[0].body, "q");
    EXPECT_EQ(other.seen()[0].header("Authorization"), "<none>");
}

// Once on https, a redirect never goes on in the clear: the 3xx is the
// caller's answer, and the plain server is never asked.
TEST_F(WinHttpTest, ARedirectFromHttpsToHttpIsNotFollowed)
{
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the layer's own exchanges" : "libcurl");
        zmWinHttpSetOwnExchanges(own);
        ScriptedServer plain([](const Seen &) { return answer("in the clear"); });
        const std::string down = "http://127.0.0.1:" + std::to_string(plain.port()) + "/x";
        Served served(true, [&](const Seen &) {
            return "HTTP/1.1 307 Moved\r\nLocation: " + down + "\r\nContent-Length: 0\r\n\r\n";
        });
        Connected link(served.port());
        Outcome o = exchange(link.connect, served.flags(), "q");
        EXPECT_TRUE(o.received);
        EXPECT_EQ(o.status, 307u);
        EXPECT_TRUE(plain.seen().empty());
    }
}

TEST_F(WinHttpTest, CallsOnTheWrongHandleOrInTheWrongStateFail)
{
    ZmHInternet session = zmWinHttpOpen("ua", ZM_WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    EXPECT_EQ(zmWinHttpConnect(session, "", 80, 0), nullptr);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_WINHTTP_INVALID_URL);
    EXPECT_EQ(zmWinHttpOpenRequest(session, "POST", "/", nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    ZmHInternet connect = zmWinHttpConnect(session, "127.0.0.1", 1, 0);
    ZmHInternet r = zmWinHttpOpenRequest(connect, "POST", "/", nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(zmWinHttpReceiveResponse(r, nullptr));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    ZmDword avail = 0;
    EXPECT_FALSE(zmWinHttpQueryDataAvailable(r, &avail));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    ZmDword none = 0;
    EXPECT_FALSE(zmWinHttpSetOption(session, ZM_WINHTTP_OPTION_SECURE_PROTOCOLS, &none, sizeof none));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_PARAMETER);
    zmWinHttpCloseHandle(r);
    zmWinHttpCloseHandle(connect);
    zmWinHttpCloseHandle(session);
}
} // namespace
