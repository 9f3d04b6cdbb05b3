// tmp/download/list.txt, the download list: the desktop agent writes a line
// for each package its communication thread has found, the sister updater
// reads the lines and fetches the packages. In common/ since both programs
// use it.
//   zmProductNameSafe    whether a package name may become a path
//   zmDownloadCrcParse   a CRC-32 as an unsigned decimal, nothing else
//   zmDownloadItem       one line of the list
//   zmDownloadValueSafe  whether a value may go into a line
//   zmDownloadListLine   one line as written
//   zmDownloadListParse  the lines as read, refused names left out
// The parser takes any bytes and never fails on them: what does not fit is
// left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zm/platform/platform.h"

#define ZM_DOWNLOAD_LIST "tmp" ZM_PATH_SEP_STR "download" ZM_PATH_SEP_STR "list.txt"
// The list's limit in characters; lines that would pass it wait for a later pass.
constexpr size_t ZM_DOWNLOAD_LIST_MAX = 9999;

// A name that is empty, absolute, holds "..", a drive, a control character,
// a backslash, or (without allowSubdir) any separator may not become a path;
// with allowSubdir one sub-folder level is allowed ("bin/x").
int zmProductNameSafe(const char *name, int allowSubdir);

// 1 and *crc for an unsigned 32-bit decimal number with nothing around it.
int zmDownloadCrcParse(const std::string &text, uint32_t *crc);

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
