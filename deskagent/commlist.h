// The formats the desktop agent's communication thread reads and writes
// (the download list it shares with the sister updater is
// common/downloadlist.h):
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

struct zmMapEntry {
    std::string zip;
    uint32_t crc = 0;
};

enum class zmMapResult { Ok, Empty, Invalid, NotFound, EntryInvalid };

// The body of a map file: the first line begins with "TDWL_MAP"; carriage
// returns count as blanks; the first later line that begins with the OS id
// and a TAB, trimmed, must split at TAB into exactly three fields, the second
// an unsigned decimal CRC-32 and the third a package name that may become a
// file name.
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
