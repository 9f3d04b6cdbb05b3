#include "agent/collect/eventlog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "agent/collect/packets.h"
#include "agent/core/valist.h"
#include "common/exclude.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/env.h"
#include "zm/platform/registry.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winname.h"

namespace
{

constexpr size_t kReadBuffer = 4096;
// Doubling stops here: no record of the store comes near it.
constexpr size_t kReadBufferMax = 16 * 1024 * 1024;
constexpr size_t kRawTemplateMax = 5120;
constexpr int kRawInserts = 10;
// The four numbers and the longest source a record of the store holds.
constexpr size_t kStateLineMax = ZM_EVENTLOG_MAX_RECORD + 64;
constexpr const char *kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\";

bool same(const char *a, const char *b)
{
    return a && b && std::strcmp(a, b) == 0;
}

template <class Fn> void eachGroup(zmEventLogStructRec *log, Fn fn)
{
    for (zmListNode *n = log->groups.head; n; n = n->next)
        if (auto *g = static_cast<zmEventLogRec *>(n->data))
            fn(g);
}

template <class Fn> void eachLog(zmList *logs, Fn fn)
{
    for (zmListNode *n = logs ? logs->head : nullptr; n; n = n->next)
        if (auto *log = static_cast<zmEventLogStructRec *>(n->data))
            fn(log);
}

bool reportable(const zmEventLogStructRec *log)
{
    return log->watched && log->name && !log->noBaseline;
}

// A log name names a state file and a store file: no separators, no "..".
bool plainName(const zmEventLogStructRec *log, const char *caller)
{
    if (log->name && zmVaIdIsPlain(log->name))
        return true;
    zmDebugLog(&zmDbgCollection, "%s(): Refusing event log name '%s': it is not a plain name.\n", caller,
               log->name ? log->name : "");
    return false;
}

std::string statePath(const char *name, const char *ext)
{
    return zmHomePath(std::string("state") + ZM_PATH_SEP_STR + "eventLog-" + name + ext);
}

std::string numbers(unsigned long a, unsigned long b, long c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lu,%lu,%ld", a, b, c);
    return buf;
}

// A text value of at most maxBytes under HKLM\<key>; false when missing.
bool regText(const std::string &key, const char *name, size_t maxBytes, std::string *out)
{
    ZmHkey k = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, key.c_str(), 0, ZM_KEY_READ, &k) != ZM_ERROR_SUCCESS)
        return false;
    ZmLong rc = zmRegQueryText(k, name, maxBytes, out);
    zmRegCloseKey(k);
    return rc == ZM_ERROR_SUCCESS;
}

// The text with its variables expanded, when it fits into maxBytes.
bool expand(const std::string &text, size_t maxBytes, std::string *out)
{
    std::string expanded = zmPlatExpandEnvironmentText(text);
    if (expanded.size() + 1 > maxBytes)
        return false;
    *out = expanded;
    return true;
}

// The message libraries of a catalogue list, in order.
std::vector<std::string> libraries(const std::string &list)
{
    std::vector<std::string> out;
    for (const std::string &name : zmTokenizeFields(list.c_str(), ";", '\0'))
        if (!name.empty())
            out.push_back(name);
    return out;
}

// The last-seen event becomes rec (alone: read from the state file, which
// no group is); one that no group held goes.
void setLastSeen(zmEventLogStructRec *log, zmEventLogRec *rec, bool alone)
{
    if (log->lastSeen && log->lastSeen != rec && log->lastSeenAlone)
        zmEventLogRecFree(&log->lastSeen);
    log->lastSeen = rec;
    log->lastSeenAlone = alone ? 1 : 0;
}

char *cleanMessage(const char *logName, const ZmEventLogRecordView &rec)
{
    char *msg = zmEventLogGetMsg(logName, rec);
    if (msg)
        zmEventLogMsgClean(msg, ZM_EVENTLOG_MSG_LIMIT);
    return msg;
}

// One pass over the whole log. 1 when it read to the end.
int readPass(const char *server, zmEventLogStructRec *log, std::vector<uint8_t> *buf)
{
    ZmEventLogHandle h = nullptr;
    ZmDword rc = zmPlatOpenEventLog(server, log->name, &h);
    if (rc != ZM_ERROR_SUCCESS) {
        zmDebugLog(&zmDbgCollection, "zmEventLogRead(): OpenEventLog('%s') failed: %lu %s\n", log->name,
                   static_cast<unsigned long>(rc), zmPlatErrorText(rc).c_str());
        return 0;
    }
    int result = 0;
    for (;;) {
        ZmDword got = 0, needed = 0;
        rc = zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_FORWARDS_READ, 0, buf->data(),
                                static_cast<ZmDword>(buf->size()), &got, &needed);
        if (rc == ZM_ERROR_SUCCESS) {
            zmAddEventLogRecord(buf->data(), got, log);
            continue;
        }
        if (rc == ZM_ERROR_INSUFFICIENT_BUFFER && buf->size() * 2 <= kReadBufferMax) {
            buf->resize(buf->size() * 2);
            continue;
        }
        if (rc == ZM_ERROR_HANDLE_EOF) {
            result = 1;
        } else {
            zmDebugLog(&zmDbgCollection, "zmEventLogRead(): ReadEventLog('%s') failed: %lu %s\n", log->name,
                       static_cast<unsigned long>(rc), zmPlatErrorText(rc).c_str());
        }
        break;
    }
    zmPlatCloseEventLog(h);
    return result;
}

// Appends the blocks of one log's picked groups ("?" source line, then a
// TAB-continued part per further group of the same source), the sources in
// the order their first group comes.
template <class Pick, class Part> std::string logBlocks(zmEventLogStructRec *log, Pick pick, Part part)
{
    std::vector<std::string> blocks;
    std::unordered_map<std::string, size_t> blockOf;
    eachGroup(log, [&](zmEventLogRec *g) {
        if (g->printed || !pick(g))
            return;
        g->printed = 1;
        // Blocks go by the source as shown (valid UTF-8, and a control
        // character an older store took as '_', so that no source adds a
        // line, a group or a block): the server sees one per name.
        std::string source = zmWinText(g->source ? g->source : "");
        auto [at, fresh] = blockOf.emplace(source, blocks.size());
        if (fresh)
            blocks.push_back("\n?" + source + "\n" + part(g));
        else
            blocks[at->second] += "\t" + part(g);
    });
    if (blocks.empty())
        return "";
    std::string out = "l\n" + std::string(log->name);
    for (const std::string &b : blocks)
        out += b;
    return out + "\n\n";
}

template <class Pick, class Part> std::string packetBody(zmList *logs, Pick pick, Part part)
{
    std::string body;
    eachLog(logs, [&](zmEventLogStructRec *log) {
        if (reportable(log))
            eachGroup(log, [](zmEventLogRec *g) { g->printed = 0; });
    });
    eachLog(logs, [&](zmEventLogStructRec *log) {
        if (reportable(log))
            body += logBlocks(log, pick, part);
    });
    eachLog(logs, [&](zmEventLogStructRec *log) {
        if (reportable(log))
            eachGroup(log, [](zmEventLogRec *g) { g->printed = 0; });
    });
    return body;
}

std::string groupPart(const zmEventLogRec *g, int32_t count, const char *msg)
{
    std::string part = numbers(g->type, g->eventId, count);
    return msg ? part + "," + msg : part;
}

// The enabled alarm entries by their source ("*" any), type and event id
// (either ZM_EVENTLOG_ANY), so that a group asks for the eight forms an
// entry matching it can have rather than walking every entry.
class AlarmEntries
{
public:
    explicit AlarmEntries(zmList *entries)
    {
        for (zmListNode *n = entries ? entries->head : nullptr; n; n = n->next)
            if (auto *e = static_cast<const zmEventLogRec *>(n->data); e && e->enabled)
                keys_.insert(zmEventLogKey(e->source, e->type, e->eventId));
    }
    bool match(const zmEventLogRec *g) const
    {
        for (const char *source : {g->source ? g->source : "", "*"})
            for (uint32_t type : {g->type, ZM_EVENTLOG_ANY})
                for (uint32_t id : {g->eventId, ZM_EVENTLOG_ANY})
                    if (keys_.count(zmEventLogKey(source, type, id)))
                        return true;
        return false;
    }

private:
    std::unordered_set<std::string> keys_;
};

void alarmLog(const char *label, const std::string &text)
{
    zmDebugLogText(&zmDbgAlarm, label);
    zmDebugLogText(&zmDbgAlarm, text.c_str());
}

void print(const std::string &text, const char *outFile)
{
    zmConsoleOut(text.c_str(), outFile);
}

} // namespace

int zmEventLogSameEvent(const zmEventLogRec *last, const char *source, uint32_t eventId, uint32_t type,
                        uint32_t time, uint32_t recordNumber)
{
    return last && same(last->source, source) && last->eventId == eventId && last->type == type &&
                   last->time == time && last->recordNumber == recordNumber
               ? 1
               : 0;
}

int zmAddEventLogRecord(const uint8_t *buffer, size_t bytes, zmEventLogStructRec *log)
{
    // Sources without a message are asked once per buffer, not per event.
    std::vector<const zmEventLogRec *> noMessage;
    for (size_t at = 0; at < bytes;) {
        size_t left = bytes - at;
        uint32_t length = 0;
        if (left >= 4)
            std::memcpy(&length, buffer + at, 4);
        ZmEventLogRecordView rec;
        if (left < 4 || length == 0 || length > left || !zmPlatEventLogRecordView(buffer + at, left, &rec)) {
            zmDebugLog(
                &zmDbgCollection,
                "zmAddEventLogRecord(): The record at byte %lu of %lu in '%s' (length %lu) is not whole; "
                "the rest of the buffer is skipped.\n",
                static_cast<unsigned long>(at), static_cast<unsigned long>(bytes), log->name ? log->name : "",
                static_cast<unsigned long>(length));
            return 1;
        }
        at += length;
        std::string source(rec.source);
        uint32_t eventId = rec.head.eventId & 0xFFFF, type = rec.head.eventType;
        uint32_t time = rec.head.timeGenerated, number = rec.head.recordNumber;
        if (log->lastSeen && !log->pastLastSeen) {
            if (zmEventLogSameEvent(log->lastSeen, source.c_str(), eventId, type, time, number))
                log->pastLastSeen = 1;
            continue;
        }
        log->pastLastSeen = 1;
        zmEventLogRec *g = zmEventLogGroupFind(log, source.c_str(), type, eventId);
        if (g) {
            if (!g->alarmMessage && std::find(noMessage.begin(), noMessage.end(), g) == noMessage.end()) {
                g->alarmMessage = cleanMessage(log->name, rec);
                if (!g->alarmMessage)
                    noMessage.push_back(g);
            }
            if (!g->trendMessage && g->alarmMessage)
                g->trendMessage = zmStrDup(g->alarmMessage);
            g->time = time;
            g->recordNumber = number;
            g->trendCount++;
            g->alarmCount++;
        } else {
            g = zmEventLogRecAllocate();
            if (!g || !(g->source = zmStrDup(source.c_str()))) {
                zmEventLogRecFree(&g);
                zmDebugLogText(&zmDbgCollection,
                               "zmAddEventLogRecord(): zmEventLogRecAllocate() failed. Unable "
                               "to allocate memory to create an event log record.\n");
                return 0;
            }
            g->eventId = eventId;
            g->type = type;
            g->time = time;
            g->recordNumber = number;
            g->trendCount = g->alarmCount = 1;
            g->alarmMessage = cleanMessage(log->name, rec);
            if (!g->alarmMessage)
                noMessage.push_back(g);
            g->trendMessage = zmStrDup(g->alarmMessage);
            if (!zmEventLogGroupAdd(log, g)) {
                zmEventLogRecFree(&g);
                zmDebugLogText(&zmDbgCollection,
                               "zmAddEventLogRecord(): zmEventLogRecAllocate() failed. Unable "
                               "to allocate memory to create an event log record.\n");
                return 0;
            }
        }
        g->enabled = 1;
        g->trendPending = 1;
        setLastSeen(log, g, false);
    }
    return 1;
}

int zmEventLogRead(const char *server, zmEventLogStructRec *log)
{
    log->pastLastSeen = 0;
    if (!plainName(log, "zmEventLogRead"))
        return 0;
    std::vector<uint8_t> buf(kReadBuffer);
    int result = readPass(server, log, &buf);
    if (!log->pastLastSeen) {
        // The last-seen event is gone: the log was cleared or wrapped, or
        // could not be read. Everything it holds now counts.
        log->pastLastSeen = 1;
        result = readPass(server, log, &buf);
    }
    return result;
}

std::vector<const char *> zmEventLogInserts(const ZmEventLogRecordView &rec)
{
    // Each string of a checked record ends with its zero inside the record.
    std::vector<const char *> out;
    for (std::string_view s : rec.strings)
        out.push_back(s.data());
    return out;
}

int zmEventLogMsgFile(const char *logName, const char *source, std::string *out)
{
    // A source is one key below its log, never a path to another's.
    if (!logName || !source || !*source || std::strchr(source, '\\'))
        return 0;
    std::string raw;
    if (!regText(std::string(kEventLogKey) + logName + "\\" + source, "EventMessageFile", 1000, &raw))
        return 0;
    return expand(raw, 1000, out) ? 1 : 0;
}

char *zmEventLogFormatMsg(ZmModule library, uint32_t eventId, const char *const *inserts, int count)
{
    std::string t;
    if (zmPlatFormatMessage(ZM_FORMAT_MESSAGE_FROM_HMODULE | ZM_FORMAT_MESSAGE_IGNORE_INSERTS, library,
                            eventId, 0, nullptr, 0, &t) != ZM_ERROR_SUCCESS)
        return nullptr;
    if (count >= kRawInserts || t.size() > kRawTemplateMax)
        return zmStrDup(t.c_str());
    // Templates end with their line break, which is left out.
    std::string body = t.empty() ? t : t.substr(0, t.size() - 1), out;
    for (size_t i = 0; i < body.size(); i++) {
        char c = body[i];
        if (c == '\t' || c == '\n' || c == '\r') {
            out += ' ';
            continue;
        }
        if (c != '%' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        char d = body[++i];
        if (d == '%') {
            out += '%';
            continue;
        }
        if (d >= '0' && d <= '9') {
            // The whole number decides, but only its first digit is taken.
            unsigned long n = 0;
            for (size_t j = i; j < body.size() && body[j] >= '0' && body[j] <= '9' && n <= 1000; j++)
                n = n * 10 + static_cast<unsigned long>(body[j] - '0');
            if (n >= 1 && n <= static_cast<unsigned long>(count) && inserts && inserts[n - 1])
                out += inserts[n - 1];
            else
                out += std::string("%") + d;
            continue;
        }
        out += '%';
        out += d;
    }
    return zmStrDup(out.c_str());
}

char *zmEventLogGetMsg(const char *logName, const ZmEventLogRecordView &rec)
{
    std::string list, source(rec.source);
    if (!zmEventLogMsgFile(logName, source.c_str(), &list))
        return nullptr;
    std::vector<const char *> inserts = zmEventLogInserts(rec);
    for (const std::string &name : libraries(list)) {
        ZmModule lib = nullptr;
        if (zmPlatLoadLibraryEx(name.c_str(), ZM_LOAD_LIBRARY_AS_DATAFILE | ZM_DONT_RESOLVE_DLL_REFERENCES,
                                &lib) != ZM_ERROR_SUCCESS)
            return nullptr;
        char *text =
            zmEventLogFormatMsg(lib, rec.head.eventId, inserts.data(), static_cast<int>(inserts.size()));
        zmPlatFreeLibrary(lib);
        if (text && !zmUtf8IsValid(text)) {
            // A catalogue or an insert in another code page: valid UTF-8,
            // as every text the packets carry.
            char *valid = zmStrDup(zmUtf8Mend(text).c_str());
            zmFreeMemory(text);
            return valid;
        }
        if (text)
            return text;
    }
    return nullptr;
}

void zmEventLogMsgClean(char *text, size_t limit)
{
    if (!text)
        return;
    zmTrim(text);
    for (char *p = text; *p; p++)
        if (*p == '\t' || *p == '\n' || *p == '\r')
            *p = ' ';
    size_t length = std::strlen(text);
    if (length > limit)
        text[zmUtf8Fit({text, length}, limit)] = '\0';
}

const char *zmEventLogTypeName(uint32_t type)
{
    switch (type) {
    case ZM_EVENTLOG_ERROR_TYPE:
        return "Error";
    case ZM_EVENTLOG_WARNING_TYPE:
        return "Warning";
    case ZM_EVENTLOG_INFORMATION_TYPE:
        return "Information";
    case ZM_EVENTLOG_AUDIT_SUCCESS:
        return "Success Audit";
    case ZM_EVENTLOG_AUDIT_FAILURE:
        return "Failure Audit";
    default:
        return "Unknown";
    }
}

void zmEventLogAlarm(zmList *logs, zmList *entries, const zmTrendCfgRec *trendCfg, zmTrendRec trend,
                     zmProcessList *procs, const char *outFile)
{
    // The exclude list asks only the group, so one matching entry is as
    // good as any other.
    AlarmEntries matching(entries);
    eachLog(logs, [&](zmEventLogStructRec *log) {
        if (!reportable(log))
            return;
        eachGroup(log, [&](zmEventLogRec *g) {
            if (!g->enabled || !matching.match(g))
                return;
            char idText[16];
            std::snprintf(idText, sizeof idText, "%d", static_cast<int>(g->eventId));
            if (!zmExcludeListMatch('l', log->name, zmEventLogTypeName(g->type), "4", idText, g->source))
                g->alarm = 1;
        });
    });
    std::string body = packetBody(
        logs, [](const zmEventLogRec *g) { return g->alarm; },
        [](const zmEventLogRec *g) { return groupPart(g, g->alarmCount, g->alarmMessage); });
    if (!body.empty()) {
        time_t now = zmPlatNow();
        char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
        zmTimeText(now, stamp);
        zmLogIdAlarm(now, stamp, id);
        std::string pkt = zmPacketHead(id, stamp, stamp) + body;
        if (!trendCfg) {
            print("Alarm Pkt: '" + pkt + "'\n", outFile);
        } else {
            zmLogDp(id, now, 'g', static_cast<int>(pkt.size()), pkt.c_str());
            alarmLog("NEW ALARM:\n", pkt);
            if (char *diag = buildTrendPkt(trendCfg, trend, id, stamp, stamp, 1, procs)) {
                zmLogDp(id, now, 'D', static_cast<int>(std::strlen(diag)), diag);
                alarmLog("INITIAL DIAG:\n", diag);
                zmFreeMemory(diag);
            }
        }
    }
    eachLog(logs, [](zmEventLogStructRec *log) {
        if (log->name)
            eachGroup(log, [](zmEventLogRec *g) { g->enabled = 0; });
    });
}

char *zmEventLogTrend(zmList *logs, const char *id, const char *timeText)
{
    std::string body = packetBody(
        logs, [](const zmEventLogRec *g) { return g->trendPending; },
        [](const zmEventLogRec *g) { return groupPart(g, g->trendCount, g->trendMessage); });
    if (body.empty())
        return nullptr;
    std::string pkt = zmPacketHead() + (id ? id : "") + "\n" + (timeText ? timeText : "") + "\n" + body;
    return zmStrDup(pkt.c_str());
}

void zmEventLogStateRead(zmEventLogStructRec *log)
{
    if (!plainName(log, "zmEventLogStateRead"))
        return;
    std::ifstream in(statePath(log->name, ".sta"), std::ios::binary);
    if (!in)
        in.open(statePath(log->name, ".prev"), std::ios::binary);
    if (!in)
        return;
    // The line is read whole: a cut source would never match its event
    // again, and every old event would count anew after a restart.
    std::string line(kStateLineMax + 1, '\0');
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    line.resize(static_cast<size_t>(in.gcount()));
    line.resize(std::min(line.size(), line.find('\n')));
    if (line.size() > kStateLineMax) {
        zmDebugLog(&zmDbgCollection,
                   "zmEventLogStateRead(): The state line of '%s' is longer than %lu characters; it is "
                   "ignored.\n",
                   log->name, static_cast<unsigned long>(kStateLineMax));
        return;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    std::vector<std::string> t = zmTokenizeFields(line.c_str(), " ", '\\');
    if (t.size() < 5)
        return;
    std::string source = t[4];
    for (size_t i = 5; i < t.size(); i++)
        source += " " + t[i];
    zmEventLogRec *rec = zmEventLogRecAllocate();
    if (!rec || !(rec->source = zmStrDup(source.c_str()))) {
        zmEventLogRecFree(&rec);
        return;
    }
    auto num = [](const std::string &s) {
        return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
    };
    rec->recordNumber = num(t[0]);
    rec->eventId = num(t[1]);
    rec->type = num(t[2]);
    rec->time = num(t[3]);
    setLastSeen(log, rec, true);
}

void zmEventLogStateWrite(const zmEventLogStructRec *log)
{
    if (!log->name || !log->lastSeen || !plainName(log, "zmEventLogStateWrite"))
        return;
    const zmEventLogRec *e = log->lastSeen;
    std::string sta = statePath(log->name, ".sta"), prev = statePath(log->name, ".prev");
    char head[64];
    std::snprintf(head, sizeof head, "%lu %lu %lu %lu ", static_cast<unsigned long>(e->recordNumber),
                  static_cast<unsigned long>(e->eventId), static_cast<unsigned long>(e->type),
                  static_cast<unsigned long>(e->time));
    std::string line = std::string(head) + (e->source ? e->source : "");
    if (zmPathExists(sta.c_str()))
        zmFileReplace(sta.c_str(), prev.c_str());
    char err[ZM_ERR_LEN] = "";
    if (!zmFileWriteText(sta.c_str(), line.c_str(), 0, err))
        zmDebugLog(&zmDbgCollection, "zmEventLogStateWrite(): Could not write '%s': %s\n", sta.c_str(), err);
}

void zmEventLogRoundReset(zmEventLogStructRec *log, int trendDue)
{
    if (!log->watched || !log->name)
        return;
    log->noBaseline = log->lastSeen ? 0 : 1;
    eachGroup(log, [&](zmEventLogRec *g) {
        g->printed = g->alarm = g->enabled = 0;
        g->alarmCount = 0;
        zmFreeAndNull(&g->alarmMessage);
        if (trendDue) {
            g->trendCount = 0;
            g->trendPending = 0;
            zmFreeAndNull(&g->trendMessage);
        }
    });
}

int zmWin32EventLog(const zmTrendCfgRec *trendCfg, const zmAlarmCfgRec *alarmCfg, const char *id,
                    const char *timeText, zmTrendRec trend, zmProcessList *procs, int trendDue)
{
    // The lists are the collect section's, which only this thread changes.
    zmList *logs = const_cast<zmList *>(&trendCfg->eventLogs);
    eachLog(logs, [](zmEventLogStructRec *log) {
        if (!log->lastSeen && log->statePending)
            zmEventLogStateRead(log);
        zmEventLogRead(nullptr, log);
    });
    if (alarmCfg->alarmingEnabled && alarmCfg->alarmOnEventLog)
        zmEventLogAlarm(logs, const_cast<zmList *>(&alarmCfg->eventLogs), trendCfg, trend, procs);
    if ((trendCfg->eventLog || g_zmCollect.trendOverride) && trendDue) {
        zmCheckHeapAndAbort("Before EventLog trend");
        char *pkt = zmEventLogTrend(logs, id, timeText);
        zmCheckHeapAndAbort("After EventLog trend");
        if (pkt) {
            zmLogDp(id, zmPlatNow(), 'l', static_cast<int>(std::strlen(pkt)), pkt);
            zmFreeMemory(pkt);
        }
    }
    eachLog(logs, [&](zmEventLogStructRec *log) {
        zmEventLogStateWrite(log);
        zmEventLogRoundReset(log, trendDue);
    });
    return 1;
}

// --- the reboot reason ---------------------------------------------------------

namespace
{

// The formatted message of a shutdown record, from the first of the
// Security, System and application keys that knows its source.
char *zmRebootMsgFormat(const ZmEventLogRecordView &rec)
{
    std::string source(rec.source), list;
    if (source.empty() || source.find('\\') != std::string::npos)
        return nullptr;
    for (const char *log : {"Security", "System", "application"}) {
        ZmHkey k = nullptr;
        std::string key = std::string(kEventLogKey) + log + "\\" + source;
        if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, key.c_str(), 0, ZM_KEY_READ, &k) != ZM_ERROR_SUCCESS)
            continue;
        zmRegCloseKey(k);
        regText(key, "EventMessageFile", 260, &list);
        break;
    }
    // Every insert of the record goes into the argument array: a marker
    // beyond them stays as text, and none is read past the array's end.
    std::vector<const char *> inserts = zmEventLogInserts(rec);
    for (const std::string &name : libraries(list)) {
        std::string path;
        ZmModule lib = nullptr;
        if (!expand(name, 257, &path) ||
            zmPlatLoadLibraryEx(path.c_str(), ZM_DONT_RESOLVE_DLL_REFERENCES | ZM_LOAD_LIBRARY_AS_DATAFILE,
                                &lib) != ZM_ERROR_SUCCESS)
            continue;
        std::string text;
        ZmDword rc = zmPlatFormatMessage(ZM_FORMAT_MESSAGE_FROM_HMODULE | ZM_FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                         lib, rec.head.eventId, ZM_LANG_ENGLISH_US, inserts.data(),
                                         static_cast<ZmDword>(inserts.size()), &text);
        zmPlatFreeLibrary(lib);
        if (rc == ZM_ERROR_SUCCESS && !text.empty())
            return zmStrDup(text.c_str());
    }
    return nullptr;
}

std::string withoutLineEnds(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// The message, else the insertion strings each followed by a space.
std::string zmRebootEventText(const ZmEventLogRecordView &rec)
{
    char *msg = zmRebootMsgFormat(rec);
    std::string text = msg ? msg : "";
    zmFreeMemory(msg);
    if (text.size() > 2)
        return zmUtf8Mend(withoutLineEnds(text));
    text.clear();
    for (std::string_view s : rec.strings)
        text += withoutLineEnds(std::string(s)) + " ";
    return zmUtf8Mend(text);
}

} // namespace

char *zmRebootReason()
{
    ZmEventLogHandle h = nullptr;
    if (zmPlatOpenEventLog(nullptr, "System", &h) != ZM_ERROR_SUCCESS)
        return nullptr;
    bool found = false;
    std::string reason;
    for (;;) {
        uint8_t probe = 0;
        ZmDword got = 0, needed = 0;
        ZmDword rc = zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_BACKWARDS_READ, 0,
                                        &probe, 1, &got, &needed);
        if (rc != ZM_ERROR_INSUFFICIENT_BUFFER)
            break;
        std::vector<uint8_t> buf(needed);
        ZmEventLogRecordView rec;
        if (zmPlatReadEventLog(h, ZM_EVENTLOG_SEQUENTIAL_READ | ZM_EVENTLOG_BACKWARDS_READ, 0, buf.data(),
                               needed, &got, &needed) != ZM_ERROR_SUCCESS ||
            !zmPlatEventLogRecordView(buf.data(), got, &rec))
            break;
        uint32_t id = rec.head.eventId & 0xFFFF;
        if (id == 1074 || id == 1076 || id == 6008) {
            // The run's older records replace the newer: the first of the run wins.
            reason = zmRebootEventText(rec);
            found = true;
        } else if (found) {
            break;
        }
    }
    zmPlatCloseEventLog(h);
    return found ? zmStrDup(reason.c_str()) : nullptr;
}

char *zmRebootReasonStep()
{
    std::string osId;
    zmOsIdRead(&osId);
    if (osId == "Win32_2000" || osId == "Win32_NT")
        return nullptr;
    return zmRebootReason();
}

// --- console tests -------------------------------------------------------------

int zmEventLogLoadFile(zmEventLogStructRec *log, const char *path, const char *outFile)
{
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in) {
        print("Could not open file '" + std::string(path ? path : "") + "'.\n", outFile);
        return 0;
    }
    static const std::pair<const char *, uint32_t> kTypes[] = {
        {"Error", 1}, {"Warning", 2}, {"Information", 4}, {"Success Audit", 8}, {"Failure Audit", 16}};
    std::string line;
    while (std::getline(in, line)) {
        line.resize(zmUtf8Fit(line, 4095));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        std::vector<std::string> f = zmTokenizeFields(line.c_str(), "\t", '\\');
        if (f.size() <= 8)
            continue;
        uint32_t type = 0;
        for (const auto &t : kTypes)
            if (f[3] == t.first)
                type = t.second;
        if (!type)
            continue;
        uint32_t eventId = static_cast<uint32_t>(std::strtoul(f[5].c_str(), nullptr, 10));
        if (zmEventLogRec *g = zmEventLogGroupFind(log, f[2].c_str(), type, eventId)) {
            g->alarmCount++;
            g->trendCount++;
            g->enabled = 1;
            continue;
        }
        zmEventLogRec *g = zmEventLogRecAllocate();
        if (!g || !(g->source = zmStrDup(f[2].c_str())) ||
            !(g->alarmMessage = zmStrDup(zmUtf8Mend(f[8]).c_str()))) {
            zmEventLogRecFree(&g);
            print("Could not allocate memory for eventlog record.\n", outFile);
            return 1;
        }
        zmEventLogMsgClean(g->alarmMessage, ZM_EVENTLOG_MSG_LIMIT);
        g->type = type;
        g->eventId = eventId;
        g->alarmCount = g->trendCount = 1;
        if (!zmEventLogGroupAdd(log, g)) {
            zmEventLogRecFree(&g);
            print("Could not allocate memory for eventlog record.\n", outFile);
            return 1;
        }
    }
    return 1;
}

void zmWin32EventTest(const char *logName, const char *outFile)
{
    zmMemCheckSet(1);
    zmEventLogStructRec *log = zmEventLogStructRecAllocate();
    if (!log || !(log->name = zmStrDup(logName))) {
        zmEventLogStructRecFree(&log);
        return;
    }
    zmEventLogRoundReset(log, 1);
    zmEventLogRead(nullptr, log);
    eachGroup(log, [&](zmEventLogRec *g) {
        char buf[512];
        std::snprintf(
            buf, sizeof buf,
            "      RecNum:    %lu\n      Id:        %lu\n      Type:      %lu\n      Time:      %lu\n"
            "      Count (A): %d\n      Count (T): %d\n",
            static_cast<unsigned long>(g->recordNumber), static_cast<unsigned long>(g->eventId),
            static_cast<unsigned long>(g->type), static_cast<unsigned long>(g->time), g->alarmCount,
            g->trendCount);
        print("   Source: " + std::string(g->source ? g->source : "") + "\n" + buf + "      Msg (A):   '" +
                  (g->alarmMessage ? g->alarmMessage : "") + "'\n      Msg (T):   '" +
                  (g->trendMessage ? g->trendMessage : "") + "'\n",
              outFile);
    });
    zmEventLogStructRecFree(&log);
    zmPlatSleep(200);
}

void zmWin32EventTestFile(const zmAlarmCfgRec *alarmCfg, const char *logName,
                          const char * /* loaded by the caller */, const char *eventFile, const char *outFile)
{
    zmMemCheckSet(1);
    zmEventLogStructRec *log = zmEventLogStructRecAllocate();
    if (!log || !(log->name = zmStrDup(logName))) {
        zmEventLogStructRecFree(&log);
        return;
    }
    log->noBaseline = 0;
    zmEventLogLoadFile(log, eventFile, outFile);
    zmList logs{};
    zmListAppend(&logs, log);
    zmEventLogAlarm(&logs, const_cast<zmList *>(&alarmCfg->eventLogs), nullptr, zmTrendRec{}, nullptr,
                    outFile);
    print("Finished\n", outFile);
    while (zmListNode *n = logs.head)
        zmListRemove(&logs, n);
    zmEventLogStructRecFree(&log);
    zmPlatSleep(200);
}
