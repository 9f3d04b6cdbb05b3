// The reader of one HTTP/1.1 response as its bytes come off a connection,
// for the WinHTTP stand-in's own exchanges on kept-alive connections:
//   ZmHttpResponse        status line, header lines, body bytes as they are
//                         decoded (Content-Length, chunked, or to the close),
//                         interim (1xx) answers skipped
//   ZmHttpResponse::feed  takes bytes; ::close  the peer's end of the stream
//   ZmHttpResponse::keepAlive  whether the connection may carry the next request
// It reads an answer as libcurl 7.88 reads it, its leniencies and its caps
// included, and fails with the result code libcurl gives the same bytes, so
// that both roads of the stand-in give a caller the same answer, and report a
// broken or hostile server alike. The one difference: a body in a transfer
// coding other than chunked fails (libcurl would inflate gzip and deflate,
// which no server sends unasked). No part of an answer grows memory past its
// cap.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ZmHttpResponse
{
public:
    // libcurl's caps: one head line, every head line of a request's answers
    // (interim ones too), one trailer line.
    static constexpr size_t kLineCap = 100 * 1024;
    static constexpr size_t kHeadCap = 300 * 1024;
    static constexpr size_t kTrailerCap = 4 * 1024;

    enum class State { Head, Body, Done, Failed };

    // Takes what it can of len bytes: body bytes are appended to *body. It
    // stops at the end of the response or at a failure; the count it took.
    size_t feed(const char *data, size_t len, std::string *body);
    // The peer ended the stream: a body read to the close is complete, and so
    // is an answer cut in its head after its status line (as libcurl takes
    // it); any other unfinished answer fails.
    void close();

    State state() const { return state_; }
    // The head of the final answer has been read; its body may have failed since.
    bool headersDone() const { return headDone_; }
    // CURLE_OK unless the state is Failed.
    CURLcode error() const { return error_; }
    // Any byte of an answer came.
    bool started() const { return seen_ > 0; }

    long status() const { return status_; }
    const std::string &statusLine() const { return statusLine_; }
    // "Name: value" lines of the final answer, without their line ends.
    const std::vector<std::string> &headers() const { return headers_; }
    // Hands over the status line and the header lines once headersDone();
    // both accessors above are empty after it.
    void takeHead(std::string *statusLine, std::vector<std::string> *headers);
    // Done, and the server keeps the connection open for another request.
    bool keepAlive() const { return state_ == State::Done && keepAlive_; }

private:
    enum class Framing { Length, Chunked, Close };
    // libcurl's steps through a chunked body.
    enum class Chunk { Hex, Lf, Data, PostLf, Trailer, TrailerCr, TrailerPostCr, Stop };

    size_t feedHead(const char *data, size_t len);
    // A whole head line, with its line end.
    bool headLine(const std::string &raw);
    bool headerLine(const std::string &raw, size_t end);
    void endOfHead();
    size_t feedChunked(const char *data, size_t len, std::string *body);
    bool trailerEnd();
    bool take(const char *data, size_t len, std::string *body);
    bool fail(CURLcode code);

    State state_ = State::Head;
    CURLcode error_ = CURLE_OK;
    uint64_t seen_ = 0;
    std::string line_;     // the unfinished head line
    size_t headBytes_ = 0; // of every answer so far
    bool headDone_ = false;
    long status_ = 0;
    int version_ = 11; // 10, 11 or 20
    std::string statusLine_;
    std::vector<std::string> headers_;

    // what the headers of the answer say
    bool haveLength_ = false, lengthOverflow_ = false;
    uint64_t length_ = 0;
    bool chunked_ = false, foreignCoding_ = false;
    int codings_ = 0;
    bool closeAsked_ = false, keepAsked_ = false;

    bool keepAlive_ = false;
    Framing framing_ = Framing::Close;
    Chunk chunk_ = Chunk::Hex;
    uint64_t left_ = 0;     // of the body (Length) or of the chunk (Data)
    std::string hex_;       // the chunk size's digits so far
    size_t trailerLen_ = 0; // of the trailer line being read
    char trailerFirst_ = 0;
    bool trailerColon_ = false;
};
