#include "agent/collect/drwatson.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "agent/collect/packets.h"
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
#include "zm/platform/utf8.h"

namespace
{

zmList g_logs{};
// The logs of g_logs by path: the state file lists every log ever found.
std::unordered_map<std::string, zmDrWtsnCfgRec *> g_logsByPath;
bool g_firstRound = true;

constexpr size_t kLineMax = 511;
// A state line: four numbers and the path of a log, which the file system
// holds to PATH_MAX.
constexpr size_t kStateLineMax = 96 + PATH_MAX;
constexpr const char *kLogName = "drwtsn32.log";
const char *const kUserLogs[] = {
    "Local Settings/Application Data/Microsoft/Dr Watson/drwtsn32.log",
    "Documents/DrWatson/drwtsn32.log",
    "Application Data/Microsoft/Dr Watson/drwtsn32.log",
};

std::string stateFile(const char *ext)
{
    return zmHomePath(std::string("state") + ZM_PATH_SEP_STR + "drwtsn" + ext);
}

template <class Fn> void eachLog(Fn fn)
{
    for (zmListNode *n = g_logs.head; n; n = n->next)
        if (auto *log = static_cast<zmDrWtsnCfgRec *>(n->data))
            fn(log);
}

// The lines of a file from an offset: at most `keep` bytes of each are
// kept, cut after the last whole character (CR before LF dropped, the LF
// kept), and every byte is counted.
class LineReader
{
public:
    LineReader(int fd, size_t keep) : fd_(fd), keep_(keep), buf_(64 * 1024) {}
    // false at the end; *ended false for a last line without its LF.
    bool next(std::string *text, int64_t *raw, bool *ended)
    {
        text->clear();
        *raw = 0;
        *ended = false;
        for (;;) {
            if (pos_ == len_) {
                ssize_t n;
                while ((n = ::read(fd_, buf_.data(), buf_.size())) < 0 && errno == EINTR) {
                }
                if (n <= 0) {
                    fit(text);
                    return *raw > 0;
                }
                pos_ = 0;
                len_ = static_cast<size_t>(n);
            }
            char c = buf_[pos_++];
            ++*raw;
            if (c == '\n') {
                if (!text->empty() && text->back() == '\r')
                    text->pop_back();
                fit(text);
                *text += '\n';
                *ended = true;
                return true;
            }
            // The rest of a character that crosses the bound is kept until
            // the cut.
            if (text->size() < keep_ + 3)
                *text += c;
        }
    }
    // Whether the last line was longer than `keep`, and cut.
    bool cut() const { return cut_; }

private:
    void fit(std::string *text)
    {
        cut_ = text->size() > keep_;
        if (cut_)
            text->resize(zmUtf8Fit(*text, keep_));
    }

    int fd_;
    size_t keep_;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
    bool cut_ = false;
};

// The text from `from` to the end of the line, without its LF.
std::string restOfLine(const std::string &line, size_t from)
{
    if (from >= line.size())
        return "";
    std::string s = line.substr(from);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// One crash entry while its lines come in.
struct Entry {
    enum Want { App, Time, Exception, TaskApp, Fault } want = App;
    int64_t start = -1; // byte count at its "App:" line; -1 none under way
    std::string app, pid, time, exception, fault;
    bool haveApp = false;
};

void takeAppLine(const std::string &line, size_t at, Entry *e)
{
    size_t from = at + 5; // the second character after "App:"
    if (from < line.size() && line[from] == ' ') {
        // Only the process id follows: "App:  (pid=1234)".
        size_t eq = line.find('=');
        e->pid = eq == std::string::npos ? "" : restOfLine(line, eq + 1);
        e->pid = e->pid.substr(0, e->pid.find(')'));
        e->haveApp = false;
        return;
    }
    std::string app = from < line.size() ? line.substr(from) : "";
    size_t paren = app.find('(');
    if (paren != std::string::npos)
        app = app.substr(0, paren);
    if (!app.empty())
        app.pop_back(); // the space before "(", or the line end
    e->app = app;
    e->haveApp = true;
}

// The application of a task-list line "  1234 name.exe" whose id is the entry's.
bool takeTaskLine(const std::string &line, Entry *e)
{
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || e->pid.empty())
        return false;
    std::string s = line.substr(first);
    s.pop_back();
    size_t space = s.find(' ');
    if (s.substr(0, space) != e->pid)
        return false;
    e->app = space == std::string::npos ? "" : s.substr(space + 1);
    e->haveApp = true;
    return true;
}

zmDrWtsnRec *crashOf(const Entry &e)
{
    auto *rec = static_cast<zmDrWtsnRec *>(zmAllocateMemory(sizeof(zmDrWtsnRec)));
    if (!rec)
        return nullptr;
    rec->app = zmStrDup(e.app.c_str());
    rec->time = zmStrDup(e.time.c_str());
    rec->exception = zmStrDup(e.exception.c_str());
    rec->fault = zmStrDup(e.fault.c_str());
    if (!rec->app || !rec->time || !rec->exception || !rec->fault)
        zmDrWtsnRecFree(&rec);
    return rec;
}

// Offers one line to the entry; 1 when it completed the entry.
bool offer(const std::string &line, int64_t lineStart, Entry *e)
{
    // A new "App:" line starts a new entry: one that stopped half-way
    // (its writer ended) never swallows the next.
    if (size_t at = line.find("App:"); at != std::string::npos) {
        *e = Entry{};
        e->start = lineStart;
        takeAppLine(line, at, e);
        e->want = Entry::Time;
        return false;
    }
    size_t at;
    switch (e->want) {
    case Entry::App:
        return false;
    case Entry::Time:
        if ((at = line.find("When:")) != std::string::npos) {
            e->time = restOfLine(line, at + 6);
            e->want = Entry::Exception;
        }
        return false;
    case Entry::Exception:
        if ((at = line.find("Exception number:")) != std::string::npos) {
            e->exception = restOfLine(line, at + 18);
            e->want = e->haveApp ? Entry::Fault : Entry::TaskApp;
        }
        return false;
    case Entry::TaskApp:
        if (takeTaskLine(line, e))
            e->want = Entry::Fault;
        return false;
    case Entry::Fault:
        if ((at = line.find("FAULT ->")) != std::string::npos) {
            std::string f = restOfLine(line, at + 8);
            e->fault = f.substr(0, f.find_first_of(" \r"));
            return true;
        }
        return false;
    }
    return false;
}

void freeCrashes(zmList *crashes)
{
    while (zmListNode *n = crashes->head) {
        auto *rec = static_cast<zmDrWtsnRec *>(n->data);
        zmListRemove(crashes, n);
        zmDrWtsnRecFree(&rec);
    }
}

void freeLog(zmDrWtsnCfgRec *log)
{
    if (!log)
        return;
    zmFreeMemory(log->path);
    zmFreeMemory(log);
}

// The crash alarm and its diagnostic for the entries not excluded.
void report(zmList *crashes, const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs)
{
    std::vector<const zmDrWtsnRec *> reported;
    for (zmListNode *n = crashes->head; n && reported.size() < ZM_DRWTSN_MAX_REPORTED; n = n->next) {
        auto *rec = static_cast<zmDrWtsnRec *>(n->data);
        if (zmExcludeListMatch('L', nullptr, nullptr, nullptr, nullptr, nullptr)) {
            rec->excluded = 1;
            continue;
        }
        reported.push_back(rec);
    }
    if (reported.empty())
        return;
    time_t now = zmPlatNow();
    char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
    zmTimeText(now, stamp);
    // The id first: it is the head's and the crashes' even when this
    // second's id was already taken.
    zmLogIdAlarm(now, stamp, id);
    std::string pkt = zmPacketHead(id, stamp, stamp);
    for (size_t i = 0; i < reported.size(); i++) {
        const zmDrWtsnRec *r = reported[i];
        // The crash log's texts, valid UTF-8 for the wire.
        pkt += "L\n" + std::string(id) + std::to_string(i) + "\n?App\n" + zmOneLine(r->app) + "\n?Time\n" +
               zmOneLine(r->time) + "\n?ExNum\n" + zmOneLine(r->exception) + "\n?Fault\n" +
               zmOneLine(r->fault) + "\n\n";
    }
    zmLogDp(id, now, 'g', static_cast<int>(pkt.size()), pkt.c_str());
    if (char *diag = buildTrendPkt(trendCfg, trend, id, stamp, stamp, 1, procs)) {
        zmLogDp(id, now, 'D', static_cast<int>(std::strlen(diag)), diag);
        zmDebugLogText(&zmDbgAlarm, "INITIAL DIAG:\n");
        zmDebugLogText(&zmDbgAlarm, diag);
        zmFreeMemory(diag);
    }
}

} // namespace

void zmExpandEnvPrefix(std::string *text)
{
    if (text->empty() || (*text)[0] != '%')
        return;
    size_t end = text->find('%', 1);
    if (end == std::string::npos)
        return;
    std::string value;
    if (!zmPlatGetEnvironmentVariable(text->substr(1, end - 1).c_str(), &value))
        value = "c:";
    *text = value + text->substr(end + 1);
}

std::string zmDrWtsnProfilesDir()
{
    std::string dir;
    if (zmRegGetStringOnce(ZM_HKEY_LOCAL_MACHINE,
                           "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                           "ProfilesDirectory", &dir) &&
        !dir.empty())
        return zmPlatExpandEnvironmentText(dir);
    return "/home";
}

zmDrWtsnCfgRec *zmDrWtsnCfgAllocate()
{
    auto *rec = static_cast<zmDrWtsnCfgRec *>(zmAllocateMemory(sizeof(zmDrWtsnCfgRec)));
    if (!rec) {
        zmDebugLogText(&zmDbgTrend,
                       "zmDrWtsnCfgAllocate(): zmAllocateMemory() failed. Unable to allocate memory "
                       "to create a drwtsn cfg record.\n");
        return nullptr;
    }
    rec->skipExisting = 1;
    return rec;
}

void zmDrWtsnRecFree(zmDrWtsnRec **rec)
{
    if (!rec || !*rec)
        return;
    for (char *text : {(*rec)->app, (*rec)->time, (*rec)->exception, (*rec)->fault})
        zmFreeMemory(text);
    zmFreeAndNull(rec);
}

void zmDrWtsnInit()
{
    while (zmListNode *n = g_logs.head) {
        auto *log = static_cast<zmDrWtsnCfgRec *>(n->data);
        zmListRemove(&g_logs, n);
        freeLog(log);
    }
    g_logsByPath.clear();
    g_firstRound = true;
}

zmDrWtsnCfgRec *zmDrWtsnLogFind(const char *path)
{
    auto it = path ? g_logsByPath.find(path) : g_logsByPath.end();
    return it == g_logsByPath.end() ? nullptr : it->second;
}

void zmDrWtsnAddLog(const char *path, int skipExisting)
{
    if (!path || zmDrWtsnLogFind(path))
        return;
    zmDrWtsnCfgRec *log = zmDrWtsnCfgAllocate();
    if (!log)
        return;
    if (!(log->path = zmStrDup(path))) {
        freeLog(log);
        return;
    }
    log->skipExisting = skipExisting;
    if (!zmListAppend(&g_logs, log)) {
        freeLog(log);
        return;
    }
    g_logsByPath.emplace(path, log);
    zmDebugLog(&zmDbgCollection, "zmDrWtsnAddLog(): Added '%s'.\n", path);
}

zmList *zmDrWtsnLogs()
{
    return &g_logs;
}

void zmDrWtsnFindLogs()
{
    std::string folder;
    if (zmRegGetStringOnce(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\DrWatson", "LogFilePath", &folder)) {
        zmExpandEnvPrefix(&folder);
        for (char &c : folder)
            if (c == '\\')
                c = ZM_PATH_SEP;
        zmDrWtsnAddLog((folder + ZM_PATH_SEP_STR + kLogName).c_str(), 1);
    }
    std::error_code ec;
    namespace fs = std::filesystem;
    for (fs::directory_iterator it(zmDrWtsnProfilesDir(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec))
            continue;
        for (const char *rel : kUserLogs) {
            fs::path p = it->path() / rel;
            if (fs::exists(p, ec))
                zmDrWtsnAddLog(p.string().c_str(), 1);
        }
    }
}

void zmDrWtsnParse(zmDrWtsnCfgRec *log, zmList *crashes)
{
    if (zmFileIsUnicode(log->path)) {
        log->offset = 0;
        return;
    }
    // Not through a link, and never blocking on a FIFO put in the log's place.
    int fd = ::open(log->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {
    };
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0 || ::lseek(fd, log->offset, SEEK_SET) < 0) {
        if (fd >= 0)
            ::close(fd);
        zmDebugLog(&zmDbgCollection, "zmDrWtsnParse(): File '%s' was not opened.\n", log->path);
        return;
    }
    LineReader lines(fd, kLineMax);
    // Only the first crashes of a round are ever reported (the exclude
    // entry that silences one silences all), so only they are kept.
    size_t kept = 0;
    for (zmListNode *n = crashes->head; n; n = n->next)
        ++kept;
    Entry e;
    std::string line;
    int64_t raw = 0, consumed = 0;
    bool ended = false;
    while (lines.next(&line, &raw, &ended) && ended) {
        int64_t start = consumed;
        consumed += raw;
        if (log->skipExisting || !offer(line, start, &e))
            continue;
        if (kept >= ZM_DRWTSN_MAX_REPORTED) {
            e = Entry{};
            continue;
        }
        zmDrWtsnRec *rec = crashOf(e);
        if (!rec) {
            zmDebugLogText(&zmDbgCollection, "zmDrWtsnParse(): zmAllocateMemory() failed. Unable to allocate "
                                             "memory to create a drwtsn record.");
            e = Entry{};
            break;
        }
        zmListAppend(crashes, rec);
        ++kept;
        e = Entry{};
    }
    ::close(fd);
    log->skipExisting = 0;
    // An entry not yet whole is read again from its "App:" line next time.
    int64_t upTo = e.start >= 0 ? e.start : consumed;
    log->offset = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, log->offset + upTo));
}

void zmDrWtsnStateLoad(const char *path, const char *prevPath)
{
    // The copy before the last save stands in when a save did not finish.
    const char *from = path;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && prevPath)
        fd = ::open(from = prevPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    auto number = [](const std::string &s, long low, long high) {
        long v = std::strtol(s.c_str(), nullptr, 10);
        return v < low || v > high ? 0 : v;
    };
    // One character over the bound is kept, to tell a line that is too long.
    LineReader lines(fd, kStateLineMax + 1);
    std::string line;
    int64_t raw = 0;
    bool ended = false;
    while (lines.next(&line, &raw, &ended)) {
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line is taken whole or not at all: a path cut short names
        // another file, and the log itself would lose its offset.
        if (lines.cut() || line.size() > kStateLineMax) {
            zmDebugLog(&zmDbgCollection,
                       "zmDrWtsnStateLoad(): A line of '%s' is longer than %lu characters; it is skipped.\n",
                       from, static_cast<unsigned long>(kStateLineMax));
            continue;
        }
        std::vector<std::string> f = zmTokenizeFields(line.c_str(), " ", '+');
        if (f.size() < 5)
            continue;
        std::string logPath = f[4];
        for (size_t i = 5; i < f.size(); i++)
            logPath += " " + f[i];
        zmDrWtsnAddLog(logPath.c_str(), 0);
        if (zmDrWtsnCfgRec *log = zmDrWtsnLogFind(logPath.c_str())) {
            log->size = static_cast<int32_t>(number(f[1], 0, INT32_MAX));
            log->modified = std::strtol(f[2].c_str(), nullptr, 10);
            log->offset = static_cast<int32_t>(number(f[3], 0, INT32_MAX));
        }
    }
    ::close(fd);
}

void zmDrWtsnStateSave(const char *path, const char *prevPath)
{
    std::string text;
    long now = static_cast<long>(zmPlatNow());
    eachLog([&](zmDrWtsnCfgRec *log) {
        if (!log->path)
            return;
        char nums[96];
        std::snprintf(nums, sizeof nums, "%ld %ld %ld %ld ", now, static_cast<long>(log->size),
                      static_cast<long>(log->modified), static_cast<long>(log->offset));
        text += nums + std::string(log->path) + "\n";
    });
    if (zmPathExists(path))
        zmFileReplace(path, prevPath);
    char err[ZM_ERR_LEN] = "";
    if (!zmFileWriteText(path, text.c_str(), 0, err))
        zmDebugLog(&zmDbgCollection, "zmDrWtsnStateSave(): Could not write '%s': %s\n", path, err);
}

void zmDrWtsn(const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs)
{
    std::string sta = stateFile(".sta"), prev = stateFile(".prev");
    if (g_firstRound)
        zmDrWtsnStateLoad(sta.c_str(), prev.c_str());
    zmDrWtsnFindLogs();
    zmList crashes{};
    eachLog([&](zmDrWtsnCfgRec *log) {
        if (!log->path)
            return;
        struct stat st {
        };
        if (::stat(log->path, &st) != 0) {
            zmDebugLog(&zmDbgCollection, "zmDrWtsn(): stat of '%s' failed.\n", log->path);
            return;
        }
        int64_t size = st.st_size;
        // Looked at when its time or its size changed; read again from the
        // start only when it shrank (it was replaced).
        if (st.st_mtime == log->modified && size == log->size)
            return;
        if (size < log->size || log->offset > size)
            log->offset = 0;
        if (size > INT32_MAX) {
            if (!log->over2Gb)
                zmDebugLog(&zmDbgCollection, "zmDrWtsn(): Dr Watson log > 2 gig (%s).\n", log->path);
            log->over2Gb = 1;
            return;
        }
        if (log->over2Gb) {
            zmDebugLog(&zmDbgCollection, "zmDrWtsn(): Dr Watson back under 2 gig. (%s)\n", log->path);
            log->over2Gb = 0;
        }
        zmDrWtsnParse(log, &crashes);
        log->size = static_cast<int32_t>(size);
        log->modified = st.st_mtime;
    });
    if (crashes.head)
        report(&crashes, trendCfg, trend, procs);
    freeCrashes(&crashes);
    zmDrWtsnStateSave(sta.c_str(), prev.c_str());
    g_firstRound = false;
}
