// Meta input files: one named value for the agent to report as meta data.
// A file api/<name>.mi holds "col=<column>\nval=<value>\n"; the agent reads
// it, queues a meta data point and deletes it (agent/core/meta.h).
//   zmApiMetaPath        "<home>/api/<name>.mi"
//   zmApiMetaWriteFile   writes one file whole (the newest value wins)
//   zmApiMetaWrite       the same in the api folder of this program's home
//   zmApiMetaInternalAlert, zmApiMetaUpdaterVersion, zmApiMetaUpdated
//                        the three files the agent updater writes (the
//                        gateway updater writes the alert too)
// Nothing is reported when a file cannot be written: the next occasion
// writes it again.
#pragma once

#include <cstdint>
#include <string>

#define ZM_META_ALERT_NAME "internalAlert"
#define ZM_META_ALERT_COLUMN "Internal Alert"
#define ZM_META_VERSION_NAME "update-version"
#define ZM_META_VERSION_COLUMN "ZM_Updater"
#define ZM_META_UPDATED_NAME "updated"
#define ZM_META_UPDATED_COLUMN "Updated"

std::string zmApiMetaPath(const std::string &home, const char *name);

// 1 when written. Nothing is written (0) unless path, column and value are
// all non-empty, nor when the column or the value holds a line break, which
// would add a line of its own to the file.
int zmApiMetaWriteFile(const char *path, const char *column, const char *value);
// The same as api/<name>.mi in the home; a name that would leave the api
// folder is refused.
int zmApiMetaWrite(const char *column, const char *value, const char *name);

// "Restarting <component> due to potential memory leak (<kb> > <limit> kb)"
// into the api folder of home (an updater's own, or the agent home).
int zmApiMetaInternalAlert(const std::string &home, const char *component, int64_t kb, int limitKb);
int zmApiMetaUpdaterVersion(const char *version);
// "1" in sync, "0" out of sync.
int zmApiMetaUpdated(int inSync);
