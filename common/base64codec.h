// Base64 by hand: the standard alphabet with "=" padding, the one encoder of
// the system and the tunnel's lenient decoder. It needs the standard library
// alone, so the gateway, which links none of the rest of the runtime library,
// codes its tunnel with it; common/base64 encodes with it too.
//   encode   with line breaks, a LF goes before a group once the characters
//            written are a non-zero multiple of 76
//   decode   CR and LF before a group are skipped; a group gives three
//            bytes, two when its fourth character is "=", one when its third
//            is; a character outside the alphabet counts as 0; an incomplete
//            last group is ignored
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class Base64
{
public:
    std::string encode(const char *data, size_t len, bool lineBreaks) const;
    // False when the bytes would pass max (out then holds max bytes at most).
    bool decode(const std::string &text, std::vector<char> *out, size_t max) const;
};
