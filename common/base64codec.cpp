#include "common/base64codec.h"

#include <algorithm>
#include <cstdint>

namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLine = 76;
constexpr size_t kStrictPiece = 1024;

// A character's six bits; "=" counts as 0, and -1 is outside the alphabet.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 0;
    return -1;
}

// The lenient rule: outside the alphabet counts as 0.
uint32_t value(char c)
{
    int v = sextet(c);
    return v < 0 ? 0 : static_cast<uint32_t>(v);
}

bool droppedAtEnd(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-';
}

enum class Piece { Decoded, Broken, OverMax };

// One piece of the strict rule (whole groups only), appended to out.
Piece decodePiece(std::string_view piece, std::vector<char> *out, size_t max)
{
    size_t begin = 0, end = piece.size();
    while (begin < end && (piece[begin] == ' ' || piece[begin] == '\t'))
        begin++;
    while (end - begin > 3 && droppedAtEnd(piece[end - 1]))
        end--;
    if ((end - begin) % 4)
        return Piece::Broken;
    size_t bytes = (end - begin) / 4 * 3;
    if (piece.size() > 2 && piece.back() == '=')
        bytes -= piece[piece.size() - 2] == '=' ? 2 : 1;
    char decoded[kStrictPiece / 4 * 3];
    for (size_t i = begin, at = 0; i < end; i += 4, at += 3) {
        int a = sextet(piece[i]), b = sextet(piece[i + 1]), c = sextet(piece[i + 2]),
            d = sextet(piece[i + 3]);
        if (a < 0 || b < 0 || c < 0 || d < 0)
            return Piece::Broken;
        uint32_t n = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
        decoded[at] = static_cast<char>(n >> 16);
        decoded[at + 1] = static_cast<char>(n >> 8);
        decoded[at + 2] = static_cast<char>(n);
    }
    if (out->size() + bytes > max)
        return Piece::OverMax;
    out->insert(out->end(), decoded, decoded + bytes);
    return Piece::Decoded;
}

bool decodeStrict(std::string_view text, std::vector<char> *out, size_t max)
{
    for (size_t at = 0; at < text.size(); at += kStrictPiece) {
        std::string_view piece = text.substr(at, kStrictPiece);
        Piece p = decodePiece(piece.substr(0, piece.size() / 4 * 4), out, max);
        if (p == Piece::OverMax)
            return false;
        if (p == Piece::Broken)
            return true;
    }
    return true;
}
} // namespace

std::string Base64::encode(const char *data, size_t len, bool lineBreaks) const
{
    std::string out;
    encode(data, len, lineBreaks, &out);
    return out;
}

void Base64::encode(const char *data, size_t len, bool lineBreaks, std::string *out) const
{
    constexpr size_t kLineGroups = kLine / 4;
    const size_t groups = (len + 2) / 3;
    const size_t breaks = lineBreaks && groups ? (groups - 1) / kLineGroups : 0;
    const size_t at = out->size();
    out->resize(at + groups * 4 + breaks);
    char *o = out->data() + at;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *whole = p + len / 3 * 3;
    // Line by line: a LF goes before each line after the first.
    const size_t lineBytes = lineBreaks ? kLineGroups * 3 : len;
    for (const auto *line = p; line < whole; line += lineBytes) {
        if (line != p)
            *o++ = '\n';
        const auto *end = whole - line > static_cast<ptrdiff_t>(lineBytes) ? line + lineBytes : whole;
        for (const auto *g = line; g < end; g += 3, o += 4) {
            const uint32_t n = static_cast<uint32_t>(g[0]) << 16 | static_cast<uint32_t>(g[1]) << 8 | g[2];
            o[0] = kAlphabet[n >> 18];
            o[1] = kAlphabet[(n >> 12) & 63];
            o[2] = kAlphabet[(n >> 6) & 63];
            o[3] = kAlphabet[n & 63];
        }
    }
    const size_t left = len % 3;
    if (!left)
        return;
    if (lineBreaks && whole > p && (whole - p) / 3 % kLineGroups == 0)
        *o++ = '\n';
    const uint32_t n =
        static_cast<uint32_t>(whole[0]) << 16 | (left > 1 ? static_cast<uint32_t>(whole[1]) << 8 : 0);
    o[0] = kAlphabet[n >> 18];
    o[1] = kAlphabet[(n >> 12) & 63];
    o[2] = left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
    o[3] = '=';
}

bool Base64::decode(std::string_view text, std::vector<char> *out, size_t max, Rules rules) const
{
    out->clear();
    if (rules == Strict)
        return decodeStrict(text, out, max);
    // Written in place: a group of four characters gives three bytes at most.
    out->resize(std::min(max, text.size() / 4 * 3));
    char *o = out->data();
    size_t n = 0, i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n'))
            i++;
        if (i + 4 > text.size())
            break;
        const char *g = text.data() + i;
        const uint32_t v = value(g[0]) << 18 | value(g[1]) << 12 | value(g[2]) << 6 | value(g[3]);
        const size_t bytes = g[2] == '=' ? 1 : g[3] == '=' ? 2 : 3;
        if (n + bytes > max) {
            out->resize(n);
            return false;
        }
        o[n] = static_cast<char>(v >> 16);
        if (bytes > 1)
            o[n + 1] = static_cast<char>(v >> 8);
        if (bytes > 2)
            o[n + 2] = static_cast<char>(v);
        n += bytes;
        i += 4;
    }
    out->resize(n);
    return true;
}
