#include "common/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/crc32.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/wholefile.h"
#include "zm/platform/clock.h"
#include "zm/platform/process.h"

namespace
{

constexpr int kAttempts = 4; // "tries three more times, one second apart"

// Whether an open that failed so may succeed a second later: a file held or
// busy, a call cut short, the system short of descriptors, memory or room for
// a moment. A name that leads to no file it can be (a missing file or folder,
// a name too long, a folder, a file as a folder) and a refusal the file
// system gives every time (rights, a read-only mount, a link refused) do not
// change by waiting.
bool openMayPass(int e)
{
    switch (e) {
    case EINTR:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case ESTALE:
        return true;
    default:
        return false;
    }
}
constexpr size_t kTextBlock = 4094;
std::atomic<zmDebugRec **> deleteLog{&zmDbgAgent};

bool lexists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// Both separators count where a path is cut.
constexpr const char *kSeps = "/\\";

std::mutex faultLock;
std::function<int(const std::string &path)> writeFault;

// The errno a test's fault gives the write of path; 0 when it goes on.
int injectedFault(const char *path)
{
    std::lock_guard<std::mutex> lock(faultLock);
    return writeFault ? writeFault(path) : 0;
}

// Writes the bytes meant for path; with a fault injected, half of them and
// then the failure, as a disk that fills up meanwhile does.
bool writeFor(const char *path, int fd, const void *data, size_t len, char *err)
{
    int fault = injectedFault(path);
    if (!fault)
        return writeFileBytes(fd, data, len, err) == static_cast<ssize_t>(len);
    writeFileBytes(fd, data, len / 2, err);
    zmErrSet(err, "writeFileBytes(): Error trying to write data to fd; errno=%d; errstr: %s\n", fault,
             zmErrnoText(fault).c_str());
    return false;
}

void closeFailed(int e, char *err)
{
    zmErrSet(err, "closeFile(): close(): Error trying to close file; errno=%d; errstr: %s\n", e,
             zmErrnoText(e).c_str());
}

// "<path>.~<pid>-<serial>.tmp": a name of this process and this call.
std::string tempName(const char *path, unsigned serial)
{
    return std::string(path) + ".~" + std::to_string(getpid()) + "-" + std::to_string(serial) + ".tmp";
}

// The writer's pid of a temporary file's name; 0 for any other name.
uint32_t tempWriterPid(const std::string &name)
{
    const std::string tail = ".tmp";
    if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    std::string stem = name.substr(0, name.size() - tail.size());
    size_t mark = stem.rfind(".~");
    if (mark == std::string::npos || mark == 0)
        return 0;
    std::string pid = stem.substr(mark + 2);
    size_t dash = pid.find('-');
    auto digits = [](const std::string &t) {
        return !t.empty() && t.size() <= 10 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (dash == std::string::npos || !digits(pid.substr(0, dash)) || !digits(pid.substr(dash + 1)))
        return 0;
    unsigned long long value = std::stoull(pid.substr(0, dash));
    return value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

// Whether the process that wrote a temporary file (last written at mtime)
// may still be writing it.
bool tempWriterRuns(uint32_t pid, time_t mtime)
{
    ZmProcInfo proc;
    // The machine's own table: the pid is a real one, whatever procfs root
    // the collectors are pointed at.
    if (!zmPlatProcRead(pid, &proc, nullptr, "/proc") || !proc.running)
        return false;
    if (proc.createTime == 0)
        return true; // no start time to tell a reused pid by
    constexpr uint64_t kFileTimeEpoch = 11644473600ULL, kTicksPerSecond = 10000000ULL;
    time_t started = static_cast<time_t>(proc.createTime / kTicksPerSecond - kFileTimeEpoch);
    // The boot time is known to the second only: a little slack before the
    // pid counts as taken by a younger process.
    return mtime + 2 >= started;
}

int removeStaleTemps(const std::string &folder, int depth, int *removed, char *err)
{
    int ok = 1;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        std::filesystem::file_status st = it->symlink_status(sec);
        std::string path = it->path().string();
        if (std::filesystem::is_directory(st)) {
            if (depth > 0 && !removeStaleTemps(path, depth - 1, removed, err))
                ok = 0;
            continue;
        }
        uint32_t pid = tempWriterPid(it->path().filename().string());
        struct stat fst;
        if (!pid || !std::filesystem::is_regular_file(st) || lstat(path.c_str(), &fst) != 0 ||
            tempWriterRuns(pid, fst.st_mtime))
            continue;
        if (unlink(path.c_str()) == 0) {
            ++*removed;
        } else if (errno != ENOENT && ok) {
            int e = errno;
            zmErrSet(err, "zmFileRemoveStaleTemps(): Could not remove '%s'; errno=%d; errstr: %s\n",
                     path.c_str(), e, zmErrnoText(e).c_str());
            ok = 0;
        }
    }
    return ok;
}

// Writes a file whole: the bytes go to a temporary file in the target's
// folder, which then replaces the target in one rename, so that the programs
// reading it never see a half-written file and a write that fails leaves the
// old one. Each attempt is an openFile.
int writeWhole(const char *path, const std::function<bool(int fd, char *err)> &fill, char *err,
               int mode = 0666, bool sync = true)
{
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        if (attempt > 0)
            zmPlatSleep(1000);
        // The name is this process's and this call's: a stale one left by a
        // crash is overwritten, a link planted there is refused.
        zmWholeFile how{mode, sync, [&](const char *tmp) {
                            return openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode, err);
                        }};
        int e = 0;
        switch (zmWholeFileWrite(
            path, tempName(path, serial++), [&](int fd) { return fill(fd, err); }, how, &e)) {
        case zmWholeStep::Done:
            return 1;
        case zmWholeStep::Open:
            if (!openMayPass(e))
                return 0;
            continue;
        case zmWholeStep::Fill:
            break;
        case zmWholeStep::Sync:
            zmErrSet(err, "writeWhole(): fsync(): Error trying to write file '%s'; errno=%d; errstr: %s\n",
                     path, e, zmErrnoText(e).c_str());
            break;
        case zmWholeStep::Close:
            closeFailed(e, err);
            break;
        case zmWholeStep::Rename:
            zmErrSet(err, "writeWhole(): rename(): Error trying to replace '%s'; errno=%d; errstr: %s\n",
                     path, e, zmErrnoText(e).c_str());
            break;
        }
        return 0; // opened but not written: another attempt would not help
    }
    return 0;
}

// Reads a file as the text mode of its writers' system does (CR LF as LF),
// stopping once `enough` characters are there.
bool readText(const char *path, std::string *out, size_t enough)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    char chunk[8192];
    size_t n;
    bool cr = false;
    while (out->size() < enough && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        for (size_t i = 0; i < n; i++) {
            char c = chunk[i];
            if (cr && c != '\n')
                *out += '\r';
            cr = c == '\r';
            if (!cr)
                *out += c;
        }
    }
    if (cr)
        *out += '\r';
    std::fclose(f);
    return true;
}

} // namespace

// --- descriptors -------------------------------------------------------------

int openFile(const char *path, int flags, int mode, char *err)
{
    int e = EINVAL;
    // No name never opens: failing at once spares the caller the retries.
    for (int attempt = 0; path && attempt < kAttempts && (attempt == 0 || openMayPass(e)); attempt++) {
        if (attempt > 0)
            zmPlatSleep(1000);
        // Children the programs start must not inherit their files.
        int fd = open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        e = errno;
    }
    zmErrSet(err, "openFile(): open(): Error trying to open file; errno=%d; errstr: %s\n", e,
             zmErrnoText(e).c_str());
    errno = e; // for callers that retry on their own
    return -1;
}

int closeFile(int fd, char *err)
{
    if (close(fd) == 0)
        return 1;
    closeFailed(errno, err);
    return 0;
}

ssize_t writeFileBytes(int fd, const void *data, size_t len, char *err)
{
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            zmErrSet(err, "writeFileBytes(): Error trying to write data to fd; errno=%d; errstr: %s\n", e,
                     zmErrnoText(e).c_str());
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t readFileBytes(int fd, void *buffer, size_t len, char *err)
{
    ssize_t n;
    do
        n = read(fd, buffer, len);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        int e = errno;
        zmErrSet(err, "Error trying to read data from fd; errno=%d (%s)\n", e, zmErrnoText(e).c_str());
    }
    return n;
}

// --- names -------------------------------------------------------------------

int zmFileDelete(const char *path)
{
    if (!path)
        return 1;
    int failures = 0;
    while (lexists(path)) {
        if (unlink(path) == 0)
            continue;
        if (++failures == kAttempts) {
            zmDebugLog(deleteLog.load(), "zmFileDelete(): FAILED TO DELETE FILE '%s'.\n", path);
            return 0;
        }
        zmPlatSleep(1000);
    }
    return 1;
}

void zmFileDeleteSetLog(zmDebugRec **log)
{
    deleteLog = log;
}

int zmFileMove(const char *source, const char *target, int replace)
{
    if (!source || !target)
        return 0;
    if (replace) {
        for (int attempt = 0; attempt < kAttempts; attempt++) {
            if (zmFileDelete(target))
                break;
            if (attempt < kAttempts - 1)
                zmPlatSleep(1000);
        }
    }
    // The move never replaces: a target that is still there fails it.
    if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return 1;
    if ((errno == EINVAL || errno == ENOSYS) && !lexists(target)) // a file system without the flag
        return rename(source, target) == 0;
    // Another file system: copy and delete, still never over an existing target.
    if (errno == EXDEV && !lexists(target) && zmFileCopyToPath(source, target, 0))
        return unlink(source) == 0;
    return 0;
}

int zmFileReplace(const char *source, const char *target)
{
    if (target && lexists(target))
        zmFileDelete(target);
    return zmFileMove(source, target, 1);
}

int zmFileBaseName(const char *name, char *out, size_t size)
{
    zmStrCopyN(out, "", size);
    zmStringArray parts = nullptr;
    int count = 0;
    if (!name || !*name || !zmTokenizeString(name, ".", '\\', &parts, &count, nullptr))
        return 0;
    if (count > 0)
        zmStrCopyN(out, parts[0], size);
    zmStringArrayFree(parts);
    return 1;
}

int zmPathGetDir(const char *path, char *out, size_t size)
{
    zmStrCopyN(out, "", size);
    if (!path || !std::strpbrk(path, kSeps))
        return 0;
    zmStrCopyN(out, zmPathDir(path).c_str(), size);
    return 1;
}

std::string zmPathDir(const std::string &path)
{
    size_t last = path.find_last_of(kSeps);
    return last == std::string::npos ? "" : path.substr(0, last);
}

int zmDirMake(const char *path)
{
    return path && mkdir(path, 0777) == 0 ? 0 : -1;
}

int zmDirMakePath(const char *path)
{
    if (!path || !*path)
        return 0;
    std::string p(path);
    for (char &c : p)
        if (c == '\\')
            c = '/';
    zmStringArray parts = nullptr;
    int count = 0;
    if (!zmTokenizeString(p.c_str(), "/", '\t', &parts, &count, nullptr))
        return 0;
    int result = 0;
    std::string sofar;
    for (int i = 0; i < count; i++) {
        if (i > 0)
            sofar += '/';
        sofar += parts[i];
        result = zmDirMake(sofar.c_str());
    }
    zmStringArrayFree(parts);
    return result;
}

// --- contents ----------------------------------------------------------------

int zmFileWriteBytes(const char *path, const void *data, size_t len, int append, char *err, int mode)
{
    if (!path || (!data && len > 0)) {
        zmErrSet(err, "zmFileWriteBytes(): Nothing to write or no file named.\n");
        return 0;
    }
    // A rename would replace a link or a device (say "-f /dev/stdout") by a
    // plain file: those are written where they are.
    struct stat st;
    bool sync = !(append & ZM_FILE_NOSYNC);
    append &= ZM_FILE_APPEND;
    bool inPlace = append || (lstat(path, &st) == 0 && !S_ISREG(st.st_mode));
    if (!inPlace)
        return writeWhole(
            path, [&](int fd, char *why) { return writeFor(path, fd, data, len, why); }, err, mode, sync);
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        if (attempt > 0)
            zmPlatSleep(1000);
        int fd = openFile(path, O_RDWR | O_CREAT | (append ? O_APPEND : O_TRUNC), mode, err);
        if (fd < 0 && !openMayPass(errno))
            return 0;
        if (fd < 0)
            continue;
        bool ok = writeFor(path, fd, data, len, err);
        ok = closeFile(fd, ok ? err : nullptr) && ok;
        return ok ? 1 : 0;
    }
    return 0;
}

void zmFileSetWriteFault(std::function<int(const std::string &path)> fault)
{
    std::lock_guard<std::mutex> lock(faultLock);
    writeFault = std::move(fault);
}

int zmFileWriteText(const char *path, const char *text, int append, char *err, int mode)
{
    if (!text) {
        zmErrSet(err, "zmFileWriteText(): No text to write.\n");
        return 0;
    }
    return zmFileWriteBytes(path, text, std::strlen(text), append, err, mode);
}

int zmFileReadInto(const char *path, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    std::memset(buffer, 0, size);
    std::string text;
    if (!path || !readText(path, &text, size + kTextBlock))
        return 0;
    size_t total = 0;
    for (size_t at = 0; at < text.size(); at += kTextBlock) {
        size_t block = std::min(kTextBlock, text.size() - at);
        if (total + block >= size)
            break; // the block that would reach the size is dropped whole
        std::memcpy(buffer + total, text.data() + at, block);
        total += block;
    }
    return 1;
}

char *zmFileReadAlloc(const char *path, char *err)
{
    int64_t size = path ? zmFileSize(path) : -1;
    if (size <= 0) {
        zmErrSet(err, "Getting size of file failed for '%s'.", path ? path : "");
        return nullptr;
    }
    auto *buffer = static_cast<char *>(zmAllocateMemory(static_cast<size_t>(size) + 1));
    if (!buffer) {
        zmErrSet(err, "Failed to allocate space for the cfg buffer.");
        return nullptr;
    }
    zmFileReadInto(path, buffer, static_cast<size_t>(size) + 1);
    return buffer;
}

int zmFileHasEofLine(const char *path)
{
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f)
        return 0;
    char line[512], last[512] = "";
    while (std::fgets(line, sizeof line, f))
        std::memcpy(last, line, sizeof line);
    std::fclose(f);
    return std::strncmp(last, "EOF", 3) == 0;
}

int zmFileHoldsText(const char *path, const char *text)
{
    if (!path || !text)
        return 0;
    // Non-blocking: a FIFO in the file's place must not stop the caller.
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t len = std::strlen(text);
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(len);
    std::string bytes(len, '\0');
    for (size_t have = 0; same && have < len;) {
        ssize_t n = ::read(fd, bytes.data() + have, len - have);
        if (n < 0 && errno == EINTR)
            continue;
        same = n > 0;
        have += same ? static_cast<size_t>(n) : 0;
    }
    ::close(fd);
    return same && bytes == text ? 1 : 0;
}

// --- copies --------------------------------------------------------------------

int zmFileCopyToPath(const char *source, const char *target, int deleteFirst)
{
    if (!source || !target)
        return 0;
    if (deleteFirst)
        zmFileDelete(target);
    char dir[4096];
    if (zmPathGetDir(target, dir, sizeof dir) && dir[0])
        zmDirMake(dir);
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return 0;
    int ok = writeWhole(
        target,
        [in](int fd, char *err) {
            char buf[65536];
            ssize_t n;
            while ((n = readFileBytes(in, buf, sizeof buf, err)) > 0)
                if (writeFileBytes(fd, buf, static_cast<size_t>(n), err) != n)
                    return false;
            return n == 0;
        },
        nullptr);
    close(in);
    return ok;
}

int zmFileCopyChecked(const char *source, const char *target, int deleteFirst)
{
    for (int round = 0; round < kAttempts; round++) {
        if (round > 0)
            zmPlatSleep(1000);
        uint32_t want = 0, got = 0;
        // A file that cannot be read has no CRC; two unreadable files are no match.
        if (!zmFileCrc32Ex(source, &want, nullptr))
            continue;
        zmFileCopyToPath(source, target, deleteFirst);
        zmPlatSleep(1000);
        if (zmFileCrc32Ex(target, &got, nullptr) && got == want)
            return 1;
    }
    return 0;
}

// --- facts ---------------------------------------------------------------------

int zmPathExists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0;
}

time_t zmFileMTime(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 ? st.st_mtime : -1;
}

int zmFileIsUnicode(const char *path)
{
    unsigned char head[80];
    // Non-blocking: a FIFO in a file's place must not stop the caller.
    int fd = path ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0)
        return 0;
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n < 2)
        return 0;
    if ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))
        return 1;
    bool oddZero = true, evenZero = true;
    for (ssize_t i = 0; i + 1 < n; i += 2) {
        evenZero = evenZero && head[i] == 0;
        oddZero = oddZero && head[i + 1] == 0;
    }
    return oddZero || evenZero ? 1 : 0;
}

int64_t zmFileSize(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string zmGetCwd()
{
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20))
            return "";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// --- start-up ------------------------------------------------------------------

int zmFileRemoveStaleTemps(const char *folder, int depth, int *removed, char *err)
{
    int count = 0;
    int ok = folder && *folder ? removeStaleTemps(folder, depth, &count, err) : 1;
    if (removed)
        *removed = count;
    return ok;
}
