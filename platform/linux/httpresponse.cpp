#include "platform/linux/httpresponse.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The value after "Name:" when the line is that header (libcurl's checkprefix).
const char *valueOf(const std::string &raw, const char *name)
{
    const size_t n = std::strlen(name);
    if (raw.size() <= n || raw[n] != ':' || strncasecmp(raw.c_str(), name, n) != 0)
        return nullptr;
    return raw.c_str() + n + 1;
}

// Whether a comma-separated list holds the token (any case).
bool hasToken(const char *list, const char *token)
{
    const size_t n = std::strlen(token);
    for (const char *p = list;;) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        const char *end = std::strchr(p, ',');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        while (len && isSpace(p[len - 1]))
            len--;
        if (len == n && strncasecmp(p, token, n) == 0)
            return true;
        if (!end)
            return false;
        p = end + 1;
    }
}

// sscanf's %d of at most width characters (0: any): white space skipped, a
// sign, digits. False when no digit came.
bool scanInt(const char **at, int width, long *value)
{
    const char *p = *at;
    while (isSpace(*p))
        p++;
    int used = 0;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p++ == '-';
        used++;
    }
    long v = 0;
    int digits = 0;
    while ((width == 0 || used < width) && isDigit(*p)) {
        if (v < 100000000)
            v = v * 10 + (*p - '0');
        p++;
        used++;
        digits++;
    }
    if (!digits)
        return false;
    *value = negative ? -v : v;
    *at = p;
    return true;
}

// libcurl's reading of a status line (the line with its end): what
// sscanf(" HTTP/%1d.%1d%c%3d%c") gives and what libcurl makes of it.
// CURLE_OK with the code and the version (10, 11, 20), else
// CURLE_UNSUPPORTED_PROTOCOL.
CURLcode readStatusLine(const std::string &raw, long *code, int *version)
{
    const char *p = raw.c_str();
    while (isSpace(*p))
        p++;
    int fields = 0;
    long major = 0, minor = 0, status = 0;
    char separator = 0, digit4 = 0;
    if (std::strncmp(p, "HTTP/", 5) == 0) {
        const char *q = p + 5;
        if (scanInt(&q, 1, &major)) {
            fields = 1;
            if (*q == '.') {
                q++;
                if (scanInt(&q, 1, &minor)) {
                    fields = 2;
                    if (*q) {
                        separator = *q++;
                        fields = 3;
                        if (scanInt(&q, 3, &status)) {
                            fields = 4;
                            if (*q) {
                                digit4 = *q;
                                fields = 5;
                            }
                        }
                    }
                }
            }
        }
    }
    // " HTTP/%1[23] %d": an HTTP/2 or /3 status line without a minor version
    auto http2or3 = [&] {
        const char *q = p + 5;
        return (*q == '2' || *q == '3') && (++q, scanInt(&q, 0, &status));
    };
    if (fields == 1 && major >= 2 && http2or3()) {
        minor = 0;
        fields = 4;
        separator = ' ';
    } else if (isDigit(digit4) || (fields >= 4 && status < 100)) {
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    if (fields >= 4 && separator == ' ') {
        const long v = major * 10 + minor;
        if (v != 10 && v != 11 && v != 20)
            return CURLE_UNSUPPORTED_PROTOCOL;
        *version = static_cast<int>(v);
        *code = status;
        return CURLE_OK;
    }
    if (fields == 0) {
        // Nothing after "HTTP/" reads as a version: the prefix alone makes it
        // an answer, a 200 of HTTP/1.0.
        *version = 10;
        *code = 200;
        return CURLE_OK;
    }
    return CURLE_UNSUPPORTED_PROTOCOL;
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
        } else {
            size_t part = framing_ == Framing::Length && left_ < n ? static_cast<size_t>(left_) : n;
            if (!take(p, part, body))
                break;
            used += part;
            if (framing_ == Framing::Length && (left_ -= part) == 0)
                state_ = State::Done;
        }
    }
    seen_ += used;
    return used;
}

void ZmHttpResponse::close()
{
    switch (state_) {
    case State::Head:
        // libcurl counts an answer whose status line came as an answer, with
        // the header lines that came whole.
        if (!statusLine_.empty()) {
            headDone_ = true;
            state_ = State::Done;
            keepAlive_ = false;
        } else {
            fail(started() ? CURLE_WEIRD_SERVER_REPLY : CURLE_GOT_NOTHING);
        }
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
    if (line_.size() + take + 1 > kLineCap) {
        fail(CURLE_OUT_OF_MEMORY);
        return take;
    }
    line_.append(data, take);
    // A stream that does not open like an HTTP answer is refused at once,
    // as libcurl refuses an HTTP/0.9 one, before waiting for a line end.
    if (statusLine_.empty() && strncasecmp(line_.c_str(), "HTTP/", std::min<size_t>(line_.size(), 5)) != 0) {
        fail(CURLE_UNSUPPORTED_PROTOCOL);
        return take;
    }
    if (!nl)
        return take;
    const bool read = headLine(line_);
    headBytes_ += line_.size();
    line_.clear();
    if (read && headBytes_ > kHeadCap)
        fail(CURLE_RECV_ERROR);
    return take;
}

bool ZmHttpResponse::headLine(const std::string &raw)
{
    if (raw[0] == '\r' || raw[0] == '\n') {
        endOfHead();
        return true;
    }
    if (std::memchr(raw.data(), '\0', raw.size()))
        return fail(CURLE_WEIRD_SERVER_REPLY);
    size_t end = raw.size(); // without the line end
    while (end && (raw[end - 1] == '\n' || raw[end - 1] == '\r'))
        end--;
    if (statusLine_.empty()) {
        CURLcode rc = readStatusLine(raw, &status_, &version_);
        if (rc != CURLE_OK)
            return fail(rc);
        statusLine_.assign(raw, 0, end);
        return true;
    }
    return headerLine(raw, end);
}

bool ZmHttpResponse::headerLine(const std::string &raw, size_t end)
{
    // A line that begins blank continues the header before it: libcurl wants
    // a colon in any other line, and refuses a first header that begins blank.
    const bool blank = raw[0] == ' ' || raw[0] == '\t';
    if (!(blank && !headers_.empty())) {
        if (!std::memchr(raw.data(), ':', end))
            return fail(CURLE_WEIRD_SERVER_REPLY);
        if (blank)
            return fail(CURLE_BAD_FUNCTION_ARGUMENT);
    }
    if (headers_.empty())
        headers_.reserve(8);
    headers_.emplace_back(raw, 0, end);
    if (status_ < 200 && status_ != 101)
        return true; // an interim answer's headers say nothing of the body
    const bool bodyless = status_ == 204 || status_ == 304 || status_ == 101;
    if (const char *v = valueOf(raw, "Content-Length"); v && !bodyless) {
        // libcurl's curlx_strtoofft: blanks skipped, then a number that may
        // be followed by anything; a sign '-', other white space or no digit
        // is rubbish; a number beyond 2^63 leaves no length and no reuse.
        while (*v == ' ' || *v == '\t')
            v++;
        if (*v == '-' || isSpace(*v))
            return fail(CURLE_WEIRD_SERVER_REPLY);
        char *end = nullptr;
        errno = 0;
        long long n = std::strtoll(v, &end, 10);
        if (end == v)
            return fail(CURLE_WEIRD_SERVER_REPLY);
        if (errno == ERANGE) {
            lengthOverflow_ = true;
        } else {
            haveLength_ = true;
            length_ = static_cast<uint64_t>(n);
        }
    } else if (const char *codings = valueOf(raw, "Transfer-Encoding")) {
        // libcurl's list of codings: names up to each comma, "chunked" read
        // here, identity passed through, at most five stacked.
        const char *p = codings;
        do {
            while (*p == ' ' || *p == '\t' || *p == ',')
                p++;
            const char *name = p;
            size_t length = 0;
            for (; *p && *p != ','; p++)
                if (!isSpace(*p))
                    length = static_cast<size_t>(p - name) + 1;
            if (length == 7 && strncasecmp(name, "chunked", 7) == 0) {
                chunked_ = true;
            } else if (length) {
                if (codings_++ >= 5)
                    return fail(CURLE_BAD_CONTENT_ENCODING);
                const bool identity = (length == 8 && strncasecmp(name, "identity", 8) == 0) ||
                                      (length == 4 && strncasecmp(name, "none", 4) == 0);
                foreignCoding_ = foreignCoding_ || !identity;
            }
        } while (*p);
    } else if (const char *options = valueOf(raw, "Connection")) {
        closeAsked_ = closeAsked_ || hasToken(options, "close");
        keepAsked_ = keepAsked_ || hasToken(options, "keep-alive");
    }
    return true;
}

void ZmHttpResponse::takeHead(std::string *statusLine, std::vector<std::string> *headers)
{
    *statusLine = std::move(statusLine_);
    *headers = std::move(headers_);
    statusLine_.clear();
    headers_.clear();
}

void ZmHttpResponse::endOfHead()
{
    if (status_ < 200 && status_ != 101) {
        // An interim answer; the real one follows on the same stream.
        statusLine_.clear();
        headers_.clear();
        return;
    }
    headDone_ = true;
    keepAlive_ = !closeAsked_ && !lengthOverflow_ && (version_ == 11 || (version_ == 10 && keepAsked_));
    state_ = State::Body;
    if (status_ == 204 || status_ == 304) {
        state_ = State::Done;
    } else if (status_ == 101) {
        // Switching to nothing asked for: what follows is the body, to the close.
        framing_ = Framing::Close;
        keepAlive_ = false;
    } else if (chunked_) {
        framing_ = Framing::Chunked;
        chunk_ = Chunk::Hex;
    } else if (haveLength_) {
        framing_ = Framing::Length;
        left_ = length_;
        if (left_ == 0)
            state_ = State::Done;
    } else {
        framing_ = Framing::Close;
        keepAlive_ = false;
    }
}

bool ZmHttpResponse::take(const char *data, size_t len, std::string *body)
{
    if (len && foreignCoding_)
        return fail(CURLE_BAD_CONTENT_ENCODING);
    body->append(data, len);
    return true;
}

// libcurl's chunk reader, step by step: hex digits (16 at most), anything up
// to the LF, the data, CRs up to an LF, and trailer lines up to an empty one.
size_t ZmHttpResponse::feedChunked(const char *data, size_t len, std::string *body)
{
    size_t i = 0;
    while (i < len && state_ == State::Body) {
        const char c = data[i];
        switch (chunk_) {
        case Chunk::Hex:
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                if (hex_.size() >= 16) {
                    fail(CURLE_RECV_ERROR);
                    return i;
                }
                hex_ += c;
                i++;
            } else {
                const unsigned long long size = hex_.empty() ? 0 : std::strtoull(hex_.c_str(), nullptr, 16);
                if (hex_.empty() || size > static_cast<unsigned long long>(INT64_MAX)) {
                    fail(CURLE_RECV_ERROR);
                    return i;
                }
                left_ = size;
                hex_.clear();
                chunk_ = Chunk::Lf; // this byte is the first of what the LF ends
            }
            break;
        case Chunk::Lf:
            if (c == '\n')
                chunk_ = left_ ? Chunk::Data : Chunk::Trailer;
            i++;
            break;
        case Chunk::Data: {
            size_t part = len - i < left_ ? len - i : static_cast<size_t>(left_);
            if (!take(data + i, part, body))
                return i;
            i += part;
            if ((left_ -= part) == 0)
                chunk_ = Chunk::PostLf;
            break;
        }
        case Chunk::PostLf:
            if (c == '\n') {
                chunk_ = Chunk::Hex;
            } else if (c != '\r') {
                fail(CURLE_RECV_ERROR);
                return i;
            }
            i++;
            break;
        case Chunk::Trailer:
            if (c == '\r' || c == '\n') {
                if (!trailerLen_) {
                    chunk_ = Chunk::TrailerPostCr; // no trailer: the last line end
                    break;
                }
                if (!trailerEnd())
                    return i;
                chunk_ = Chunk::TrailerCr;
                if (c == '\n')
                    break; // TrailerCr takes it
            } else {
                if (trailerLen_ + 2 > kTrailerCap) {
                    fail(CURLE_RECV_ERROR);
                    return i;
                }
                if (!trailerLen_++)
                    trailerFirst_ = c;
                trailerColon_ = trailerColon_ || c == ':';
            }
            i++;
            break;
        case Chunk::TrailerCr:
            if (c != '\n') {
                fail(CURLE_RECV_ERROR);
                return i;
            }
            chunk_ = Chunk::TrailerPostCr;
            i++;
            break;
        case Chunk::TrailerPostCr:
            if (c != '\r' && c != '\n') {
                chunk_ = Chunk::Trailer; // another trailer line
                break;
            }
            if (c == '\r')
                i++;
            chunk_ = Chunk::Stop;
            break;
        case Chunk::Stop:
            if (c != '\n') {
                fail(CURLE_RECV_ERROR);
                return i;
            }
            state_ = State::Done;
            i++;
            break;
        }
    }
    return i;
}

// A trailer line ended: libcurl holds it with its CR LF within its cap, and
// takes only a "Name: value" line or a folded one.
bool ZmHttpResponse::trailerEnd()
{
    if (trailerLen_ + 3 > kTrailerCap)
        return fail(CURLE_RECV_ERROR);
    if (trailerFirst_ != ' ' && trailerFirst_ != '\t' && !trailerColon_)
        return fail(CURLE_BAD_FUNCTION_ARGUMENT);
    trailerLen_ = 0;
    trailerColon_ = false;
    return true;
}
