#include "platform/linux/httpresponse.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

struct Got {
    ZmHttpResponse::State state;
    CURLcode error;
    long status;
    std::vector<std::string> headers;
    std::string body;
    bool keepAlive;
    size_t used;
};

// Feeds the bytes in pieces of `step` (0: all at once), then the peer's end
// when asked.
Got read(const std::string &bytes, size_t step, bool thenClose)
{
    ZmHttpResponse r;
    Got g{};
    size_t at = 0;
    while (at < bytes.size()) {
        size_t n = step ? std::min(step, bytes.size() - at) : bytes.size() - at;
        size_t used = r.feed(bytes.data() + at, n, &g.body);
        g.used += used;
        if (used < n)
            break;
        at += n;
    }
    if (thenClose)
        r.close();
    g.state = r.state();
    g.error = r.error();
    g.status = r.status();
    g.headers = r.headers();
    g.keepAlive = r.keepAlive();
    return g;
}

using S = ZmHttpResponse::State;

TEST(HttpResponse, ReadsEveryFramingWhateverPiecesTheBytesComeIn)
{
    struct Case {
        const char *what;
        std::string bytes;
        bool thenClose;
        S state;
        CURLcode error;
        long status;
        std::string body;
        bool keepAlive;
        size_t extra; // bytes left past the answer
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nzmsessionid: N6\r\n\r\nO&0&0&", false, S::Done,
         CURLE_OK, 200, "O&0&0&", true, 0},
        {"length, LF only", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, S::Done, CURLE_OK, 200, "ok",
         true, 0},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, S::Done, CURLE_OK, 200, "",
         true, 0},
        {"bytes past the answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokXY", false, S::Done,
         CURLE_OK, 200, "ok", true, 2},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=1\r\nO&0&\r\n2\r\n0&\r\n0\r\nT: 1\r\n\r\n",
         false, S::Done, CURLE_OK, 200, "O&0&0&", true, 0},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: identity, "
         "chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
         false, S::Done, CURLE_OK, 200, "0123456789", true, 0},
        {"chunk sizes as libcurl reads them: digits, then anything to the line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2xyz\r\nO&\r\n4 ; e\r\n0&0&\r\r\n0\n\n", false,
         S::Done, CURLE_OK, 200, "O&0&0&", true, 0},
        {"a coding other than chunked fails its body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nxy", false, S::Failed,
         CURLE_BAD_CONTENT_ENCODING, 200, "", false, 0},
        {"to the close", "HTTP/1.1 200 OK\r\n\r\nall of it", true, S::Done, CURLE_OK, 200, "all of it", false,
         0},
        {"to the close, still open", "HTTP/1.1 200 OK\r\n\r\npart", false, S::Body, CURLE_OK, 200, "part",
         false, 0},
        {"interim answers skipped",
         "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 201 Made\r\nContent-Length: 1\r\n\r\nx", false,
         S::Done, CURLE_OK, 201, "x", true, 0},
        {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, S::Done, CURLE_OK,
         204, "", true, 0},
        {"close asked", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 1\r\n\r\nx", false, S::Done,
         CURLE_OK, 200, "x", false, 0},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, S::Done, CURLE_OK, 200,
         "x", false, 0},
        {"HTTP/1.0 kept alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx",
         false, S::Done, CURLE_OK, 200, "x", true, 0},
        {"empty reply", "", true, S::Failed, CURLE_GOT_NOTHING, 0, "", false, 0},
        {"cut in the status line", "HTTP/1.1 20", true, S::Failed, CURLE_WEIRD_SERVER_REPLY, 0, "", false, 0},
        {"cut in the head after the status line: an answer without a body",
         "HTTP/1.1 200 OK\r\nX: 1\r\nContent-Le", true, S::Done, CURLE_OK, 200, "", false, 0},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", true, S::Failed,
         CURLE_PARTIAL_FILE, 200, "short", false, 0},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, S::Failed,
         CURLE_PARTIAL_FILE, 200, "ab", false, 0},
        {"not HTTP", "<html>hello</html>", false, S::Failed, CURLE_UNSUPPORTED_PROTOCOL, 0, "", false, 0},
        {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n", false, S::Failed, CURLE_UNSUPPORTED_PROTOCOL, 0, "",
         false, 0},
        {"other version", "HTTP/1.2 200 OK\r\n\r\n", false, S::Failed, CURLE_UNSUPPORTED_PROTOCOL, 0, "",
         false, 0},
        {"HTTP/2 without a minor version", "HTTP/2 200\r\n\r\nx", true, S::Done, CURLE_OK, 200, "x", false,
         0},
        {"101 without an upgrade asked: the rest is its body",
         "HTTP/1.1 101 Switching\r\n\r\nHTTP/1.1 200 OK\r\n", true, S::Done, CURLE_OK, 101,
         "HTTP/1.1 200 OK\r\n", false, 0},
        {"header line without a colon", "HTTP/1.1 200 OK\r\nX: 1\r\nGarbage\r\n\r\n", false, S::Failed,
         CURLE_WEIRD_SERVER_REPLY, 200, "", false, 0},
        {"nothing to fold into", "HTTP/1.1 200 OK\r\n folded: 1\r\n\r\n", false, S::Failed,
         CURLE_BAD_FUNCTION_ARGUMENT, 200, "", false, 0},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, S::Failed,
         CURLE_WEIRD_SERVER_REPLY, 200, "", false, 0},
        {"lengths disagree: the last one counts",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy", false, S::Done, CURLE_OK, 200,
         "xy", true, 0},
        {"a length and what follows it", "HTTP/1.1 200 OK\r\nContent-Length: +2, 2\r\n\r\nxy", false, S::Done,
         CURLE_OK, 200, "xy", true, 0},
        {"a length past 2^63: the body runs to the close",
         "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nxy", true, S::Done, CURLE_OK, 200,
         "xy", false, 0},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n zz\r\n", false, S::Failed,
         CURLE_RECV_ERROR, 200, "", false, 0},
        {"chunk size past 2^63", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\n",
         false, S::Failed, CURLE_RECV_ERROR, 200, "", false, 0},
        {"trailer without a colon",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: 1\r\nT\r\n\r\n", false, S::Failed,
         CURLE_BAD_FUNCTION_ARGUMENT, 200, "", false, 0},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY\r\n",
         false, S::Failed, CURLE_RECV_ERROR, 200, "a", false, 0},
    };
    for (const Case &c : cases) {
        for (size_t step : {size_t{0}, size_t{1}, size_t{7}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(step));
            Got g = read(c.bytes, step, c.thenClose);
            EXPECT_EQ(g.state, c.state);
            EXPECT_EQ(g.error, c.error);
            if (c.state != S::Failed || c.status) {
                EXPECT_EQ(g.status, c.status);
            }
            EXPECT_EQ(g.body, c.body);
            EXPECT_EQ(g.keepAlive, c.keepAlive);
            if (c.state == S::Done) {
                EXPECT_EQ(g.used, c.bytes.size() - c.extra);
            }
        }
    }
}

TEST(HttpResponse, KeepsTheFinalAnswersHeaderLinesAsTheyCame)
{
    Got g = read("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                 "HTTP/1.1 200 OK\r\nzmsessionid: abc\r\nX-Two:  2 \r\n folded\r\nContent-Length: 0\r\n\r\n",
                 3, false);
    EXPECT_EQ(g.headers,
              (std::vector<std::string>{"zmsessionid: abc", "X-Two:  2 ", " folded", "Content-Length: 0"}));
}

// One endless line, endless header lines and endless interim answers fail
// at libcurl's caps, with libcurl's codes, instead of growing.
TEST(HttpResponse, AHostileHeadFailsAtItsCapInsteadOfGrowing)
{
    struct Case {
        const char *what;
        std::string start, piece;
        CURLcode error;
    } cases[] = {
        {"one endless line", "HTTP/1.1 200 OK\r\n", std::string(4096, 'a'), CURLE_OUT_OF_MEMORY},
        {"endless lines", "HTTP/1.1 200 OK\r\n", "X-Pad: " + std::string(4000, 'a') + "\r\n",
         CURLE_RECV_ERROR},
        {"endless interim answers", "",
         "HTTP/1.1 100 Continue\r\nX-Pad: " + std::string(4000, 'a') + "\r\n\r\n", CURLE_RECV_ERROR},
        {"one endless trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n",
         std::string(1000, 't'), CURLE_RECV_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZmHttpResponse r;
        std::string body;
        r.feed(c.start.data(), c.start.size(), &body);
        size_t fed = 0;
        while (r.state() != ZmHttpResponse::State::Failed && fed < 4 * ZmHttpResponse::kHeadCap) {
            r.feed(c.piece.data(), c.piece.size(), &body);
            fed += c.piece.size();
        }
        EXPECT_EQ(r.state(), ZmHttpResponse::State::Failed);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_LE(fed, ZmHttpResponse::kHeadCap + c.piece.size());
    }
}

} // namespace
