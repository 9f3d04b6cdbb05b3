#include "agent/core/upload.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/core/alarmsent.h"
#include "agent/core/comrec.h"
#include "agent/core/heartbeat.h"
#include "agent/core/netlink.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "zm/platform/clock.h"

namespace
{
// The last data point the server took: its type and, for an alarm, the
// first and third payload lines.
struct zmLastSent {
    char type = ' ';
    std::string firstLine;
    std::string alarmId; // whole: a cut one would name another alarm
};

std::mutex g_lastLock;
zmLastSent g_last;

bool isAlarm(char t)
{
    return t == 'A' || t == 'a' || t == 'g';
}

void printPacket(time_t t, char type, const std::string &payload)
{
    char head[128];
    std::snprintf(head, sizeof head, "time: %ld\ncmd:  %c\nplen: %d\n", static_cast<long>(t), type,
                  static_cast<int>(payload.size()));
    std::string text = "\n\n=============================\n"
                       "==     NEW DATA PACKET     ==\n"
                       "=============================\n";
    text += head;
    text += "pkt:  '" + payload + "'\n";
    zmConsoleOut(text.c_str(), nullptr);
}

// The file's data points in the spool's own format (LF stored as CR LF).
std::string formatDps(const std::vector<zmDpRecord> &dps, size_t from)
{
    std::string out;
    auto add = [&out](const std::string &s) {
        for (char c : s) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
    };
    for (size_t i = from; i < dps.size(); i++) {
        add(std::to_string(static_cast<long>(dps[i].time)) + "\n" + dps[i].type + "\n" +
            std::to_string(dps[i].payload.size()) + "\n");
        add(dps[i].payload);
    }
    return out;
}

// A spool file beyond this is not read at all: no data point it could hold
// may go out, and reading it whole could exhaust the heap.
constexpr int64_t kSpoolFileMax = 4 * static_cast<int64_t>(ZM_MESSAGE_MAX);
// Where data points that can never be sent are kept, inside their folder;
// the sender's listing skips folders.
constexpr const char *kBadFolder = "bad";

// 1 with the file's bytes in buf's first *len bytes; 0 when it cannot be
// read (tried again on the next flush); -1 when it is larger than
// kSpoolFileMax (*size says how large). The file is name in the folder open
// as dir (AT_FDCWD: name is a path).
int readSpoolFile(int dir, const char *name, std::string *buf, size_t *len, int64_t *size)
{
    int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // A data point file is small: one read into the buffer the caller keeps
    // takes it whole, and a regular file's read that comes back short has
    // met its end. Only a file that fills the buffer is measured.
    constexpr size_t kFirstRead = 16 * 1024;
    if (buf->size() < kFirstRead)
        buf->resize(kFirstRead);
    size_t have = 0;
    for (bool measured = false;;) {
        ssize_t n = ::read(fd, buf->data() + have, buf->size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && have == 0) {
            ::close(fd);
            return 0;
        }
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
        if (measured ? have >= buf->size() : have < buf->size())
            break;
        if (measured)
            continue;
        struct stat st = {};
        if (fstat(fd, &st) != 0) {
            ::close(fd);
            return 0;
        }
        *size = st.st_size;
        if (st.st_size > kSpoolFileMax) {
            ::close(fd);
            return -1;
        }
        measured = true;
        if (static_cast<size_t>(st.st_size) <= have)
            break;
        buf->resize(static_cast<size_t>(st.st_size));
    }
    ::close(fd);
    *len = have;
    return 1;
}

// A buffer a thread keeps from one data point to the next gives back the
// room of an unusually large one, which the agent would otherwise hold idle.
template <class Buffer> struct zmKeepSmall {
    Buffer &b;
    ~zmKeepSmall()
    {
        if (b.capacity() > 64 * 1024)
            Buffer().swap(b);
    }
};

// The file must go: one unlink does it unless something holds the file,
// and then zmFileDelete retries and logs.
template <class PathOf> void dropFile(int dir, const char *name, PathOf pathOf)
{
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT)
        zmFileDelete(pathOf().c_str());
}

// What %d prints of a length.
void appendNumber(std::string *out, size_t n)
{
    char digits[24];
    out->append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<int>(n)).ptr);
}

// Writes the parts as one entry (one time stamp, one write).
void logEntry(zmDebugRec **log, std::initializer_list<std::string_view> parts)
{
    if (!log || !*log)
        return;
    std::string entry;
    size_t len = 0;
    for (std::string_view p : parts)
        len += p.size();
    entry.reserve(len);
    for (std::string_view p : parts)
        entry.append(p);
    zmDebugWrite(log, entry.data(), entry.size(), zmLogGetStyle(), "zmDebugLog");
}

// "<folder>/bad/<file name>" relative to the home; the bad folder is made
// on demand.
std::string badPath(const char *folder, const char *fileName)
{
    std::string dir = std::string(folder) + ZM_PATH_SEP_STR + kBadFolder;
    zmDirMake(zmHomePath(dir).c_str());
    return dir + ZM_PATH_SEP_STR + fileName;
}

// Moves a whole spool file into the bad folder, under its own name or, when
// that is taken, with ".1", ".2" ... after it; *where gets the name relative
// to the home.
bool setAsideFile(const std::string &path, const char *folder, const char *fileName, std::string *where)
{
    std::string base = badPath(folder, fileName);
    for (int i = 0; i < 1000; i++) {
        *where = i ? base + "." + std::to_string(i) : base;
        std::string target = zmHomePath(*where);
        if (zmFileMove(path.c_str(), target.c_str(), 0))
            return true;
        if (!zmPathExists(target.c_str()))
            return false;
    }
    return false;
}

// Sends the fake diagnostic the last alarm still needs; clears the record
// when the server took it, so that it is owed only once.
void sendOwedFake(zmComRec *rec, const char *caller, const char *format)
{
    zmLastSent last;
    {
        std::lock_guard<std::mutex> l(g_lastLock);
        last = g_last;
    }
    if (!isAlarm(last.type))
        return;
    zmDebugLog(&zmDbgCommunication, format, caller, last.alarmId.c_str(), last.firstLine.c_str());
    if (zmSendFakeDP(rec, last.type)) {
        std::lock_guard<std::mutex> l(g_lastLock);
        g_last.type = ' ';
    }
}

// Takes out of *dps the data points no message may carry and appends them
// to the file of the same name in the bad folder, logging each; false when
// they could not be kept there (the caller then leaves the file alone).
bool setAsideTooLong(std::vector<zmDpRecord> *dps, const char *folder, const char *fileName,
                     const char *queue)
{
    auto fits = [](const zmDpRecord &d) { return d.payload.size() <= ZM_MESSAGE_MAX; };
    auto tail = std::stable_partition(dps->begin(), dps->end(), fits);
    if (tail == dps->end())
        return true;
    std::vector<zmDpRecord> refused(std::make_move_iterator(tail), std::make_move_iterator(dps->end()));
    std::string where = badPath(folder, fileName);
    std::string bytes = formatDps(refused, 0);
    if (!zmFileWriteBytes(zmHomePath(where).c_str(), bytes.data(), bytes.size(), 1)) {
        zmDebugLog(&zmDbgCommunication,
                   "doDp(): Could not set aside '%s' (%s) in '%s'; it stays where it is.\n", fileName, queue,
                   where.c_str());
        return false;
    }
    for (const zmDpRecord &d : refused)
        zmDebugLog(&zmDbgCommunication,
                   "doDp(): '%s' (%s) holds a data point of %zu bytes, more than one message may carry (%zu "
                   "bytes); set aside in '%s'.\n",
                   fileName, queue, d.payload.size(), ZM_MESSAGE_MAX, where.c_str());
    dps->erase(tail, dps->end());
    return true;
}
} // namespace

std::string zmLocalStamp(time_t t)
{
    struct tm tmv = {};
    localtime_r(&t, &tmv);
    char buf[32] = "";
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tmv);
    return buf;
}

void zmUploadInit()
{
    zmLastSentReset();
    zmLinkSetPendingFakeDiag(zmUploadPendingFakeDiag);
}

void zmRememberSentDp(const std::string &payload, char type)
{
    std::lock_guard<std::mutex> l(g_lastLock);
    g_last.type = type;
    if (!isAlarm(type))
        return;
    // An alarm too short to carry an id must not inherit the last one's: its
    // fake diagnostic would be filed under another alarm.
    g_last.firstLine.clear();
    g_last.alarmId.clear();
    zmStringArray lines = nullptr;
    int count = 0;
    char err[ZM_ERR_LEN] = "";
    if (zmTokenizeString(payload.c_str(), "\n", '\\', &lines, &count, err) && count > 2) {
        g_last.firstLine = lines[0];
        g_last.alarmId = lines[2];
    }
    zmStringArrayFree(lines);
}

char zmLastSentType()
{
    std::lock_guard<std::mutex> l(g_lastLock);
    return g_last.type;
}

void zmLastSentReset()
{
    std::lock_guard<std::mutex> l(g_lastLock);
    g_last = zmLastSent();
}

void zmUploadPendingFakeDiag(const char *caller)
{
    sendOwedFake(&g_zmComRec, caller, "%s(): Sending fake DP for timestamp '%s' (%s)\n");
}

void zmAdjustForServerTime(zmDpRecord *dp)
{
    zmServerTimeFollowClock();
    int diff = zmServerTimeOffsetGet();
    if (diff == 0 || dp->type == 'm' || dp->type == 'n')
        return;
    int skip = std::strchr("FTluz", dp->type) ? 3 : 4;
    size_t pos = 0;
    for (int i = 0; i < skip; i++) {
        size_t lf = dp->payload.find('\n', pos);
        if (lf == std::string::npos)
            return;
        pos = lf + 1;
    }
    if (dp->payload.size() - pos < 15)
        return;
    // Only a time stamp is shifted; any other text there is payload, and
    // writing over it would corrupt the data point.
    for (size_t i = pos; i < pos + 14; i++)
        if (!std::isdigit(static_cast<unsigned char>(dp->payload[i])))
            return;
    dp->payload.replace(pos, 14, zmLocalStamp(dp->time + diff));
}

int zmSendDP(zmComRec *rec, const zmDpRecord &dp, zmDpOutcome *outcome)
{
    *outcome = ZM_DP_KEPT;
    g_zmLink.lastReply = 0;
    const std::string &payload = dp.payload;
    if (payload.size() > ZM_MESSAGE_MAX) {
        // No reader of the system would take it; the link stays in step.
        rec->errText = "Data point of " + std::to_string(payload.size()) +
                       " bytes is more than one message may carry.\n";
        return 0;
    }
    // Line feeds travel as NUL bytes. The frames are laid out in one buffer
    // the thread keeps, and each is sent with a time-out of its own.
    thread_local std::vector<char> wire;
    zmKeepSmall<std::vector<char>> trimWire{wire};
    wire.clear();
    zmFrameChunks(payload.size(), [&](size_t off, size_t n) {
        size_t at = wire.size();
        wire.resize(at + ZM_FRAME_HEADER + n);
        zmFrameHeaderPut(dp.type, n, wire.data() + at);
        std::replace_copy(payload.data() + off, payload.data() + off + n, wire.data() + at + ZM_FRAME_HEADER,
                          '\n', '\0');
        return true;
    });
    // data.dbg's entries of the frames wait for the reply's, so that one
    // write carries them all.
    thread_local std::string logText;
    thread_local std::vector<std::string_view> entries;
    zmKeepSmall<std::string> trimLog{logText};
    logText.clear();
    entries.clear();
    thread_local std::vector<size_t> ends;
    ends.clear();
    auto flushLog = [&](std::string_view last) {
        size_t from = 0;
        for (size_t end : ends) {
            entries.emplace_back(logText.data() + from, end - from);
            from = end;
        }
        entries.push_back(last);
        zmDebugWriteEntries(&zmDbgData, entries, zmLogGetStyle(), "zmDebugLog");
    };
    size_t at = 0;
    bool sent = zmFrameChunks(payload.size(), [&](size_t off, size_t n) {
        char *frame = wire.data() + at;
        at += ZM_FRAME_HEADER + n;
        if (n > 0) {
            logText.append("\nNEW DATA SENT:\nCommand: ").append(1, dp.type).append("\nLength: ");
            appendNumber(&logText, n);
            logText.append(":\nData: '\n").append(payload, off, n).append("'\n\n");
            ends.push_back(logText.size());
        }
        if (zmDbgB64 && n > 0) {
            char *b64 = zmBase64Encode(reinterpret_cast<const unsigned char *>(frame + ZM_FRAME_HEADER),
                                       static_cast<int>(n));
            logEntry(&zmDbgB64, {"PKT:\n", payload, "\nB64:\n", b64 ? b64 : "", "\n\n"});
            zmFreeMemory(b64);
        }
        return zmSocketWriteFrames(rec->sock, frame, ZM_FRAME_HEADER + n, &rec->errText) == 1;
    });
    if (!sent) {
        flushLog("zmSendDp(): zmSocketWrite() FAILED.\n");
        return 0;
    }

    char cmd = 0;
    std::string reply;
    bool timed = rec->sock >= 0 && rec->replyTimedSock == rec->sock;
    if (!(timed ? zmSocketReadReplyBlocking : zmSocketReadReply)(rec->sock, &cmd, &reply, &rec->errText)) {
        flushLog("zmSendDp(): zmSocketRead() FAILED.\n");
        return 0;
    }
    thread_local std::string returned;
    returned.assign("\nReturned: \n   cmd: ").append(1, cmd).append("\n   len: ");
    appendNumber(&returned, reply.size());
    returned.append("\n\n");
    flushLog(returned);
    g_zmLink.lastReply = cmd;
    int ok = 0;
    switch (cmd) {
    case 'O':
        *outcome = ZM_DP_TAKEN;
        ok = 1;
        break;
    case 'f':
        *outcome = ZM_DP_REFUSED;
        rec->errText = "The server refused the data point.\n";
        break;
    case 'X':
        zmDebugLog(&zmDbgCommunication, "zmSendDP(): Got X from backend. Saving DP to send later.\n");
        rec->errText = "X from backend.\n";
        break;
    case 'E':
        if (reply.empty())
            zmDebugLog(&zmDbgCommunication, "zmSendDP(): ERROR: unknown\n");
        else
            zmDebugLog(&zmDbgCommunication, "zmSendDP(): ERROR: %s\n", reply.c_str());
        rec->errText = "Error from backend.\n";
        break;
    case '*':
        zmServerBusy(reply);
        rec->errText = "Server Busy.\n";
        break;
    case 'w':
        *outcome = ZM_DP_VCM;
        ok = 1;
        break;
    default:
        // A reply outside the table still means the server had the data
        // point: keeping it would let one odd answer block the folder.
        zmDebugLog(&zmDbgCommunication, "zmSendDP(): UNKNOWN RETURN CMD: '%c'\n\n", cmd);
        if (!reply.empty())
            logEntry(&zmDbgCommunication, {"BUF: '\n", reply, "'\n\n"});
        *outcome = ZM_DP_TAKEN;
        ok = 1;
        break;
    }
    zmLinkSetVcm(rec, &g_zmLink, cmd == 'w', "zmSendDP");
    return ok;
}

int zmSendFakeDP(zmComRec *rec, char lastType)
{
    zmLastSent last;
    {
        std::lock_guard<std::mutex> l(g_lastLock);
        last = g_last;
    }
    time_t now = zmPlatNow();
    char shifted[ZM_DP_ID_LEN] = "";
    zmEpochToStamp(now, shifted, "zmSendFakeDP");
    zmDpRecord dp{now, lastType == 'A' || lastType == 'g' ? 'D' : 'i',
                  last.firstLine + "\n" + g_zmAgent.varId + "\n" + last.alarmId + "\n" + zmLocalStamp(now) +
                      "\n" + shifted + "\nD\n\n"};
    if (g_zmPacketsToStdout) {
        printPacket(dp.time, dp.type, dp.payload);
        return 1;
    }
    zmDpOutcome outcome;
    if (zmSendDP(rec, dp, &outcome) && outcome == ZM_DP_TAKEN)
        return 1;
    zmDebugLog(&zmDbgCommunication, "zmSendFakeDP(): zmSendDp() failed for fake diag.\n");
    return 0;
}

namespace
{
// The queue mutex over one step of a file's handling: the file is read and
// put right, and later removed or rewritten, under it; the server's answers
// are waited for without it, so that no producer waits on the server.
struct zmQueueHeld {
    explicit zmQueueHeld(const char *c) : caller(c) { zmDpQueueLock(caller); }
    ~zmQueueHeld() { zmDpQueueUnlock(caller); }
    const char *caller;
};

// doDp for a file of the folder open as dir (AT_FDCWD: the file is found by
// its path).
int doDpIn(zmComRec *rec, int dir, const char *folder, const char *fileName, const char *queue)
{
    // The file's path from the home, made only where its name in dir will not do.
    std::string path;
    auto pathOf = [&]() -> const std::string & {
        if (path.empty())
            path = zmHomePath(std::string(folder) + ZM_PATH_SEP_STR + fileName);
        return path;
    };
    const char *name = dir == AT_FDCWD ? pathOf().c_str() : fileName;
    thread_local std::string content; // keeps its room from file to file
    zmKeepSmall<std::string> trim{content};
    size_t length = 0;
    std::vector<zmDpRecord> dps;
    bool changed = false;
    {
        zmQueueHeld held("doDp");
        int64_t size = 0;
        int got = readSpoolFile(dir, name, &content, &length, &size);
        if (got == 0)
            return 1; // tried again on the next flush
        if (got < 0) {
            std::string where;
            if (setAsideFile(pathOf(), folder, fileName, &where))
                zmDebugLog(&zmDbgCommunication,
                           "doDp(): '%s' (%s) has %lld bytes, more than a spool file may hold (%lld bytes); "
                           "set aside in '%s'.\n",
                           fileName, queue, static_cast<long long>(size),
                           static_cast<long long>(kSpoolFileMax), where.c_str());
            else
                zmDebugLog(&zmDbgCommunication,
                           "doDp(): Could not set aside '%s' (%s) of %lld bytes; it stays where it is.\n",
                           fileName, queue, static_cast<long long>(size));
            return 1;
        }

        char err[ZM_ERR_LEN] = "";
        bool whole = zmDpFileParse(content.data(), length, dps, err) != 0;
        if (!whole)
            zmDebugLog(&zmDbgCommunication, "doDp(): '%s' (%s) is not a whole data point file: %s", fileName,
                       queue, err);
        // An empty data point carries nothing; it goes with the unreadable rest.
        size_t before = dps.size();
        std::erase_if(dps, [](const zmDpRecord &d) { return d.payload.empty(); });
        changed = !whole || dps.size() != before;
        if (dps.empty()) {
            dropFile(dir, name, pathOf);
            return 1;
        }

        // A diagnostic waits until its alarm has gone out.
        if (dps.front().type == 'D' && !zmAlarmSentUpdate(fileName, 'c', queue))
            return 1;

        // A data point that can never be sent would stop the folder's flush on
        // every pass; it is kept apart and the rest goes on.
        size_t parsed = dps.size();
        if (!setAsideTooLong(&dps, folder, fileName, queue))
            return 1;
        if (dps.size() != parsed) {
            changed = true;
            if (dps.empty()) {
                dropFile(dir, name, pathOf);
                return 1;
            }
        }
    }

    size_t done = 0; // data points of the file that need not be sent again
    int result = 1;
    for (zmDpRecord &dp : dps) {
        zmAdjustForServerTime(&dp);
        char last = zmLastSentType();
        if (((last == 'A' || last == 'g') && dp.type != 'D') || (last == 'a' && dp.type != 'i'))
            sendOwedFake(rec, "zmFlushDpQueue", "%s(): Sending fake DP for timestamp '%s' (%s)\n");
        if (!g_zmPacketsToStdout && zmServerBusyNow()) {
            // The fake diagnostic was answered with a busy wait: this one waits too.
            result = 0;
            break;
        }
        zmHeartbeatDueSet(zmTimeAddSeconds(zmPlatNow(), rec->hbRate)); // a data point is a sign of life

        zmDpOutcome outcome = ZM_DP_TAKEN;
        if (g_zmPacketsToStdout) {
            printPacket(dp.time, dp.type, dp.payload);
        } else if (!zmSendDP(rec, dp, &outcome)) {
            zmDebugLog(&zmDbgCommunication, "doDp(): zmSendDp() failed for '%s' (%s).\n", fileName, queue);
            if (outcome == ZM_DP_REFUSED) {
                zmDebugLog(&zmDbgCommunication, "doDp(): NetServer requested that dp '%s' be deleted.\n",
                           fileName);
                zmDebugLog(&zmDbgCommunication, "doDp(): FAILED PKT:'\n");
                zmDebugLogText(&zmDbgCommunication, dp.payload.c_str());
                zmDebugLog(&zmDbgCommunication, "doDp(): '\n");
                done++;
            }
            result = 0;
            break;
        }
        if (outcome == ZM_DP_VCM)
            break; // not taken: the file stays as it is
        // Recorded only now that the server has it, so that a failed alarm
        // never earns a fake diagnostic.
        zmRememberSentDp(dp.payload, dp.type);
        if (isAlarm(dp.type))
            zmAlarmSentUpdate(fileName, 'a', queue);
        else if (dp.type == 'D')
            zmAlarmSentUpdate(fileName, 'd', queue);
        done++;
    }
    if (done == 0 && !changed)
        return result;

    // A producer may have added data points to the file meanwhile (its
    // rewrite keeps what the file held first) or the cap may have pruned it:
    // what came after the bytes read stays, a file that is gone or another
    // one now is left as it is.
    zmQueueHeld held("doDp");
    thread_local std::string now;
    zmKeepSmall<std::string> trimNow{now};
    size_t nowLength = 0;
    int64_t nowSize = 0;
    if (readSpoolFile(dir, name, &now, &nowLength, &nowSize) != 1 || nowLength < length ||
        std::memcmp(now.data(), content.data(), length) != 0)
        return result;
    std::string rest = formatDps(dps, done);
    rest.append(now, length, nowLength - length);
    if (rest.empty()) {
        dropFile(dir, name, pathOf);
    } else if (!zmFileWriteBytes(pathOf().c_str(), rest.data(), rest.size(), 0)) {
        zmDebugLog(&zmDbgCommunication, "doDp(): Could not rewrite '%s' with its %d unsent data points.\n",
                   fileName, static_cast<int>(dps.size() - done));
    }
    return result;
}
} // namespace

int doDp(zmComRec *rec, const char *folder, const char *fileName, const char *queue)
{
    return doDpIn(rec, AT_FDCWD, folder, fileName, queue);
}

int zmFlushDpQueue(zmComRec *rec, const char *folder, const char *queue)
{
    // Printing needs no server: no login, busy wait or virtual mode stops it.
    if (!g_zmPacketsToStdout && (zmServerBusyNow() || g_zmLink.vcm || !rec->loggedIn))
        return 1;
    zmCheckHeapAndAbort("Start Flushing DP Queue");
    int result = 1;
    if (g_zmPacketsToStdout || rec->sock != -1) {
        std::vector<std::string> names;
        {
            zmQueueHeld held("zmFlushDpQueue");
            names = zmDpQueueList(folder);
        }
        if (!names.empty()) {
            zmMutexLock(&zmMutexHb, "zmFlushDpQueue Win32");
            if (!g_zmPacketsToStdout && rec->sock == -1) {
                zmDebugLog(&zmDbgCommunication, "zmFlushDpQueue(): Lost connection while waiting on lock.\n");
            } else {
                // Each file is opened and removed by its name in the folder,
                // without a walk of the whole path.
                int dir = ::open(zmHomePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                for (const std::string &name : names) {
                    if (!doDpIn(rec, dir < 0 ? AT_FDCWD : dir, folder, name.c_str(), queue)) {
                        result = 0;
                        break;
                    }
                    if (g_zmLink.vcm)
                        break;
                }
                if (dir >= 0)
                    ::close(dir);
            }
            // A failed send leaves the link out of step: it starts over.
            if (!result && !g_zmPacketsToStdout)
                zmLinkDrop(rec, &g_zmLink);
            zmMutexUnlock(&zmMutexHb, "zmFlushDpQueue Win32");
        }
    }
    zmCheckHeapAndAbort("End Flushing DP Queue");
    return result;
}

int zmAnyDps(const char *folder)
{
    zmDpQueueLock("zmAnyDps");
    int any = zmDpQueueList(folder).empty() ? 0 : 1;
    zmDpQueueUnlock("zmAnyDps");
    if (any)
        zmDebugLog(&zmDbgCommunication, "zmAnyDps(): Flushing DPs.\n");
    return any;
}
