// A file read or written whole. Written: its bytes go to a temporary file in the target's
// folder, which then replaces the target in one rename, so a reader never sees
// half a file and a write that fails leaves the old one. It needs POSIX and
// the standard library alone, so the gateway, which links none of the rest of
// the runtime library, writes its files with the same writer as common/files.
//   zmWholeFileWrite   one write; the step that failed, with its errno
//   zmWholeFileRead    every byte of a file, as it is on disk
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class zmWholeStep { Done, Open, Fill, Sync, Close, Rename };

struct zmWholeFile {
    // Of a file the write creates, less the process's mask; a rewrite keeps
    // the file's own mode, less what this one lacks.
    int mode = 0666;
    bool sync = false; // fsync before the rename
    // Opens tmp for writing: a descriptor, or -1 with errno. Unset: open(2)
    // with O_CREAT | O_TRUNC, refusing a link planted at tmp.
    std::function<int(const char *tmp)> open;
};

// Writes path through tmp, a name in its folder; fill writes the content to
// the descriptor (false with errno on failure). On any failure after the open,
// tmp is removed. *error: the failed step's errno.
zmWholeStep zmWholeFileWrite(const std::string &path, const std::string &tmp,
                             const std::function<bool(int fd)> &fill, const zmWholeFile &how = {},
                             int *error = nullptr);
// The same with the bytes given, short writes continued.
zmWholeStep zmWholeFileWrite(const std::string &path, const std::string &tmp, std::string_view bytes,
                             const zmWholeFile &how = {}, int *error = nullptr);

// Every byte of the file (NULs, CRs and a missing last line end kept); false
// when it cannot be opened, *bytes then left alone.
bool zmWholeFileRead(const std::string &path, std::string *bytes);
