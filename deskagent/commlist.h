// The formats the desktop agent's communication thread reads and writes,
// shared with the sister updater:
//   zmMapEntry, zmMapFileParse      a product's map file: the entry of an OS id
//   zmAllowedNV, zmAllowedParse     the NV pairs of the allowed list (m5)
//   zmDownloadItem                  one line of tmp/download/list.txt
//   zmDownloadValueSafe             whether a value may go into a line
//   zmDownloadListLine              one line as written
//   zmDownloadListParse             the lines as read, refused names left out
// The parsers take any bytes and never fail on them: what does not fit is
// reported in the error text or left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zm/platform/platform.h"

#define ZM_MAP_HEADER "TDWL_MAP"
#define ZM_DOWNLOAD_LIST "tmp" ZM_PATH_SEP_STR "download" ZM_PATH_SEP_STR "list.txt"
// The list's limit in characters; lines that would pass it wait for a later pass.
constexpr size_t ZM_DOWNLOAD_LIST_MAX = 9999;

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
// The NV elements of the ArrayOfNV element in document order, each with both
// texts (at most 255 characters an element, 49 for N and V); the scan ends at
// the first NV that is missing, empty or lacks a text. 0 without ArrayOfNV.
int zmAllowedParse(const char *page, std::vector<zmAllowedNV> *out);

struct zmDownloadItem {
    std::string zip;
    uint32_t crc = 0;
    std::string linkBase;
};

// Not empty, no TAB, CR or LF, not ending in '+' (the reader's escape).
int zmDownloadValueSafe(const std::string &value);
// "%s\t%lu\t%s\n"; "" when the zip name or the link base may not go into a
// line, or the zip name may not become a file name.
std::string zmDownloadListLine(const std::string &zip, uint32_t crc, const std::string &linkBase);
// Lines at LF, fields at TAB, '+' escaping a separator; a line without
// exactly three fields, with a CRC that is not an unsigned decimal number or
// with a zip name that may not become a file name, or with a value the
// writer would refuse (an escaped separator in it, a final '+') is left out (counted in
// *skipped when given).
std::vector<zmDownloadItem> zmDownloadListParse(const char *text, int *skipped = nullptr);
