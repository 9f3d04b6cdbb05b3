// The formats the desktop agent's communication thread reads and writes
// (the download list it shares with the sister updater is
// common/downloadlist.h):
//   zmMapLinkParse                  the m2 reply: where the map file is published
//   zmMapEntry, zmMapFileParse      a product's map file: the entry of an OS id
//   zmAllowedNV, zmAllowedParse     the NV pairs of the allowed list (m5)
// The parsers take any bytes and never fail on them: what does not fit is
// reported in the error text or left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/downloadlist.h"

#define ZM_MAP_HEADER "TDWL_MAP"

enum class zmLinkResult { Ok, None, TooLong, Invalid };

// The text of the reply's "string" element, unescaped and trimmed, into
// *link, and split at its last "/" into the link base and the map file name.
// None: no text or no "/" in it; TooLong: more than 255 characters (it is
// never cut into another address); Invalid: a link base that may not go into
// a line of the download list or the record, or a map name that is empty,
// holds a TAB or a line end, or does not fit the record.
zmLinkResult zmMapLinkParse(const char *page, std::string *link, std::string *base, std::string *map);

struct zmMapEntry {
    std::string zip;
    uint32_t crc = 0;
};

enum class zmMapResult { Ok, Empty, Invalid, NotFound, EntryInvalid };

// The body of a map file: the first line begins with "TDWL_MAP"; carriage
// returns count as blanks; the first later line that begins with the OS id
// and a TAB, trimmed, must split at TAB into exactly three fields, the second
// an unsigned decimal CRC-32 and the third a package name that may become a
// file name and fits the record (99 characters).
zmMapResult zmMapFileParse(const char *body, const char *osId, zmMapEntry *entry);

struct zmAllowedNV {
    std::string n, v;
};
// The NV elements of the ArrayOfNV element in document order, each once, with
// both texts. An element whose N or V is missing or empty is left out; one
// longer than 255 characters, or with an N or V longer than 49, is left out
// and counted in *tooLong. The scan ends at the first empty NV element, or
// where none follows. 0 without ArrayOfNV.
int zmAllowedParse(const char *page, std::vector<zmAllowedNV> *out, int *tooLong = nullptr);
