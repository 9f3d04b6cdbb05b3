#include "zm/platform/utf8.h"

#include <iterator>

#include <unicode/utf8.h>

#include "platform/linux/caserun.h"

namespace
{

const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The case tables of the build (platform/gen/casemap_gen.cpp): part of every
// program, so that no library a machine may lack decides which names are one.
#include "casemap.inc"

bool ascii(unsigned char c)
{
    return c < 0x80;
}

// One code point at a time: ASCII stays in the loop, the rest goes through
// the decoder (ICU's header macros, nothing of its library) and the mapping;
// an invalid sequence is handed to invalid().
template <class Ascii, class Map, class Invalid>
std::string mapped(std::string_view text, Ascii asciiMap, Map map, Invalid invalid)
{
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        if (ascii(s[i])) {
            out += asciiMap(static_cast<char>(s[i]));
            ++i;
            continue;
        }
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            invalid(out, text.substr(start, i - start));
            continue;
        }
        uint8_t buf[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buf, n, map(c));
        out.append(reinterpret_cast<const char *>(buf), n);
    }
    return out;
}

void keep(std::string &out, std::string_view bytes)
{
    out.append(bytes);
}

} // namespace

bool zmUtf8IsValid(std::string_view text)
{
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        if (ascii(s[i])) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string zmUtf8Mend(std::string text)
{
    if (zmUtf8IsValid(text))
        return text;
    return mapped(
        text, [](char c) { return c; }, [](UChar32 c) { return c; },
        [](std::string &out, std::string_view) { out += kReplacement; });
}

namespace
{

// The longest prefix whose characters weigh at most max in all; each byte of
// an invalid sequence stands alone.
template <class Weight> size_t fitWithin(std::string_view text, size_t max, Weight weight)
{
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    size_t fit = 0, total = 0;
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            i = start + 1;
        total += weight(c, static_cast<size_t>(i - start));
        if (total > max)
            break;
        fit = static_cast<size_t>(i);
    }
    return fit;
}

} // namespace

size_t zmUtf8Fit(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    return fitWithin(text, maxBytes, [](UChar32, size_t bytes) { return bytes; });
}

size_t zmUtf8FitUtf16(std::string_view text, size_t maxUnits)
{
    return fitWithin(text, maxUnits, [](UChar32 c, size_t) { return c > 0xFFFF ? size_t{2} : size_t{1}; });
}

std::string zmUtf8Fold(std::string_view text)
{
    return mapped(
        text, [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; },
        [](UChar32 c) {
            return static_cast<UChar32>(
                zmCaseRunMap(kFoldRuns, std::size(kFoldRuns), static_cast<uint32_t>(c)));
        },
        keep);
}

std::string zmUtf8Upper(std::string_view text)
{
    return mapped(
        text, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; },
        [](UChar32 c) {
            return static_cast<UChar32>(
                zmCaseRunMap(kUpperRuns, std::size(kUpperRuns), static_cast<uint32_t>(c)));
        },
        keep);
}
