// The monitoring configuration buffer: the one in-memory copy of `ks.cfg`
// (or `qa.cfg` in QA mode) with its CRC-32, guarded by the 'cfg' mutex.
//   - zmCfgBufInit, zmCfgLoad, zmCfgBufUpdate store it;
//   - zmCfgBufGet hands a consumer a private copy only when the CRC changed
//     since the consumer's last look; zmCfgBufCrc is the CRC the server sees;
//   - zmCfgForEachSetting walks the setting lines of the main part, which
//     ends at the first "ZM_EXT_SEPARATOR" or "ZM_PATCH_GUID_SEPARATOR" line;
//   - the value parsers every section parser uses (zmCfgToInt, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#define ZM_CFG_EXT_SEPARATOR "ZM_EXT_SEPARATOR"
#define ZM_CFG_PATCH_SEPARATOR "ZM_PATCH_GUID_SEPARATOR"

void zmCfgBufInit();
// Reads the file (relative to the home) and stores it, or NULL when it could
// not be read. Returns 1 when the file was read.
int zmCfgLoad(const char *name);
// Stores a copy of the text (nullptr: none) and its CRC.
void zmCfgBufUpdate(const char *text);
// When the CRC differs from *lastCrc: *text becomes a copy of the text (or
// nullopt when none is stored), *lastCrc the current CRC, and 1 is returned;
// otherwise 0 and nothing is given.
int zmCfgBufGet(std::optional<std::string> *text, uint32_t *lastCrc);
uint32_t zmCfgBufCrc();
// Set while the communication thread runs: updates are then logged.
void zmCfgBufSetRunning(bool on);

// Reads a whole text file ("<home>/<name>" when relative). 1 and the text, or
// 0 with "zmGetConfiguration(): Failed to get file ..." to agent.dbg when log
// is set.
int zmGetConfiguration(const char *name, std::string *text, int relative, int log);
// The current directory, "" when it cannot be read.
std::string zmGetCwd();

// The lines of a configuration text: split on LF, where a line ending in the
// escape '+' continues on the next one (the '+' and the LF stay in it).
std::vector<std::string> zmCfgSplitLines(const std::string &text);
// The fields of a value, split on TAB with the same escape.
std::vector<std::string> zmCfgSplitFields(const std::string &value);
// Calls fn(line) for each setting line of the main part: at least 4
// characters, ':' third, not a "//" or "#" comment. The key is line[0..1],
// the value line.substr(3).
void zmCfgForEachSetting(const std::string &text, const std::function<void(const std::string &line)> &fn);

// Value parsers: -1 for NULL or "", 0 for a text that is not a number.
int zmCfgToInt(const char *value);
long zmCfgToLong(const char *value);
float zmCfgToFloat(const char *value);
// 1 for "1" or "true" in any case; 0 otherwise.
int zmCfgToBool(const char *value);
// `TO` value: flag field TAB seconds.
void zmCfgTrendOverrideParse(const char *value, int *enabled, int *seconds);
