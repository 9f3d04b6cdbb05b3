#include "platform/linux/httpresponse.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace
{

std::string trimmed(const std::string &s, size_t from = 0)
{
    size_t b = s.find_first_not_of(" \t", from);
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The value of a "Name: value" line when it is that header.
bool headerValue(const std::string &line, const char *name, std::string *value)
{
    size_t n = std::strlen(name);
    if (line.size() <= n || line[n] != ':' || strncasecmp(line.c_str(), name, n) != 0)
        return false;
    *value = trimmed(line, n + 1);
    return true;
}

// Whether a comma-separated list holds the token (any case).
bool hasToken(const std::string &list, const char *token)
{
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string item =
            trimmed(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (strcasecmp(item.c_str(), token) == 0)
            return true;
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return false;
}

// The last coding of a Transfer-Encoding list.
std::string lastToken(const std::string &list)
{
    size_t comma = list.rfind(',');
    return trimmed(comma == std::string::npos ? list : list.substr(comma + 1));
}

bool digitsOnly(const std::string &s)
{
    if (s.empty() || s.size() > 18)
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

bool ZmHttpResponse::fail(CURLcode code)
{
    state_ = State::Failed;
    error_ = code;
    return false;
}

size_t ZmHttpResponse::feed(const char *data, size_t len, std::string *body)
{
    size_t used = 0;
    while (used < len && (state_ == State::Head || state_ == State::Body)) {
        const char *p = data + used;
        size_t n = len - used;
        if (state_ == State::Head) {
            used += feedHead(p, n);
        } else if (framing_ == Framing::Chunked) {
            used += feedChunked(p, n, body);
        } else if (framing_ == Framing::Length) {
            size_t take = n < left_ ? n : static_cast<size_t>(left_);
            body->append(p, take);
            left_ -= take;
            used += take;
            if (left_ == 0)
                state_ = State::Done;
        } else {
            body->append(p, n);
            used += n;
        }
    }
    seen_ += used;
    return used;
}

void ZmHttpResponse::close()
{
    switch (state_) {
    case State::Head:
        fail(started() ? CURLE_WEIRD_SERVER_REPLY : CURLE_GOT_NOTHING);
        break;
    case State::Body:
        if (framing_ == Framing::Close) {
            state_ = State::Done;
            keepAlive_ = false;
        } else {
            fail(CURLE_PARTIAL_FILE);
        }
        break;
    case State::Done:
    case State::Failed:
        break;
    }
}

size_t ZmHttpResponse::feedHead(const char *data, size_t len)
{
    const void *nl = std::memchr(data, '\n', len);
    size_t take = nl ? static_cast<size_t>(static_cast<const char *>(nl) - data) + 1 : len;
    if (line_.size() + take > kLineCap || headBytes_ + take > kHeadCap) {
        fail(CURLE_WEIRD_SERVER_REPLY);
        return take;
    }
    line_.append(data, take);
    headBytes_ += take;
    // A stream that does not open like an HTTP answer is refused at once,
    // as libcurl refuses an HTTP/0.9 one, before waiting for a line end.
    if (statusLine_.empty() && line_.compare(0, std::min<size_t>(line_.size(), 5), "HTTP/", 0,
                                             std::min<size_t>(line_.size(), 5)) != 0) {
        fail(CURLE_UNSUPPORTED_PROTOCOL);
        return take;
    }
    if (!nl)
        return take;
    std::string line;
    line.swap(line_);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    headLine(line);
    return take;
}

bool ZmHttpResponse::headLine(const std::string &line)
{
    if (statusLine_.empty()) {
        // "HTTP/1.1 200 OK", "HTTP/1.0 404", "HTTP/2 200"
        const char *p = line.c_str() + 5;
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return fail(CURLE_WEIRD_SERVER_REPLY);
        int major = *p++ - '0';
        minor_ = 0;
        if (*p == '.') {
            if (!std::isdigit(static_cast<unsigned char>(p[1])))
                return fail(CURLE_WEIRD_SERVER_REPLY);
            minor_ = p[1] - '0';
            p += 2;
        }
        if (major != 1 || *p != ' ')
            return fail(CURLE_WEIRD_SERVER_REPLY);
        p++;
        if (!std::isdigit(static_cast<unsigned char>(p[0])) ||
            !std::isdigit(static_cast<unsigned char>(p[1])) ||
            !std::isdigit(static_cast<unsigned char>(p[2])) || (p[3] != '\0' && p[3] != ' '))
            return fail(CURLE_WEIRD_SERVER_REPLY);
        status_ = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
        statusLine_ = line;
        headers_.clear();
        return true;
    }
    if (!line.empty()) {
        headers_.push_back(line);
        return true;
    }
    if (status_ < 200) {
        // An interim answer; the real one follows on the same stream.
        statusLine_.clear();
        headBytes_ = 0;
        return true;
    }
    return startBody();
}

bool ZmHttpResponse::startBody()
{
    std::string value, length, coding;
    bool haveLength = false, close = false, keep = false;
    for (const std::string &h : headers_) {
        if (headerValue(h, "Content-Length", &value)) {
            if (!digitsOnly(value) || (haveLength && value != length))
                return fail(CURLE_WEIRD_SERVER_REPLY);
            length = value;
            haveLength = true;
        } else if (headerValue(h, "Transfer-Encoding", &value)) {
            coding = lastToken(value);
        } else if (headerValue(h, "Connection", &value)) {
            close = close || hasToken(value, "close");
            keep = keep || hasToken(value, "keep-alive");
        }
    }
    keepAlive_ = !close && (minor_ >= 1 || keep);
    state_ = State::Body;
    if (status_ == 204 || status_ == 304) {
        state_ = State::Done;
    } else if (strcasecmp(coding.c_str(), "chunked") == 0) {
        framing_ = Framing::Chunked;
        chunk_ = Chunk::Size;
    } else if (haveLength) {
        framing_ = Framing::Length;
        left_ = std::strtoull(length.c_str(), nullptr, 10);
        if (left_ == 0)
            state_ = State::Done;
    } else {
        framing_ = Framing::Close;
        keepAlive_ = false;
    }
    return true;
}

size_t ZmHttpResponse::feedChunked(const char *data, size_t len, std::string *body)
{
    if (chunk_ == Chunk::Data) {
        size_t take = len < left_ ? len : static_cast<size_t>(left_);
        body->append(data, take);
        left_ -= take;
        if (left_ == 0)
            chunk_ = Chunk::DataEnd;
        return take;
    }
    // Size, DataEnd and Trailer are lines.
    const void *nl = std::memchr(data, '\n', len);
    size_t take = nl ? static_cast<size_t>(static_cast<const char *>(nl) - data) + 1 : len;
    if (line_.size() + take > kLineCap) {
        fail(CURLE_RECV_ERROR);
        return take;
    }
    line_.append(data, take);
    if (!nl)
        return take;
    std::string line;
    line.swap(line_);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    switch (chunk_) {
    case Chunk::Size: {
        std::string hex = trimmed(line.substr(0, line.find(';')));
        if (hex.empty() || hex.size() > 16 ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            fail(CURLE_RECV_ERROR);
            break;
        }
        left_ = std::strtoull(hex.c_str(), nullptr, 16);
        chunk_ = left_ == 0 ? Chunk::Trailer : Chunk::Data;
        break;
    }
    case Chunk::DataEnd:
        if (!line.empty())
            fail(CURLE_RECV_ERROR);
        else
            chunk_ = Chunk::Size;
        break;
    case Chunk::Trailer:
        if (line.empty())
            state_ = State::Done;
        break;
    case Chunk::Data:
        break;
    }
    return take;
}
