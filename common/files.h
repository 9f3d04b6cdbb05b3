// The file layer: descriptor calls that retry while another process holds a
// file, whole-file writes, copies checked by CRC-32, and file facts.
//   descriptors  openFile, closeFile, writeFileBytes, readFileBytes
//   names        zmFileDelete, zmFileMove, zmFileReplace, zmFileBaseName,
//                zmPathGetDir, zmPathDir, zmDirMake, zmDirMakePath
//   contents     zmFileWriteText, zmFileWriteBytes, zmFileReadInto,
//                zmFileReadAlloc, zmFileHasEofLine, zmFileHoldsText
//   copies       zmFileCopyToPath, zmFileCopyChecked
//   facts        zmPathExists, zmFileMTime, zmFileSize, zmGetCwd, zmFileIsUnicode
//   start-up     zmFileRemoveStaleTemps (what killed writers left behind)
// Paths are used as given (callers build them below the home with
// zmHomePath); both '/' and '\' count as separators where a path is cut.
// Error texts go into caller buffers of ZM_ERR_LEN bytes, never to a log;
// only zmFileDelete logs its own failure (to agent.dbg).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <sys/types.h>

#include "common/memory.h"

struct zmDebugRec;

// Opens a descriptor, trying 3 more times one second apart while the failure
// is one that may pass (a file busy, descriptors short); a missing file or
// folder, a name too long or a folder fails at once. -1 with err and errno.
int openFile(const char *path, int flags, int mode, char *err);
int closeFile(int fd, char *err);
// Writes all len bytes (short writes are continued); len, or -1 and err.
ssize_t writeFileBytes(int fd, const void *data, size_t len, char *err);
ssize_t readFileBytes(int fd, void *buffer, size_t len, char *err);

// 1 when the file is gone (4 attempts one second apart), else 0 and a log line.
int zmFileDelete(const char *path);
// The log of zmFileDelete's failure line, agent.dbg unless a program sets its
// own; NULL writes none (the robot and the desktop agent).
void zmFileDeleteSetLog(zmDebugRec **log);
// Renames source to target; with replace the target is deleted first.
int zmFileMove(const char *source, const char *target, int replace);
int zmFileReplace(const char *source, const char *target);
// The name up to its first unescaped '.'; out of size bytes.
int zmFileBaseName(const char *name, char *out, size_t size);
// The text before the last separator, "" when there is none.
int zmPathGetDir(const char *path, char *out, size_t size);
// The same, whole: a folder made from it is never named by a cut front.
std::string zmPathDir(const std::string &path);
// 0 when the folder was created, -1 otherwise (also when it exists).
int zmDirMake(const char *path);
// Creates every folder of the path from the first down; the last result.
int zmDirMakePath(const char *path);

// Writes the whole text. Overwriting goes through a temporary file in the same
// folder ("<name>.~<pid>-<n>.tmp") and a rename, so a reader never sees half a
// file and a failed write leaves the old one; appending adds it at the end.
// Each of 4 attempts, one second apart, is an openFile; an open that cannot
// pass by waiting ends them at once.
// 1 when every byte is on disk, else 0 and, when err is given, the reason.
// append may also hold ZM_FILE_NOSYNC: the whole-file write then skips the
// fsync, for files that live seconds (data points): they survive a crash of
// the program, not always one of the machine.
// A file the write creates gets mode (less the process's mask): 0600 keeps
// one that holds secrets to its owner. A rewrite keeps the file's own mode,
// less what mode lacks.
enum { ZM_FILE_APPEND = 1, ZM_FILE_NOSYNC = 2 };
int zmFileWriteText(const char *path, const char *text, int append, char *err = nullptr, int mode = 0666);
int zmFileWriteBytes(const char *path, const void *data, size_t len, int append, char *err = nullptr,
                     int mode = 0666);
// For tests: a full disk or a failing device. For each write of
// zmFileWriteBytes the function gets the target path and returns 0, or an
// errno with which that write then fails after half its bytes. nullptr: none.
void zmFileSetWriteFault(std::function<int(const std::string &path)> fault);
// Zero-fills buffer and reads the file as text (CR LF as LF) in whole blocks
// of 4094 bytes while the total stays below size. 1 when the file opened.
int zmFileReadInto(const char *path, char *buffer, size_t size);
// The whole text file in a new terminated buffer; NULL and err when missing,
// empty or out of memory.
char *zmFileReadAlloc(const char *path, char *err);
// 1 when the file's last line begins with "EOF" (a state file written whole).
int zmFileHasEofLine(const char *path);
// 1 when path is a plain file (not a link) whose bytes are exactly text, so
// that a writer can leave alone a file that already says what it would write.
int zmFileHoldsText(const char *path, const char *text);

// Optionally deletes the target, creates its folder and copies over it.
int zmFileCopyToPath(const char *source, const char *target, int deleteFirst);
// Copies until the CRC-32 of the copy matches the source's, 4 rounds at most.
// Without deleteFirst a reader of the target finds the old file or the new
// one at every moment (the copy replaces it by a rename).
int zmFileCopyChecked(const char *source, const char *target, int deleteFirst = 1);

int zmPathExists(const char *path);
// -1 when the path does not exist.
time_t zmFileMTime(const char *path);
int64_t zmFileSize(const char *path);
// 1 when the first 80 bytes of the file read as UTF-16 text: a byte-order
// mark, or a zero in every other byte (every odd or every even one); 0 also
// for a file that cannot be read or holds less than two bytes.
int zmFileIsUnicode(const char *path);
// The current directory, "" when it cannot be read.
std::string zmGetCwd();

// Removes the temporary files of whole-file writes whose writer is gone (a
// kill during the write), in folder and in the folders up to depth levels
// below it (links are not followed). A writer is gone when its pid runs no
// process, or one that started after the file was last written (the pid was
// taken again); other files are left alone. *removed counts the files
// removed; 0 and err when one could not be removed (the others still go).
int zmFileRemoveStaleTemps(const char *folder, int depth, int *removed, char *err);
