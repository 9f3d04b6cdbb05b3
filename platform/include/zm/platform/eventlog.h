// The event log: named logs of event records, as the programs read and write
// Windows' event logs, and the message catalogues that turn an event's
// identifier and insertion strings into its text.
//   logs        zmPlatOpenEventLog, zmPlatReadEventLog, zmPlatCloseEventLog,
//               zmPlatClearEventLog, zmPlatReportEvent, record counts
//   records     ZmEventLogRecord (the packed form a read hands out) and
//               zmPlatEventLogRecordView (its texts, checked)
//   catalogues  zmPlatLoadLibraryEx, zmPlatFreeLibrary, zmPlatFormatMessage
//
// Store: one file per log, <platform root>/eventlog/<log>.evt, beside its
// lock file <log>.lock. Writers append under the lock; a log over its cap
// (the DWORD "MaxSize" under SYSTEM\CurrentControlSet\Services\EventLog\<log>,
// default 20 MiB) drops its oldest records, an eighth of the cap at a time.
// Record numbers rise by one per record and start again at 1 after a clear.
// Log names are plain names: separators, "." and ".." are refused
// (ZM_ERROR_INVALID_NAME). A log exists once it was created or a record was
// written to it; opening a log that does not exist gives
// ZM_ERROR_FILE_NOT_FOUND. Only this machine's logs are served.
//
// Catalogues: text files of messages, each
//   MessageId=<number>          (decimal or 0x hexadecimal, the full identifier)
//   Language=<number>           (optional, 1033 when left out)
//   <text lines>
//   .                           (a line with only a dot ends the message)
// Lines starting with ';' between messages are comments. The template is
// the text lines each ending with CR LF. A catalogue's path may use '\' as
// its separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zm/platform/platform.h"
#include "zm/platform/winerror.h"

// Event types.
enum : uint16_t {
    ZM_EVENTLOG_SUCCESS = 0,
    ZM_EVENTLOG_ERROR_TYPE = 1,
    ZM_EVENTLOG_WARNING_TYPE = 2,
    ZM_EVENTLOG_INFORMATION_TYPE = 4,
    ZM_EVENTLOG_AUDIT_SUCCESS = 8,
    ZM_EVENTLOG_AUDIT_FAILURE = 16,
};

// Read flags: sequential reads in one direction (seek reads are not offered).
enum : ZmDword {
    ZM_EVENTLOG_SEQUENTIAL_READ = 0x1,
    ZM_EVENTLOG_SEEK_READ = 0x2,
    ZM_EVENTLOG_FORWARDS_READ = 0x4,
    ZM_EVENTLOG_BACKWARDS_READ = 0x8,
};

// The fixed part of one record as a read hands it out. It is followed by the
// source name and the computer name (each with its zero), the insertion
// strings (each with its zero) at stringOffset, the data bytes at
// dataOffset, padding to a multiple of 4, and the length once more in the
// last 4 bytes. Offsets count from the record's start.
struct ZmEventLogRecord {
    uint32_t length;
    uint32_t reserved; // ZM_EVENTLOG_SIGNATURE
    uint32_t recordNumber;
    uint32_t timeGenerated; // epoch seconds
    uint32_t timeWritten;
    uint32_t eventId; // the full identifier; the number shown is its low 16 bits
    uint16_t eventType;
    uint16_t numStrings;
    uint16_t eventCategory;
    uint16_t reservedFlags;
    uint32_t closingRecordNumber;
    uint32_t stringOffset;
    uint32_t userSidLength;
    uint32_t userSidOffset;
    uint32_t dataLength;
    uint32_t dataOffset;
};
constexpr uint32_t ZM_EVENTLOG_SIGNATURE = 0x654c664c; // "LfLe"
// A record the store takes at most (fixed part, texts, data and padding).
constexpr uint32_t ZM_EVENTLOG_MAX_RECORD = 256 * 1024;

using ZmEventLogHandle = struct ZmEventLog *;

// server: null, "" or this computer's name; others give ZM_ERROR_BAD_NETPATH.
ZmDword zmPlatOpenEventLog(const char *server, const char *logName, ZmEventLogHandle *out);
ZmDword zmPlatCloseEventLog(ZmEventLogHandle log);
// As ReadEventLog with ZM_EVENTLOG_SEQUENTIAL_READ and one direction: as many
// whole records as fit into the buffer, oldest first (forwards) or newest
// first (backwards), the first read starting at that end of the log. A
// first record that does not fit gives ZM_ERROR_INSUFFICIENT_BUFFER with
// *needed its size, and the position stays; past the last record
// ZM_ERROR_HANDLE_EOF. A log rewritten between reads (cleared or wrapped)
// goes on with the next record number the handle has not read yet. A store
// file that is not in the store's form gives ZM_ERROR_EVENTLOG_FILE_CORRUPT.
ZmDword zmPlatReadEventLog(ZmEventLogHandle log, ZmDword flags, ZmDword recordOffset, void *buffer,
                           ZmDword size, ZmDword *bytesRead, ZmDword *needed);
// Makes an empty log unless the log exists (a program's install, tools).
ZmDword zmPlatCreateEventLog(const char *logName);
// Drops every record of the log; numbering starts again at 1.
ZmDword zmPlatClearEventLog(ZmEventLogHandle log);
ZmDword zmPlatGetNumberOfEventLogRecords(ZmEventLogHandle log, ZmDword *count);
// The number of the oldest record (0 for an empty log).
ZmDword zmPlatGetOldestEventLogRecord(ZmEventLogHandle log, ZmDword *number);

// One event to write (ReportEvent): timeGenerated 0 means now.
struct ZmEventLogEntry {
    std::string source;
    uint16_t type = ZM_EVENTLOG_INFORMATION_TYPE;
    uint16_t category = 0;
    uint32_t eventId = 0;
    std::vector<std::string> strings;
    std::vector<uint8_t> data;
    uint32_t timeGenerated = 0;
};
// Appends the event to the log, creating the log; *number (may be null)
// gets its record number. A record beyond ZM_EVENTLOG_MAX_RECORD, a string
// with a zero byte, or a source that is not plain gives
// ZM_ERROR_INVALID_PARAMETER.
ZmDword zmPlatReportEvent(const char *logName, const ZmEventLogEntry &entry, ZmDword *number = nullptr);
// A source is one name on one line: not empty, without TAB, CR, LF or NUL,
// which would add a line or a field to whatever lists it.
bool zmPlatEventSourceIsPlain(std::string_view source);

// One record's fixed part (a copy) and its texts, pointing into it.
struct ZmEventLogRecordView {
    ZmEventLogRecord head{};
    std::string_view source;
    std::string_view computer;
    std::vector<std::string_view> strings;
};
// 1 when the bytes at rec (avail of them readable) begin with a whole,
// well-formed record: a length between the fixed part's size and avail, the
// signature, the trailing length, terminated texts and the strings and data
// inside the record. Else 0 and view untouched.
int zmPlatEventLogRecordView(const void *rec, size_t avail, ZmEventLogRecordView *view);

// --- message catalogues ------------------------------------------------------
using ZmModule = struct ZmMessageModule *;
enum : ZmDword {
    ZM_DONT_RESOLVE_DLL_REFERENCES = 0x1,
    ZM_LOAD_LIBRARY_AS_DATAFILE = 0x2,
};
// Only catalogues are loaded, and only as data files (one of the two flags
// given); ZM_ERROR_FILE_NOT_FOUND, or ZM_ERROR_BAD_FORMAT for a file that
// is not a catalogue.
ZmDword zmPlatLoadLibraryEx(const char *path, ZmDword flags, ZmModule *out);
void zmPlatFreeLibrary(ZmModule module);

enum : ZmDword {
    ZM_FORMAT_MESSAGE_IGNORE_INSERTS = 0x200,
    ZM_FORMAT_MESSAGE_FROM_HMODULE = 0x800,
    ZM_FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000,
};
constexpr ZmDword ZM_LANG_ENGLISH_US = 1033;
// As FormatMessage from a module. language 0: the user's default (1033),
// else any language the catalogue has for the identifier; another language
// must be there (ZM_ERROR_RESOURCE_LANG_NOT_FOUND). No message:
// ZM_ERROR_MR_MID_NOT_FOUND.
// With ZM_FORMAT_MESSAGE_IGNORE_INSERTS the template comes back as written.
// Otherwise "%1".."%99" (with an optional "!format!", which is skipped) is
// replaced by that argument, always placed as a string; a number beyond
// argCount keeps its marker as written. "%0" ends the text, "%n" is CR LF,
// "%r" CR, "%t" TAB, "%b" a space, "%%" "%", and "%" before any other
// character gives that character.
ZmDword zmPlatFormatMessage(ZmDword flags, ZmModule module, ZmDword messageId, ZmDword language,
                            const char *const *args, ZmDword argCount, std::string *out);
