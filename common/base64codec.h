// Base64 by hand: the standard alphabet with "=" padding, the one encoder and
// the one decoder of the system. It needs the standard library alone, so the
// gateway, which links none of the rest of the runtime library, codes its
// tunnel with it; common/base64 encodes and decodes with it too.
//   encode   as a text of its own or onto the end of a buffer; with line
//            breaks, a LF goes before a group once the characters written
//            are a non-zero multiple of 76
//   decode   by one of two rules for a text that is not clean Base64, each
//            the one its callers have always had:
//     Lenient  (the tunnel's) CR and LF before a group are skipped; a group
//              gives three bytes, two when its fourth character is "=", one
//              when its third is; a character outside the alphabet counts
//              as 0; an incomplete last group is ignored
//     Strict   (the runtime library's) the text is read in pieces of 1024
//              characters, the last one cut to whole groups; in a piece,
//              spaces and tabs before the first group are skipped and
//              spaces, tabs, CR, LF and "-" after the last dropped; the rest
//              must be whole groups of the alphabet and "=" (which counts as
//              0), or decoding stops before the piece; a piece gives three
//              bytes a group, one less when its last character is "=" and
//              one less again when the one before is "=" too
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Base64
{
public:
    enum Rules { Lenient, Strict };

    std::string encode(const char *data, size_t len, bool lineBreaks) const;
    // The same, appended to *out.
    void encode(const char *data, size_t len, bool lineBreaks, std::string *out) const;
    // False when the bytes would pass max (out then holds max bytes at most).
    bool decode(std::string_view text, std::vector<char> *out, size_t max, Rules rules = Lenient) const;
};
