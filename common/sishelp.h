// Small helpers of the sister line's programs (robot agent, desktop agent,
// sister updater) beside the runtime library:
//   timers     zmTickSeconds, zmNextTimeAdd, zmTimeIsDue (monotonic)
//   identity   zmGetHostName, zmGetOsId, zmOsMajorFromOsId, zmWsaStartupOnce
//   arguments  zmArgGetInt, zmOverrideGetInt
//   files      zmFileCrc32 (text or binary), zmFileFirstLine
//   texts      zmChopLast, zmKeyValueLookup, zmTextBetween
//   network    zmTcpConnect
// Service control is sissvc.h, the registry sisreg.h, programs task.h, the
// stored-password scramble strings.h with zmSisScrambleForm (sissettings.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zm/platform/net.h"

// --- timers ------------------------------------------------------------------
// Seconds of the platform's monotonic clock: it never wraps and never goes
// back, so a timer is due once its interval has passed, whenever it was set.
int64_t zmTickSeconds();
struct zmTimer {
    int64_t due = 0;
    int set = 0; // a timer never set is due at once
};
void zmNextTimeAdd(zmTimer *timer, int64_t now, int64_t seconds);
int zmTimeIsDue(const zmTimer *timer, int64_t now);

// --- identity ----------------------------------------------------------------
// The name that resolving the host's own name gives (its fully qualified
// name), else the plain host name, else "unknown".
std::string zmGetHostName();
// The first line of the override `osid` when not empty, else the detected
// OS id, else "Unknown"; a new text (free()).
char *zmGetOsId();
// The text before the first '_' ('+' before it keeps it in the text, with
// the '+'); "Linux" for every id that begins with "Linux". A new text.
char *zmOsMajorFromOsId(const char *osId);
// The socket library's start-up, on the first call only; 0 when it failed.
int zmWsaStartupOnce();

// --- arguments -----------------------------------------------------------------
// The number in the argument after the first one (from argv[1] on) equal to
// option; byDefault when there is none, nothing follows it, or it is 0 or less.
int zmArgGetInt(int argc, char **argv, const char *option, int byDefault);
// The override's first line as "%d"; 0 when absent or not a number.
int zmOverrideGetInt(const char *name);

// --- files -------------------------------------------------------------------------
// CRC-32 of the file read as text (CR LF as LF) unless binary; 0xFFFFFFFF
// (-1) for no path or a file that cannot be opened.
uint32_t zmFileCrc32(const char *path, int binary);
// The first line (at most 511 characters, line end cut); "" when missing.
std::string zmFileFirstLine(const char *path);

// --- texts -----------------------------------------------------------------------
// Removes the last character of a non-empty text.
void zmChopLast(char *text);
// In text split on "\n": the first line that, trimmed, contains "<key>=" (the
// key trimmed) gives the rest of that line after "<key>=" (a carriage return
// at its end stays). Into value (size bytes); "" when none. 1 when found.
int zmKeyValueLookup(const char *text, const char *key, char *value, size_t size);
// The text after the first start marker up to the next end marker; "" when
// either is missing. 1 when found.
int zmTextBetween(const char *text, const char *start, const char *end, char *out, size_t size);

// --- network -------------------------------------------------------------------------
// Up to tries attempts (at least one) 1 s apart to connect to a dotted IPv4
// address; the socket, or -1 with "Error creating socket (%d)" or "Error in
// connecting to %s:%d. %s" of the last attempt in err (ZM_ERR_LEN bytes).
ZmSocket zmTcpConnect(const char *address, int port, int tries, char *err);
void zmTcpClose(ZmSocket *sock);
