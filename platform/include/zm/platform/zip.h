// ZIP archives, through the UnZip entry point that the programs call in their
// own process with an argument vector built from a command line such as
// "unzip -oq <archive> -d <folder>":
//   zmUnzip   extracts a whole archive into a folder
// An archive is refused as a whole, before anything is written, when an entry
// would leave the folder (absolute names, "..", drive letters) or is a
// symbolic link. Files are written next to their final name and renamed into
// place once every entry has been read and checked, so a corrupt archive
// leaves the files already in the folder as they were. Permission bits stored by a Unix archiver are
// kept up to 0755 (write for group and others, set-id and sticky bits dropped; files and
// folders alike); other entries get 0644, folders 0755.
// Size: an archive whose entries declare more bytes in all than maxBytes, or
// than the free space of the target's file system less 64 MiB, is refused
// before anything is written; an entry that holds more than it declares
// ends the extraction, and what it had written goes (with the folders it
// made). Refusals begin "refused:" and give both sizes.
//   zmUnzipHasRoom  whether an archive that lacked room would fit there now
//   zmZipUnavailable  why no archive can be read or written in this process
//                     (the ZIP library cannot be loaded): a failure outside
//                     every archive, which refuses none
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The room an extraction lacked on the target's file system: refused since
// the free space (not the cap) was short, or a write found the disk full.
// bytes is what the entries declare; 0 for every other failure, which lies
// in the archive or the cap and stays.
struct ZmUnzipRoom {
    uint64_t bytes = 0;
    std::string folder; // the target, absolute
};

// argv[0] is the program name; then, in any order, the archive, "-d" and the
// folder (default: the current one), and the options "-o" (overwrite
// existing files; without it they are kept) and "-q" (quiet; without it each
// entry is printed as UnZip does), which may be combined ("-oq"). 1 when
// every entry is in place; 0 with an English error text. maxBytes: the
// programs pass the setting zmMaxUnpackBytes. room, when given, tells a
// failure for want of room.
int zmUnzip(const std::vector<std::string> &argv, uint64_t maxBytes, std::string *error,
            ZmUnzipRoom *room = nullptr);
// 1 when bytes now pass zmUnzip's free-space check in folder.
int zmUnzipHasRoom(const std::string &folder, uint64_t bytes);

// Why no ZIP archive can be read or written here: the library cannot be
// loaded (the first call loads it); nullptr when archives can be. A caller
// keeps what it would unpack for a later try: nothing lies in the archive.
const char *zmZipUnavailable();
// Tests: while hidden, the process is one without the ZIP library.
void zmZipLibHide(bool hidden);
