// The event-log store: <root>/eventlog/<log>.evt holds a header and the
// records in the form a read hands them out, so that forward reads are
// copies. Appends write the record behind the header's end and then move the
// end, so a writer killed half-way leaves a record nobody reads; a new log
// gets its header before its first record. Rewrites (clear, wrap) go
// through a temporary file and a rename: an open handle sees the new file by
// its inode and finds its place again by record number. What a crash or a
// power cut can still leave (appends are not synced: a header of zeros, one
// cut short, an end past the file's size) is mended by whoever meets it
// first, under the exclusive lock: the log is read up to its last whole
// record and its header rewritten, with a line in <root>/eventlog/repair.log.
#include "zm/platform/eventlog.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/ownfiles.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"
#include "zm/platform/registry.h"
#include "zm/platform/winname.h"

namespace
{

constexpr char kMagic[8] = {'Z', 'M', 'E', 'V', 'T', 'L', 'G', '1'};
constexpr uint64_t kHeaderSize = 32;
constexpr uint32_t kFixed = sizeof(ZmEventLogRecord);
constexpr uint32_t kMinRecord = kFixed + 4;
constexpr uint64_t kDefaultCap = 20 * 1024 * 1024;
constexpr uint64_t kMinCap = 64 * 1024;

struct Header {
    char magic[8];
    uint32_t nextNumber;
    uint32_t reserved;
    uint64_t end; // offset just past the last whole record
    uint64_t spare;
};
static_assert(sizeof(Header) == kHeaderSize);

bool validName(const char *name)
{
    if (!name || !*name || std::strlen(name) > 255)
        return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

std::string storeDir()
{
    return zmPlatRoot() + "/eventlog";
}

std::string logPath(const std::string &name)
{
    return storeDir() + "/" + name + ".evt";
}

// The log's lock file, held shared by readers and exclusive by writers.
class Lock
{
public:
    Lock(const std::string &name, int how)
    {
        // A folder an older tool left open is narrowed first, and a lock file
        // another account made there is never waited on.
        std::string line;
        if (!zmPlatMakeDirs(storeDir()) || !zmOwnDirCheck(storeDir(), &line))
            return;
        if (!line.empty())
            zmOwnLogLine(storeDir() + "/repair.log", line);
        fd_ = zmOwnFileOpen(storeDir() + "/" + name + ".lock", O_RDWR, 0640, &line);
        if (fd_ < 0) {
            if (!line.empty())
                zmOwnLogLine(storeDir() + "/repair.log", line);
            return;
        }
        int rc;
        while ((rc = ::flock(fd_, how)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Lock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }
    // A shared lock made exclusive (not at once: another may come between).
    bool exclusive()
    {
        int rc;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        return rc == 0;
    }

private:
    int fd_ = -1;
};

// Moves all len bytes with pread or pwrite, going on after short transfers.
template <class Buf, class Io> bool transferAll(int fd, Buf *buf, size_t len, uint64_t off, Io io)
{
    while (len > 0) {
        ssize_t n = io(fd, buf, len, static_cast<off_t>(off));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n, len -= static_cast<size_t>(n), off += static_cast<uint64_t>(n);
    }
    return true;
}

bool readAt(int fd, void *buf, size_t len, uint64_t off)
{
    return transferAll(fd, static_cast<char *>(buf), len, off, ::pread);
}

bool writeAt(int fd, const void *buf, size_t len, uint64_t off)
{
    return transferAll(fd, static_cast<const char *>(buf), len, off, ::pwrite);
}

// The header of an open store file; false when it is not one.
bool readHeader(int fd, Header *h)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !readAt(fd, h, sizeof *h, 0))
        return false;
    return std::memcmp(h->magic, kMagic, sizeof kMagic) == 0 && h->end >= kHeaderSize &&
           h->end <= static_cast<uint64_t>(st.st_size) && h->nextNumber >= 1;
}

Header freshHeader()
{
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.nextNumber = 1;
    h.end = kHeaderSize;
    return h;
}

uint32_t u32At(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The length of the record at off if it is whole and sound within [.., end).
bool recordLengthAt(int fd, uint64_t off, uint64_t end, uint32_t *len)
{
    uint32_t head[2];
    if (end - off < kMinRecord || !readAt(fd, head, sizeof head, off))
        return false;
    uint32_t n = head[0], tail = 0;
    if (n < kMinRecord || n % 4 || n > ZM_EVENTLOG_MAX_RECORD || n > end - off ||
        head[1] != ZM_EVENTLOG_SIGNATURE)
        return false;
    if (!readAt(fd, &tail, 4, off + n - 4) || tail != n)
        return false;
    *len = n;
    return true;
}

uint32_t recordNumberAt(int fd, uint64_t off)
{
    uint32_t n = 0;
    readAt(fd, &n, 4, off + offsetof(ZmEventLogRecord, recordNumber));
    return n;
}

// The packed record of an entry; empty when it is not one the store takes.
std::vector<uint8_t> packRecord(const ZmEventLogEntry &e, uint32_t number, uint32_t now)
{
    auto hasZero = [](const std::string &s) { return s.find('\0') != std::string::npos; };
    if (e.strings.size() > 0xFFFF)
        return {};
    std::string computer = zmNetComputerName();
    uint64_t len = kFixed + e.source.size() + 1 + computer.size() + 1;
    uint64_t stringOffset = len;
    for (const std::string &s : e.strings) {
        if (hasZero(s))
            return {};
        len += s.size() + 1;
    }
    uint64_t dataOffset = len;
    len += e.data.size();
    len = (len + 3) / 4 * 4 + 4;
    if (len > ZM_EVENTLOG_MAX_RECORD)
        return {};
    std::vector<uint8_t> rec(len, 0);
    ZmEventLogRecord h{};
    h.length = static_cast<uint32_t>(len);
    h.reserved = ZM_EVENTLOG_SIGNATURE;
    h.recordNumber = number;
    h.timeGenerated = e.timeGenerated ? e.timeGenerated : now;
    h.timeWritten = now;
    h.eventId = e.eventId;
    h.eventType = e.type;
    h.numStrings = static_cast<uint16_t>(e.strings.size());
    h.eventCategory = e.category;
    h.stringOffset = static_cast<uint32_t>(stringOffset);
    h.userSidOffset = h.stringOffset;
    h.dataLength = static_cast<uint32_t>(e.data.size());
    h.dataOffset = static_cast<uint32_t>(dataOffset);
    std::memcpy(rec.data(), &h, kFixed);
    size_t at = kFixed;
    auto put = [&](const void *p, size_t n) {
        std::memcpy(rec.data() + at, p, n);
        at += n;
    };
    put(e.source.c_str(), e.source.size() + 1);
    put(computer.c_str(), computer.size() + 1);
    for (const std::string &s : e.strings)
        put(s.c_str(), s.size() + 1);
    if (!e.data.empty())
        put(e.data.data(), e.data.size());
    std::memcpy(rec.data() + len - 4, &h.length, 4);
    return rec;
}

uint64_t logCap(const std::string &name)
{
    ZmRegValue v;
    std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + name;
    if (zmRegGet(key, "MaxSize", &v) != ZM_ERROR_SUCCESS || v.type != ZM_REG_DWORD || v.data.size() != 4)
        return kDefaultCap;
    uint64_t cap = u32At(v.data.data());
    return cap < kMinCap ? kMinCap : cap;
}

// Writes a whole new store file (header and records) in place of the old.
ZmDword replaceFile(const std::string &path, const Header &h, const std::vector<uint8_t> &records)
{
    std::string tmp = path + ".~" + std::to_string(::getpid()) + ".tmp";
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0)
        return ZM_ERROR_WRITE_FAULT;
    bool ok = writeAt(fd, &h, sizeof h, 0) && writeAt(fd, records.data(), records.size(), kHeaderSize);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return ZM_ERROR_WRITE_FAULT;
    }
    return ZM_ERROR_SUCCESS;
}

// The records that stay when the oldest go until `room` bytes are left
// under the cap.
ZmDword dropOldest(int fd, const Header &h, uint64_t keepBytes, std::vector<uint8_t> *kept)
{
    uint64_t off = kHeaderSize;
    while (off < h.end && h.end - off > keepBytes) {
        uint32_t len = 0;
        if (!recordLengthAt(fd, off, h.end, &len))
            return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
        off += len;
    }
    kept->resize(h.end - off);
    if (!kept->empty() && !readAt(fd, kept->data(), kept->size(), off))
        return ZM_ERROR_READ_FAULT;
    return ZM_ERROR_SUCCESS;
}

// What a torn store file is missing, or "" for a file that is whole, or
// is none of the store's (those are left as they are).
std::string tornHow(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0)
        return "";
    uint64_t size = static_cast<uint64_t>(st.st_size);
    Header h{};
    std::vector<char> head(std::min<uint64_t>(size, kHeaderSize));
    if (!head.empty() && !readAt(fd, head.data(), head.size(), 0))
        return "";
    if (std::all_of(head.begin(), head.end(), [](char c) { return c == 0; }))
        return size < kHeaderSize ? "the header is cut short" : "the header is all zeros";
    if (std::memcmp(head.data(), kMagic, std::min(head.size(), sizeof kMagic)) != 0)
        return "";
    if (size < kHeaderSize)
        return "the header is cut short";
    std::memcpy(&h, head.data(), sizeof h);
    if (h.end > size && h.nextNumber >= 1)
        return "its end lies past the file's size";
    return "";
}

// Under the exclusive lock: a torn log read up to its last whole record and
// its header written anew, so that it is read and written on from there.
// ZM_ERROR_SUCCESS also when there was nothing to mend.
ZmDword mendTorn(const std::string &name, const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return ZM_ERROR_WRITE_FAULT;
    std::string how = tornHow(fd);
    struct stat st {
    };
    if (how.empty() || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return ZM_ERROR_SUCCESS;
    }
    Header old{};
    bool ours = readAt(fd, &old, sizeof old, 0) && std::memcmp(old.magic, kMagic, sizeof kMagic) == 0;
    uint64_t size = static_cast<uint64_t>(st.st_size), off = kHeaderSize;
    uint32_t len = 0, last = 0, count = 0;
    while (off < size && recordLengthAt(fd, off, size, &len)) {
        last = recordNumberAt(fd, off);
        off += len;
        ++count;
    }
    Header h = freshHeader();
    h.end = std::max<uint64_t>(off, kHeaderSize);
    h.nextNumber = std::max<uint32_t>(ours ? old.nextNumber : 1, last + 1);
    bool ok = writeAt(fd, &h, sizeof h, 0) && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        return ZM_ERROR_WRITE_FAULT;
    char line[512];
    time_t now = zmPlatNow();
    struct tm tm {
    };
    char stamp[32] = "";
    if (localtime_r(&now, &tm))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(line, sizeof line,
                  "%s %s: %s; read up to its last whole record (%u records, %llu bytes), its header "
                  "rewritten.\n",
                  stamp, name.c_str(), how.c_str(), count, static_cast<unsigned long long>(h.end));
    int logFd = ::open((storeDir() + "/repair.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (logFd >= 0) {
        ssize_t n = ::write(logFd, line, std::strlen(line));
        (void)n; // the log is mended whether or not the line could be kept
        ::close(logFd);
    }
    return ZM_ERROR_SUCCESS;
}

// The header of an open store file, a torn one mended first (the lock made
// exclusive for it). false when the file is not one of the store's.
bool soundHeader(int fd, const std::string &name, const std::string &path, Lock &lock, Header *h)
{
    if (readHeader(fd, h))
        return true;
    if (tornHow(fd).empty() || !lock.exclusive() || mendTorn(name, path) != ZM_ERROR_SUCCESS)
        return false;
    return readHeader(fd, h);
}

} // namespace

struct ZmEventLog {
    std::string name;
    std::string path;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    bool started = false; // a record was handed out, or the position was set
    uint64_t pos = 0;     // forwards: start of the next record; backwards: end of it
    uint32_t lastNumber = 0;
    bool haveLast = false;
};

namespace
{

bool attach(ZmEventLog *log)
{
    int fd = ::open(log->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {
    };
    ::fstat(fd, &st);
    if (log->fd >= 0)
        ::close(log->fd);
    log->fd = fd;
    log->dev = st.st_dev;
    log->ino = st.st_ino;
    return true;
}

// After a rewrite: the place of the handle in the new file, by record number.
ZmDword relocate(ZmEventLog *log, const Header &h, bool forwards)
{
    uint64_t off = kHeaderSize, place = forwards ? h.end : kHeaderSize;
    while (off < h.end) {
        uint32_t len = 0;
        if (!recordLengthAt(log->fd, off, h.end, &len))
            return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
        uint32_t n = recordNumberAt(log->fd, off);
        if (forwards && n > log->lastNumber) {
            place = off;
            break;
        }
        if (!forwards && n < log->lastNumber)
            place = off + len;
        off += len;
    }
    log->pos = place;
    return ZM_ERROR_SUCCESS;
}

// Under the shared lock: the current file and its header, the handle moved
// into it when the log was rewritten since the last read.
ZmDword refresh(ZmEventLog *log, Lock &lock, Header *h, bool forwards)
{
    struct stat st {
    };
    if (::stat(log->path.c_str(), &st) == 0 && (st.st_ino != log->ino || st.st_dev != log->dev)) {
        if (!attach(log))
            return ZM_ERROR_READ_FAULT;
        if (!soundHeader(log->fd, log->name, log->path, lock, h))
            return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
        if (log->started && log->haveLast)
            return relocate(log, *h, forwards);
        log->started = false;
    } else if (!soundHeader(log->fd, log->name, log->path, lock, h)) {
        return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
    }
    if (!log->started) {
        log->pos = forwards ? kHeaderSize : h->end;
        log->started = true;
    }
    if (log->pos > h->end || log->pos < kHeaderSize)
        return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
    return ZM_ERROR_SUCCESS;
}

ZmDword readForwards(ZmEventLog *log, const Header &h, uint8_t *buf, ZmDword size, ZmDword *got,
                     ZmDword *needed)
{
    if (log->pos >= h.end)
        return ZM_ERROR_HANDLE_EOF;
    uint32_t len = 0;
    if (!recordLengthAt(log->fd, log->pos, h.end, &len))
        return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
    if (len > size) {
        *needed = len;
        return ZM_ERROR_INSUFFICIENT_BUFFER;
    }
    // One read of what may fit, then as many whole records as it holds.
    uint64_t span = std::min<uint64_t>(size, h.end - log->pos);
    if (!readAt(log->fd, buf, span, log->pos))
        return ZM_ERROR_READ_FAULT;
    uint64_t used = 0;
    while (used + kMinRecord <= span) {
        uint32_t n = u32At(buf + used);
        if (n < kMinRecord || n % 4 || n > ZM_EVENTLOG_MAX_RECORD ||
            u32At(buf + used + 4) != ZM_EVENTLOG_SIGNATURE)
            return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
        if (used + n > span)
            break;
        if (u32At(buf + used + n - 4) != n)
            return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
        log->lastNumber = u32At(buf + used + offsetof(ZmEventLogRecord, recordNumber));
        log->haveLast = true;
        used += n;
    }
    log->pos += used;
    *got = static_cast<ZmDword>(used);
    return ZM_ERROR_SUCCESS;
}

ZmDword readBackwards(ZmEventLog *log, uint8_t *buf, ZmDword size, ZmDword *got, ZmDword *needed)
{
    uint64_t used = 0;
    while (log->pos > kHeaderSize) {
        uint32_t len = 0;
        if (log->pos - kHeaderSize < kMinRecord || !readAt(log->fd, &len, 4, log->pos - 4) ||
            len > log->pos - kHeaderSize)
            return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
        uint64_t start = log->pos - len;
        uint32_t check = 0;
        if (!recordLengthAt(log->fd, start, log->pos, &check) || check != len)
            return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
        if (used + len > size) {
            if (used == 0) {
                *needed = len;
                return ZM_ERROR_INSUFFICIENT_BUFFER;
            }
            break;
        }
        if (!readAt(log->fd, buf + used, len, start))
            return ZM_ERROR_READ_FAULT;
        log->lastNumber = u32At(buf + used + offsetof(ZmEventLogRecord, recordNumber));
        log->haveLast = true;
        used += len;
        log->pos = start;
    }
    if (used == 0)
        return ZM_ERROR_HANDLE_EOF;
    *got = static_cast<ZmDword>(used);
    return ZM_ERROR_SUCCESS;
}

} // namespace

ZmDword zmPlatOpenEventLog(const char *server, const char *logName, ZmEventLogHandle *out)
{
    if (!out)
        return ZM_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (server && *server) {
        // The computer name is one the layer hands up: compared by its key.
        std::string s = server[0] == '\\' && server[1] == '\\' ? server + 2 : server;
        if (zmWinNameKey(s) != zmWinNameKey(zmNetComputerName()))
            return ZM_ERROR_BAD_NETPATH;
    }
    if (!validName(logName))
        return ZM_ERROR_INVALID_NAME;
    auto *log = new ZmEventLog;
    log->name = logName;
    log->path = logPath(logName);
    if (!attach(log)) {
        delete log;
        return ZM_ERROR_FILE_NOT_FOUND;
    }
    *out = log;
    return ZM_ERROR_SUCCESS;
}

ZmDword zmPlatCloseEventLog(ZmEventLogHandle log)
{
    if (!log)
        return ZM_ERROR_INVALID_HANDLE;
    if (log->fd >= 0)
        ::close(log->fd);
    delete log;
    return ZM_ERROR_SUCCESS;
}

ZmDword zmPlatReadEventLog(ZmEventLogHandle log, ZmDword flags, ZmDword, void *buffer, ZmDword size,
                           ZmDword *bytesRead, ZmDword *needed)
{
    if (!log)
        return ZM_ERROR_INVALID_HANDLE;
    bool forwards = flags & ZM_EVENTLOG_FORWARDS_READ, backwards = flags & ZM_EVENTLOG_BACKWARDS_READ;
    if (!(flags & ZM_EVENTLOG_SEQUENTIAL_READ) || (flags & ZM_EVENTLOG_SEEK_READ) || forwards == backwards ||
        !bytesRead || !needed || (!buffer && size))
        return ZM_ERROR_INVALID_PARAMETER;
    *bytesRead = 0;
    *needed = 0;
    Lock lock(log->name, LOCK_SH);
    if (!lock.held())
        return ZM_ERROR_READ_FAULT;
    Header h{};
    ZmDword rc = refresh(log, lock, &h, forwards);
    if (rc != ZM_ERROR_SUCCESS)
        return rc;
    auto *buf = static_cast<uint8_t *>(buffer);
    return forwards ? readForwards(log, h, buf, size, bytesRead, needed)
                    : readBackwards(log, buf, size, bytesRead, needed);
}

ZmDword zmPlatCreateEventLog(const char *logName)
{
    if (!validName(logName))
        return ZM_ERROR_INVALID_NAME;
    Lock lock(logName, LOCK_EX);
    if (!lock.held())
        return ZM_ERROR_WRITE_FAULT;
    std::string path = logPath(logName);
    struct stat st {
    };
    if (::stat(path.c_str(), &st) == 0)
        return ZM_ERROR_SUCCESS;
    return replaceFile(path, freshHeader(), {});
}

ZmDword zmPlatClearEventLog(ZmEventLogHandle log)
{
    if (!log)
        return ZM_ERROR_INVALID_HANDLE;
    Lock lock(log->name, LOCK_EX);
    if (!lock.held())
        return ZM_ERROR_WRITE_FAULT;
    return replaceFile(log->path, freshHeader(), {});
}

ZmDword zmPlatGetNumberOfEventLogRecords(ZmEventLogHandle log, ZmDword *count)
{
    ZmDword oldest = 0;
    ZmDword rc = zmPlatGetOldestEventLogRecord(log, &oldest);
    if (rc != ZM_ERROR_SUCCESS || !count)
        return rc ? rc : ZM_ERROR_INVALID_PARAMETER;
    Lock lock(log->name, LOCK_SH);
    int fd = ::open(log->path.c_str(), O_RDONLY | O_CLOEXEC);
    Header h{};
    bool ok = fd >= 0 && soundHeader(fd, log->name, log->path, lock, &h);
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return ZM_ERROR_EVENTLOG_FILE_CORRUPT;
    *count = oldest ? h.nextNumber - oldest : 0;
    return ZM_ERROR_SUCCESS;
}

ZmDword zmPlatGetOldestEventLogRecord(ZmEventLogHandle log, ZmDword *number)
{
    if (!log)
        return ZM_ERROR_INVALID_HANDLE;
    if (!number)
        return ZM_ERROR_INVALID_PARAMETER;
    Lock lock(log->name, LOCK_SH);
    int fd = ::open(log->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ZM_ERROR_FILE_NOT_FOUND;
    Header h{};
    uint32_t len = 0;
    ZmDword rc = ZM_ERROR_SUCCESS;
    if (!soundHeader(fd, log->name, log->path, lock, &h))
        rc = ZM_ERROR_EVENTLOG_FILE_CORRUPT;
    else if (h.end == kHeaderSize)
        *number = 0;
    else if (!recordLengthAt(fd, kHeaderSize, h.end, &len))
        rc = ZM_ERROR_EVENTLOG_FILE_CORRUPT;
    else
        *number = recordNumberAt(fd, kHeaderSize);
    ::close(fd);
    return rc;
}

bool zmPlatEventSourceIsPlain(std::string_view source)
{
    return !source.empty() && source.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string_view::npos;
}

ZmDword zmPlatReportEvent(const char *logName, const ZmEventLogEntry &entry, ZmDword *number)
{
    if (!validName(logName))
        return ZM_ERROR_INVALID_NAME;
    if (!zmPlatEventSourceIsPlain(entry.source))
        return ZM_ERROR_INVALID_PARAMETER;
    std::string name = logName, path = logPath(name);
    uint64_t cap = logCap(name);
    Lock lock(name, LOCK_EX);
    if (!lock.held())
        return ZM_ERROR_WRITE_FAULT;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return ZM_ERROR_WRITE_FAULT;
    struct stat st {
    };
    Header h{};
    ZmDword rc = ZM_ERROR_SUCCESS;
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        // The header first: a writer killed before its record leaves an
        // empty log, never a record without a header.
        h = freshHeader();
        if (!writeAt(fd, &h, sizeof h, 0))
            rc = ZM_ERROR_WRITE_FAULT;
    } else if (!soundHeader(fd, name, path, lock, &h)) {
        rc = ZM_ERROR_EVENTLOG_FILE_CORRUPT;
    }
    std::vector<uint8_t> rec;
    if (rc == ZM_ERROR_SUCCESS) {
        rec = packRecord(entry, h.nextNumber, static_cast<uint32_t>(zmPlatNow()));
        if (rec.empty())
            rc = ZM_ERROR_INVALID_PARAMETER;
    }
    if (rc == ZM_ERROR_SUCCESS && h.end + rec.size() > cap) {
        // Wrap: the oldest go until the record fits with an eighth of the cap
        // to spare, so that a full log is not rewritten on every event.
        std::vector<uint8_t> kept;
        uint64_t room = cap - kHeaderSize - std::min<uint64_t>(cap - kHeaderSize, rec.size() + cap / 8);
        rc = dropOldest(fd, h, room, &kept);
        if (rc == ZM_ERROR_SUCCESS) {
            kept.insert(kept.end(), rec.begin(), rec.end());
            Header nh = h;
            nh.end = kHeaderSize + kept.size();
            nh.nextNumber = h.nextNumber + 1;
            rc = replaceFile(path, nh, kept);
        }
    } else if (rc == ZM_ERROR_SUCCESS) {
        Header nh = h;
        nh.end = h.end + rec.size();
        nh.nextNumber = h.nextNumber + 1;
        if (!writeAt(fd, rec.data(), rec.size(), h.end) || !writeAt(fd, &nh, sizeof nh, 0))
            rc = ZM_ERROR_WRITE_FAULT;
    }
    ::close(fd);
    if (rc == ZM_ERROR_SUCCESS && number)
        *number = h.nextNumber;
    return rc;
}

int zmPlatEventLogRecordView(const void *rec, size_t avail, ZmEventLogRecordView *view)
{
    if (!rec || avail < kMinRecord)
        return 0;
    const auto *p = static_cast<const uint8_t *>(rec);
    ZmEventLogRecord h;
    std::memcpy(&h, p, kFixed);
    if (h.length < kMinRecord || h.length > avail || h.reserved != ZM_EVENTLOG_SIGNATURE ||
        u32At(p + h.length - 4) != h.length)
        return 0;
    size_t end = h.length - 4;
    auto text = [&](size_t at, size_t *next) -> std::string_view {
        const void *z = at < end ? std::memchr(p + at, '\0', end - at) : nullptr;
        if (!z) {
            *next = 0;
            return {};
        }
        size_t n = static_cast<const uint8_t *>(z) - (p + at);
        *next = at + n + 1;
        return {reinterpret_cast<const char *>(p + at), n};
    };
    ZmEventLogRecordView v;
    v.head = h;
    size_t next = 0;
    v.source = text(kFixed, &next);
    if (!next)
        return 0;
    v.computer = text(next, &next);
    if (!next)
        return 0;
    size_t at = h.stringOffset;
    if (at < kFixed || at > end)
        return 0;
    for (uint16_t i = 0; i < h.numStrings; i++) {
        v.strings.push_back(text(at, &next));
        if (!next)
            return 0;
        at = next;
    }
    if (h.dataLength && (h.dataOffset < kFixed || h.dataOffset > end || h.dataLength > end - h.dataOffset))
        return 0;
    *view = std::move(v);
    return 1;
}
