#include "common/base64codec.h"

#include <cstdint>

namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLine = 76;

uint32_t value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}
} // namespace

std::string Base64::encode(const char *data, size_t len, bool lineBreaks) const
{
    std::string out;
    out.reserve(len / 3 * 4 + 4 + (lineBreaks ? len / 57 + 1 : 0));
    size_t written = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    for (size_t i = 0; i < len; i += 3) {
        if (lineBreaks && written && written % kLine == 0)
            out += '\n';
        uint32_t n = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < len)
            n |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < len)
            n |= p[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < len ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < len ? kAlphabet[n & 63] : '=';
        written += 4;
    }
    return out;
}

bool Base64::decode(const std::string &text, std::vector<char> *out, size_t max) const
{
    out->clear();
    size_t i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n'))
            i++;
        if (i + 4 > text.size())
            return true;
        const char *g = text.data() + i;
        uint32_t n = value(g[0]) << 18 | value(g[1]) << 12 | value(g[2]) << 6 | value(g[3]);
        size_t bytes = g[2] == '=' ? 1 : g[3] == '=' ? 2 : 3;
        if (out->size() + bytes > max)
            return false;
        out->push_back(static_cast<char>(n >> 16));
        if (bytes > 1)
            out->push_back(static_cast<char>(n >> 8));
        if (bytes > 2)
            out->push_back(static_cast<char>(n));
        i += 4;
    }
}
