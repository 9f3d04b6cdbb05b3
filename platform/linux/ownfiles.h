// The folders where the layer keeps its own state (scm/ with its run and log
// folders, the registry folder) and the lock files in them belong to this
// account: no other local user may put a file there first, hold its lock
// or swap it for another. This account and root are trusted; an older tool
// run under a wide umask may have left such a folder open.
//   zmOwnDirCheck   a folder that gives write to group or others is narrowed;
//                   a link, or a folder another account owns, is refused
//   zmOwnFileOpen   opens (creating it when missing) a file of such a folder;
//                   a link, or a file another account owns, is refused, never
//                   used
//   zmOwnFileNotOurs  whether a file there is another account's (a socket a
//                   service binds anew, say), never to be used
//   zmOwnLogLine    appends a stamped line to the folder's repair log (with
//                   once, only when no line of it says the same yet)
// The first three say in *line what they changed or refused ("" when
// nothing), for the caller's repair log.
#pragma once

#include <string>
#include <sys/types.h>

// true when dir is a folder of a trusted owner, writable by no one else
// (now). A missing folder is false with no line.
bool zmOwnDirCheck(const std::string &dir, std::string *line);
// The descriptor (close-on-exec), or -1: errno EPERM with *line when another
// account owns the file, else the open's error.
int zmOwnFileOpen(const std::string &path, int flags, mode_t mode, std::string *line);
// true, with *line, when path is there and another account owns it.
bool zmOwnFileNotOurs(const std::string &path, std::string *line);
// "<local time> <text>" as one line; the log is owner-only (narrowed when
// found wider). false when it could not be written.
bool zmOwnLogLine(const std::string &logPath, const std::string &text, bool once = false);
