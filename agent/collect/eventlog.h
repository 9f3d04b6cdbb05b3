// The event-log monitor: each round reads every new event of the watched
// logs since the last one seen (kept across restarts in a state file per
// log), counts them per source, event id and type, raises one event-log
// alarm for the counted groups that match the alarm entries (LC) and are not
// excluded, and when the trend is due sends what was counted since the last
// trend. Event texts come from the message catalogues named for each source.
// The packets carry valid UTF-8, and no source or message adds a line, a
// group or a field to them.
// The same module finds the reason of the last shutdown in the System log.
//   zmWin32EventLog                one round (collection thread)
//   zmEventLogRead, zmAddEventLogRecord, zmEventLogSameEvent   reading a log
//   zmEventLogGetMsg, zmEventLogMsgFile, zmEventLogInserts,
//   zmEventLogFormatMsg, zmEventLogMsgClean                    event texts
//   zmEventLogAlarm, zmEventLogTrend, zmEventLogTypeName       the packets
//   zmEventLogStateRead / Write, zmEventLogRoundReset          round state
//   zmRebootReason, zmRebootReasonStep                         the reboot reason
//   zmWin32EventTest, zmWin32EventTestFile, zmEventLogLoadFile the console tests
// Everything runs on the collection thread (the console tests alone); the
// records are the collect section's (collectcfg_entries.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "agent/collect/collectcfg.h"
#include "agent/collect/collectcfg_entries.h"
#include "agent/collect/trend.h"
#include "zm/platform/eventlog.h"

struct zmProcessList;

// The longest message a group keeps, in bytes.
constexpr size_t ZM_EVENTLOG_MSG_LIMIT = 255;

// One round: reads every log of the trend configuration (state file first
// while a log has no last-seen event), raises the alarm (A0 and AW), queues
// the trend under id when trendDue and T8 or TO are on, then writes each
// log's state and resets its round. 1.
int zmWin32EventLog(const zmTrendCfgRec *trendCfg, const zmAlarmCfgRec *alarmCfg, const char *id,
                    const char *timeText, zmTrendRec trend, zmProcessList *procs, int trendDue);

// Reads the log from its start, counting what follows its last-seen event;
// when that event is gone (cleared, wrapped, or the log could not be
// opened) once more, counting every event. server NULL: this machine. 1
// when the (last) pass read to the log's end.
int zmEventLogRead(const char *server, zmEventLogStructRec *log);
// Counts the records of one read's buffer. A record whose length is 0 or
// runs past the buffer, or whose texts are not whole, ends the walk with a
// line in collection.dbg. 0 when a group could not be allocated.
int zmAddEventLogRecord(const uint8_t *buffer, size_t bytes, zmEventLogStructRec *log);
int zmEventLogSameEvent(const zmEventLogRec *last, const char *source, uint32_t eventId, uint32_t type,
                        uint32_t time, uint32_t recordNumber);

// The event's text from its source's catalogues (heap text, made valid
// UTF-8), or NULL.
char *zmEventLogGetMsg(const char *logName, const ZmEventLogRecordView &rec);
// The source's catalogue list (EventMessageFile, variables expanded). 1 when found.
int zmEventLogMsgFile(const char *logName, const char *source, std::string *out);
// Pointers to the record's insertion strings, in order.
std::vector<const char *> zmEventLogInserts(const ZmEventLogRecordView &rec);
// The template of the identifier with "%n" replaced by insert n (heap
// text), the template itself for 10 or more inserts or a template beyond
// 5120 characters; NULL when the catalogue has none.
char *zmEventLogFormatMsg(ZmModule library, uint32_t eventId, const char *const *inserts, int count);
// Trims, turns TAB, CR and LF into spaces and cuts to at most limit bytes,
// on a character boundary.
void zmEventLogMsgClean(char *text, size_t limit);

// The alarm over the reportable logs (watched, named, with a baseline):
// queued as 'g' with its diagnostic, or with no trend configuration (the
// console test) printed as "Alarm Pkt: '...'" to outFile (NULL: stdout).
void zmEventLogAlarm(zmList *logs, zmList *entries, const zmTrendCfgRec *trendCfg, zmTrendRec trend,
                     zmProcessList *procs, const char *outFile = nullptr);
// The trend text of the groups with counts pending (heap text), or NULL.
char *zmEventLogTrend(zmList *logs, const char *id, const char *timeText);
// "Error", "Warning", "Information", "Success Audit", "Failure Audit", "Unknown".
const char *zmEventLogTypeName(uint32_t type);

// "state/eventLog-<log>.sta" (else its .prev): the last-seen event. A name
// that is not a plain file name is refused with a line in collection.dbg.
void zmEventLogStateRead(zmEventLogStructRec *log);
void zmEventLogStateWrite(const zmEventLogStructRec *log);
void zmEventLogRoundReset(zmEventLogStructRec *log, int trendDue);

// The reason text of the newest run of shutdown records (1074, 1076, 6008)
// of the System log, its oldest record's; heap text or NULL.
char *zmRebootReason();
// The collection thread's step: zmRebootReason unless the OS id is
// "Win32_2000" or "Win32_NT".
char *zmRebootReasonStep();

// Console tests: the whole log counted and printed per group; a file of
// events (the event viewer's tab-separated export) counted and its alarm
// printed.
void zmWin32EventTest(const char *logName, const char *outFile);
void zmWin32EventTestFile(const zmAlarmCfgRec *alarmCfg, const char *logName, const char *cfgPath,
                          const char *eventFile, const char *outFile);
// 1 when the file was read (to its end or to a failed allocation).
int zmEventLogLoadFile(zmEventLogStructRec *log, const char *path, const char *outFile);
