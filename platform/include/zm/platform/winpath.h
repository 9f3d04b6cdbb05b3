// Relative paths that a peer, a manifest or a command file writes in Windows
// form ('\' separators, or '/' as Windows takes it too), made native.
//   zmWinRelPath   the native form, or why the path could lead out of its folder
#pragma once

#include <string>

// 1 and the path with ZM_PATH_SEP between its parts, as written otherwise
// (parts "" and "." stay for the caller's own rules); 0 and why ("has no
// name", "is an absolute path", "names a drive", "leaves the target folder")
// for an empty path, one that starts with a separator, a first real part
// holding ':' (a drive or a stream) or a ".." part. Callers keep refusals of their
// own (levels, names) and apply them to the native form.
int zmWinRelPath(const std::string &path, std::string *native, std::string *why);
