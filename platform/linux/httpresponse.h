// The reader of one HTTP/1.1 response as its bytes come off a connection,
// for the WinHTTP stand-in's own exchanges on kept-alive connections:
//   ZmHttpResponse        status line, header lines, body bytes as they are
//                         decoded (Content-Length, chunked, or to the close),
//                         interim (1xx) answers skipped
//   ZmHttpResponse::feed  takes bytes; ::close  the peer's end of the stream
//   ZmHttpResponse::keepAlive  whether the connection may carry the next request
// Failures carry the libcurl result code libcurl gives the same answer, so
// that both roads of the stand-in report a broken server alike. A header
// line or block beyond its cap fails the answer instead of growing memory.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ZmHttpResponse
{
public:
    static constexpr size_t kLineCap = 100 * 1024;
    static constexpr size_t kHeadCap = 300 * 1024;

    enum class State { Head, Body, Done, Failed };

    // Takes what it can of len bytes: body bytes are appended to *body. It
    // stops at the end of the response or at a failure; the count it took.
    size_t feed(const char *data, size_t len, std::string *body);
    // The peer ended the stream: a body read to the close is complete, any
    // other unfinished answer fails.
    void close();

    State state() const { return state_; }
    bool headersDone() const { return state_ == State::Body || state_ == State::Done; }
    // CURLE_OK unless the state is Failed.
    CURLcode error() const { return error_; }
    // Any byte of an answer came.
    bool started() const { return seen_ > 0; }

    long status() const { return status_; }
    const std::string &statusLine() const { return statusLine_; }
    // "Name: value" lines of the final answer, without their line ends.
    const std::vector<std::string> &headers() const { return headers_; }
    // Done, and the server keeps the connection open for another request.
    bool keepAlive() const { return state_ == State::Done && keepAlive_; }

private:
    enum class Framing { Length, Chunked, Close };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    size_t feedHead(const char *data, size_t len);
    bool headLine(const std::string &line);
    bool startBody();
    size_t feedChunked(const char *data, size_t len, std::string *body);
    bool fail(CURLcode code);

    State state_ = State::Head;
    CURLcode error_ = CURLE_OK;
    uint64_t seen_ = 0;
    std::string line_;     // the unfinished line of the head or of a chunk size
    size_t headBytes_ = 0; // of the answer being read
    long status_ = 0;
    int minor_ = 1; // HTTP/1.x
    std::string statusLine_;
    std::vector<std::string> headers_;
    bool keepAlive_ = true;
    Framing framing_ = Framing::Close;
    Chunk chunk_ = Chunk::Size;
    uint64_t left_ = 0; // of the body (Length) or of the chunk (Data)
};
