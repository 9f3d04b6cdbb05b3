// The updaters' builds of the runtime library, switched on once at start-up,
// and the few small routines they carry beside it:
//   zmUpdaterRuntimeInit   log entries with "[thread id] " and a final line
//                          feed, deletes that log nothing, one byte count
//                          for all mutex traces
//   zmUpdaterHeapChecks    heap checks on, their lines in log/heap.dbg
//   zmFileDeleteRetry      delete with retries, 4 attempts 1 s apart
//                          (zmFileDelete, so with its log line if any)
//   zmFileNamePart         the text after the last '/' (else '\')
//   zmStrStripChar         a copy without every occurrence of a character
// The rest of their routine table is the library's, with the same retries:
// move zmFileMove, replace zmFileReplace, write zmFileWriteText, read
// zmFileReadInto / zmFileReadAlloc, digits only zmIsDigits(text, 0), home
// folder zmRegGetServiceHomeDir, kill by image name zmKillProcessByImage
// (common/procimage.h), service control with zmServiceTextsUpdater
// (common/svcctl.h).
#pragma once

#include <string>

void zmUpdaterRuntimeInit();
// Opens heap.dbg in the home's log folder (the home must be set).
// Once per home: called again there it keeps the open log.
void zmUpdaterHeapChecks();

// 1 when the file is gone (or never was), 0 when the last retry failed.
int zmFileDeleteRetry(const char *path);

// Points into path; path itself when it has no separator.
const char *zmFileNamePart(const char *path);
// "" for a null text.
std::string zmStrStripChar(const char *text, char c);
