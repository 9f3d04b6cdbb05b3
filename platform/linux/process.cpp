#include "zm/platform/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <set>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

#include "platform/linux/collect_file.h"
#include "platform/linux/proc_ids.h"
#include "zm/platform/winname.h"
#include "zm/platform/winerror.h"

namespace
{

// Seconds between 1601-01-01 and 1970-01-01, as FILETIME counts from 1601.
constexpr uint64_t kFileTimeEpochSeconds = 11644473600ULL;
constexpr uint64_t kHundredNsPerSecond = 10000000ULL;
// Task flag of kernel threads (include/linux/sched.h).
constexpr uint64_t kPfKthread = 0x00200000ULL;
// The kernel cuts the command name to this many characters.
constexpr size_t kCommMax = 15;

enum class ReadResult { Ok, Gone, Bad };

int fail(ZmDword code, std::string *err, const std::string &text)
{
    zmPlatSetLastError(code);
    if (err)
        *err = text;
    return 0;
}

// An owned descriptor, closed with its holder.
class Fd
{
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A process folder held open, so that all its files are of one process even
// when the id is taken over meanwhile.
Fd pidDir(int rootFd, const char *pid)
{
    return Fd(openat(rootFd, pid, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The files of one process: below its folder held open, or named below the
// root ("<pid>/<file>"), which spares an open and a close per process where
// the stat line read first pins the process (its start time) and the rest
// follow it within microseconds.
class ProcFiles
{
public:
    ProcFiles(int rootFd, uint32_t pid, bool hold)
    {
        char *end = std::to_chars(pid_, pid_ + 11, pid).ptr;
        *end = '\0';
        prefixLen_ = size_t(end - pid_);
        if (hold) {
            dir_.emplace(openat(rootFd, pid_, O_PATH | O_DIRECTORY | O_CLOEXEC));
            fd_ = dir_->get();
        } else {
            fd_ = rootFd;
            std::memcpy(path_, pid_, prefixLen_);
            path_[prefixLen_++] = '/';
        }
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const char *pid() const { return pid_; }
    // A file's name relative to fd().
    const char *name(const char *file)
    {
        if (dir_)
            return file;
        size_t n = std::strlen(file);
        std::memcpy(path_ + prefixLen_, file, n + 1);
        return path_;
    }

private:
    std::optional<Fd> dir_;
    int fd_ = -1;
    char pid_[12];
    char path_[40];
    size_t prefixLen_ = 0;
};

// A procfs tree (or a fixture copy of one) read through descriptors: its
// root's, each process folder's, and one buffer that every file read reuses.
// A snapshot costs the kernel a path walk per file otherwise, and the stdio
// reader an fstat and a second read.
class ProcTree
{
public:
    explicit ProcTree(const std::string &root) : root_(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        grow(4096, 0);
    }

    int fd() const { return root_.get(); }
    // Asked once, by the first process whose descriptors are counted.
    bool procfs()
    {
        struct statfs fs;
        if (procfs_ < 0)
            procfs_ = root_.get() >= 0 && fstatfs(root_.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
        return procfs_ == 1;
    }

    // The whole file `name` below dirFd in one read where it fits; the text
    // stays valid until the next read.
    bool read(int dirFd, const char *name, std::string_view *text)
    {
        Fd fd(openat(dirFd, name, O_RDONLY | O_CLOEXEC));
        return fd.get() >= 0 && readFd(fd.get(), text);
    }

    // The whole file of an open descriptor, from its start: a procfs file
    // read again gives the values of now.
    bool readFd(int fd, std::string_view *text)
    {
        size_t len = 0;
        bool ok = true;
        for (;;) {
            ssize_t n = ::pread(fd, buf_.get() + len, size_ - len, off_t(len));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            len += size_t(n);
            // procfs hands a process file over whole; a short read is its end.
            if (n == 0 || len < size_)
                break;
            grow(size_ * 2, len);
        }
        *text = std::string_view(buf_.get(), len);
        return ok;
    }

    // Entries of an open folder but "." and "..", each given to `entry`;
    // room for at least `room` bytes of them a call.
    template <class F> bool list(int dirFd, F entry, size_t room = 0)
    {
        if (size_ < room)
            grow(room, 0);
        for (;;) {
            long n = syscall(SYS_getdents64, dirFd, buf_.get(), size_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            for (long at = 0; at < n;) {
                const auto *d = reinterpret_cast<const struct dirent64 *>(buf_.get() + at);
                std::string_view name(d->d_name);
                if (name != "." && name != "..")
                    entry(name);
                at += d->d_reclen;
            }
        }
    }

private:
    // A buffer of size bytes that keeps its first `keep`; not zeroed, since
    // every read fills what it uses.
    void grow(size_t size, size_t keep)
    {
        auto bigger = std::make_unique_for_overwrite<char[]>(size);
        if (keep)
            std::memcpy(bigger.get(), buf_.get(), keep);
        buf_ = std::move(bigger);
        size_ = size;
    }

    Fd root_;
    int procfs_ = -1;
    std::unique_ptr<char[]> buf_;
    size_t size_ = 0;
};

std::string baseName(std::string_view path)
{
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Windows image names end in ".exe"; ours never do, whatever the file says.
std::string withoutExe(std::string name)
{
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name;
}

uint64_t ticksTo100ns(uint64_t ticks)
{
    static const uint64_t hz = [] {
        long v = sysconf(_SC_CLK_TCK);
        return v > 0 ? uint64_t(v) : 100;
    }();
    // A tick of whole 100-ns units (100 Hz: 100000) is one multiplication, the
    // same number (also where it wraps) as the two divisions, which take
    // longer; twice a process each snapshot.
    static const uint64_t per = kHundredNsPerSecond % hz == 0 ? kHundredNsPerSecond / hz : 0;
    if (per)
        return ticks * per;
    return ticks / hz * kHundredNsPerSecond + ticks % hz * kHundredNsPerSecond / hz;
}

// Leading decimal number of a value ("100 kB"); 0 when there is none.
uint64_t leadingNumber(std::string_view v)
{
    uint64_t n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
}

// A whole token as an unsigned decimal number (digits only, within 64 bits).
// By hand: a stat line holds ten of them, read for every process each poll.
bool wholeNumber(std::string_view v, uint64_t *n)
{
    if (v.empty())
        return false;
    uint64_t value = 0;
    // Nineteen digits always fit; only a longer number is checked for overflow.
    size_t safe = std::min<size_t>(v.size(), 19);
    for (size_t i = 0; i < safe; ++i) {
        unsigned digit = unsigned(v[i]) - '0';
        if (digit > 9)
            return false;
        value = value * 10 + digit;
    }
    for (char c : v.substr(safe)) {
        unsigned digit = unsigned(c) - '0';
        if (digit > 9 || __builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, digit, &value))
            return false;
    }
    *n = value;
    return true;
}

// Boot time in epoch seconds from <root>/stat, 0 when unknown.
uint64_t bootTime(ProcTree &tree)
{
    std::string_view text;
    if (!tree.read(tree.fd(), "stat", &text))
        return 0;
    size_t at = text.find("\nbtime ");
    return at == std::string_view::npos ? 0 : leadingNumber(text.substr(at + 7));
}

uint64_t pageSize()
{
    static const uint64_t size = [] {
        long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? uint64_t(v) : 4096;
    }();
    return size;
}

// What tells one program run from the next in a process: the addresses of
// its code and of its arguments (stat fields 26, 27 and 48), which exec sets
// anew, with the command name; all 0 where the kernel hides them.
struct ExecMark {
    uint64_t startCode = 0, endCode = 0, argStart = 0;
    bool known() const { return startCode || endCode || argStart; }
    bool operator==(const ExecMark &) const = default;
};

// A process's stat, io and descriptor folder held open from one usage
// snapshot to the next: read again from its start, a procfs file gives the
// values of now, without the path walk, open and close of each poll. Each
// descriptor stays bound to the process it was opened for; once that one has
// ended its reads fail, so an id taken over by another process is never read
// through it.
struct KeptFiles {
    int stat = -1, io = -1, fdDir = -1;
    // Descriptors kept by all, which this program's own count leaves out.
    static inline size_t held = 0;
    static int hold(int fd)
    {
        held += fd >= 0;
        return fd;
    }
    KeptFiles() = default;
    KeptFiles(KeptFiles &&o) noexcept { *this = std::move(o); }
    KeptFiles &operator=(KeptFiles &&o) noexcept
    {
        if (this != &o) {
            reset();
            stat = std::exchange(o.stat, -1);
            io = std::exchange(o.io, -1);
            fdDir = std::exchange(o.fdDir, -1);
        }
        return *this;
    }
    ~KeptFiles() { reset(); }
    void reset()
    {
        for (int *fd : {&stat, &io, &fdDir})
            if (*fd >= 0) {
                close(std::exchange(*fd, -1));
                held--;
            }
    }
};

// Processes whose files are kept: three descriptors each, within half the
// descriptor limit, so that the program keeps the other half.
size_t keptProcessesMax()
{
    static const size_t max = [] {
        struct rlimit rl;
        rlim_t soft = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
        if (soft == RLIM_INFINITY || soft > (1u << 20))
            soft = 1u << 20;
        return size_t(soft) / 2 / 3;
    }();
    return max;
}

// Image names of the last usage snapshot, by id in ascending order: the exe
// link costs a path walk per process, and a process keeps its image until it
// runs exec again. The processes' kept files and last texts go with them.
struct ImageMemo {
    // What parseStat gives of a stat text but the command name and the mark.
    struct StatFields {
        char state;
        bool kernelThread;
        uint32_t ppid, threads;
        uint64_t userTime, kernelTime, startTicks, rssPages;
    };
    struct Entry {
        uint32_t pid = 0;
        uint64_t startTicks = 0;
        ExecMark mark;
        std::string comm, name, alias;
        KeptFiles files;
        // The last stat and io texts and what they gave: a text that reads
        // the same again gives the same, without its parse (an idle
        // process's texts stay the same, and most processes are idle).
        std::string statText, ioText;
        StatFields stat{};
        uint64_t io[4] = {};
        bool statKnown = false, ioKnown = false;
    };
    std::mutex lock;
    std::string root; // the procfs tree the kept files belong to
    std::vector<Entry> last, now;
    size_t keptNow = 0;
    // This program's id, asked once a snapshot rather than once a process.
    uint32_t self = 0;

    // A snapshot of another tree keeps nothing of this one's.
    void useRoot(const std::string &procRoot)
    {
        if (procRoot == root)
            return;
        root = procRoot;
        last.clear();
    }
    // The last snapshot's entry of pid; NULL when it had none.
    Entry *lastOf(uint32_t pid)
    {
        auto it = std::lower_bound(last.begin(), last.end(), pid,
                                   [](const Entry &e, uint32_t id) { return e.pid < id; });
        return it == last.end() || it->pid != pid ? nullptr : &*it;
    }
    // The entries of a snapshot, in its order, become the next one's memo.
    void turn()
    {
        auto byPid = [](const Entry &a, const Entry &b) { return a.pid < b.pid; };
        if (!std::is_sorted(now.begin(), now.end(), byPid))
            std::sort(now.begin(), now.end(), byPid);
        last.swap(now);
        now.clear(); // closes the files of processes that have ended
        keptNow = 0;
    }
};

// Never destroyed: a program's threads may still take snapshots while its
// main thread runs exit().
ImageMemo &imageMemo()
{
    static ImageMemo &memo = *new ImageMemo;
    return memo;
}

// /proc/<pid>/stat: "pid (comm) state ppid ...". The command name may hold
// blanks and parentheses, so it ends at the last ')'. *rssPages (when given)
// gets field 24, the resident pages; false when it is missing. *mark (when
// given) gets the exec mark, all 0 when the line is too short for it.
bool parseStat(std::string_view text, ZmProcInfo *p, std::string *comm, uint64_t *rssPages = nullptr,
               ExecMark *mark = nullptr)
{
    size_t open = text.find('(');
    // The last ')' by memrchr: the line runs on for some 250 characters after it.
    const void *last = text.empty() ? nullptr : memrchr(text.data(), ')', text.size());
    size_t close = last ? size_t(static_cast<const char *>(last) - text.data()) : std::string_view::npos;
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    comm->assign(text.substr(open + 1, close - open - 1));
    // f[0] is field 3 (state); the fields up to 22 (start time) are needed,
    // 24 (resident pages) and up to 48 (the exec mark) where asked for.
    std::string_view f[46];
    size_t count = 0, limit = mark ? std::size(f) : 22;
    // Most characters are digits, above the blank; one compare decides them.
    auto blank = [](char c) {
        return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || (c >= '\t' && c <= '\r'));
    };
    const char *at = text.data() + close + 1, *stop = text.data() + text.size();
    while (count < limit) {
        while (at < stop && blank(*at))
            ++at;
        const char *end = at;
        while (end < stop && !blank(*end))
            ++end;
        if (end == at)
            break;
        f[count++] = std::string_view(at, size_t(end - at));
        at = end;
    }
    if (count < 20 || f[0].size() != 1 || (rssPages && (count < 22 || !wholeNumber(f[24 - 3], rssPages))))
        return false;
    uint64_t ppid, flags, utime, stime, threads;
    if (!wholeNumber(f[4 - 3], &ppid) || !wholeNumber(f[9 - 3], &flags) || !wholeNumber(f[14 - 3], &utime) ||
        !wholeNumber(f[15 - 3], &stime) || !wholeNumber(f[20 - 3], &threads) ||
        !wholeNumber(f[22 - 3], &p->startTicks))
        return false;
    if (mark && count == std::size(f) &&
        !(wholeNumber(f[26 - 3], &mark->startCode) && wholeNumber(f[27 - 3], &mark->endCode) &&
          wholeNumber(f[48 - 3], &mark->argStart)))
        *mark = ExecMark();
    p->state = f[0][0];
    p->ppid = uint32_t(ppid);
    p->kernelThread = (flags & kPfKthread) != 0;
    p->userTime = ticksTo100ns(utime);
    p->kernelTime = ticksTo100ns(stime);
    p->threads = uint32_t(threads);
    return true;
}

// Values of the first "key:<blanks>value" line of each key (status, io);
// empty where a key is absent.
template <size_t N>
void keyValues(std::string_view text, const std::string_view (&keys)[N], std::string_view (&values)[N])
{
    size_t missing = N;
    for (size_t at = 0; at < text.size() && missing > 0;) {
        size_t eol = text.find('\n', at);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(at, eol - at);
        for (size_t i = 0; i < N; ++i) {
            if (values[i].data() || line.size() <= keys[i].size() || !line.starts_with(keys[i]) ||
                line[keys[i].size()] != ':')
                continue;
            size_t v = line.find_first_not_of(" \t", keys[i].size() + 1);
            values[i] = v == std::string_view::npos ? line.substr(line.size()) : line.substr(v);
            --missing;
            break;
        }
        at = eol + 1;
    }
}

// Effective uid: second number of the "Uid:" value (real, effective, saved, fs).
bool parseUid(std::string_view value, uint32_t *uid)
{
    uint64_t n[2];
    size_t at = 0;
    for (uint64_t &v : n) {
        at = std::min(value.find_first_not_of(" \t", at), value.size());
        auto [end, ec] = std::from_chars(value.data() + at, value.data() + value.size(), v);
        if (ec != std::errc())
            return false;
        at = size_t(end - value.data());
    }
    *uid = uint32_t(n[1]);
    return true;
}

bool statusUid(std::string_view status, uint32_t *uid)
{
    static constexpr std::string_view keys[] = {"Uid"};
    std::string_view values[1];
    keyValues(status, keys, values);
    return values[0].data() && parseUid(values[0], uid);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name of the link a program was started through (ZmProcInfo::alias),
// before its mapping: the last part of the command line's first word, where
// that word leads to the process's own executable. The word is followed as
// the process saw it: from its working folder where it holds a '/', else
// along the PATH of its environment to the first program file of that name,
// as exec looks it up; and only where the process's root is ours, so that
// its paths mean here what they meant to it. The word is the program's to
// choose: one that leads to another file, or cannot be followed, gives "".
std::string startLink(ProcTree &tree, ProcFiles &files, const std::string &image)
{
    std::string_view text;
    if (!tree.read(files.fd(), files.name("cmdline"), &text))
        return "";
    std::string word(text.substr(0, text.find('\0')));
    std::string name = withoutExe(baseName(word));
    if (name.empty() || name.size() > NAME_MAX || name == image)
        return "";
    struct stat exe, root, ours;
    if (fstatat(files.fd(), files.name("exe"), &exe, 0) != 0 ||
        fstatat(files.fd(), files.name("root"), &root, 0) != 0 || stat("/", &ours) != 0 ||
        !sameFile(root, ours))
        return "";
    Fd cwd(openat(files.fd(), files.name("cwd"), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The file a path leads to, a relative one from the working folder.
    auto look = [&](const std::string &path, struct stat *st) {
        if (path.empty() || (path[0] != '/' && cwd.get() < 0))
            return false;
        return fstatat(path[0] == '/' ? AT_FDCWD : cwd.get(), path.c_str(), st, 0) == 0;
    };
    struct stat st;
    if (word.find('/') != std::string::npos)
        return look(word, &st) && sameFile(st, exe) ? name : "";
    if (!tree.read(files.fd(), files.name("environ"), &text))
        return "";
    std::string_view path;
    for (size_t at = 0; at < text.size() && !path.data();) {
        size_t end = std::min(text.find('\0', at), text.size());
        if (text.substr(at, end - at).starts_with("PATH="))
            path = text.substr(at + 5, end - at - 5);
        at = end + 1;
    }
    if (!path.data())
        return "";
    for (std::string_view rest = path;;) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry is the working folder.
        if (look(dir.empty() ? word : std::string(dir) + "/" + word, &st) && S_ISREG(st.st_mode) &&
            (st.st_mode & 0111))
            return sameFile(st, exe) ? name : "";
        if (colon == std::string_view::npos)
            return "";
        rest.remove_prefix(colon + 1);
    }
}

// *link (when given) gets the start link's name (startLink) of a process
// whose executable could be read.
std::string imageName(ProcTree &tree, ProcFiles &files, const std::string &comm, bool kernelThread,
                      std::string *link = nullptr)
{
    if (!kernelThread) {
        char target[PATH_MAX];
        ssize_t n = readlinkat(files.fd(), files.name("exe"), target, sizeof target - 1);
        if (n > 0) {
            std::string_view path(target, size_t(n));
            constexpr std::string_view deleted = " (deleted)";
            if (path.size() > deleted.size() && path.ends_with(deleted))
                path.remove_suffix(deleted.size());
            std::string base = baseName(path);
            if (!base.empty()) {
                std::string image = withoutExe(base);
                if (link)
                    *link = startLink(tree, files, image);
                return image;
            }
        }
        // Another account's process: the link is closed to us, but the
        // command line is not, and it names the program in full where the
        // command name may be cut.
        std::string_view cmdline;
        if (comm.size() == kCommMax && tree.read(files.fd(), files.name("cmdline"), &cmdline)) {
            std::string first = baseName(cmdline.substr(0, cmdline.find('\0')));
            if (first.starts_with(comm))
                return withoutExe(first);
        }
    }
    return withoutExe(comm);
}

// Open descriptors. Since Linux 6.2 procfs gives their number as the size of
// the fd folder, without listing it; older kernels (size 0) and copied trees
// are listed.
// `name` is the fd folder below `at`; "" when `at` is that folder (held as a path).
uint32_t countHandles(ProcTree &tree, int at, const char *name)
{
    struct stat st;
    if (tree.procfs() && fstatat(at, name, &st, *name ? 0 : AT_EMPTY_PATH) == 0 && st.st_size > 0)
        return uint32_t(st.st_size);
    Fd fd(openat(at, *name ? name : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    uint32_t n = 0;
    if (fd.get() >= 0)
        tree.list(fd.get(), [&](std::string_view) { ++n; });
    return n;
}

ReadResult readProcess(ProcTree &tree, uint32_t pid, uint64_t boot, ZmProcInfo *p, std::string *why,
                       ZmProcDetail detail = ZmProcDetail::Full, ImageMemo *memo = nullptr)
{
    ProcFiles dir(tree.fd(), pid, detail == ZmProcDetail::Full);
    std::string_view text;
    // A process that ends between the listing and the read loses its files.
    if (!dir.ok())
        return ReadResult::Gone;
    *p = ZmProcInfo();
    p->pid = pid;
    bool haveUid = true;
    // Usage needs no owner, nor the thread check: the table lists processes only.
    if (detail == ZmProcDetail::Full) {
        if (!tree.read(dir.fd(), dir.name("status"), &text))
            return ReadResult::Gone;
        static constexpr std::string_view keys[] = {"Tgid", "Uid", "VmRSS"};
        std::string_view values[3];
        keyValues(text, keys, values);
        // A thread's id opens its own folder too, but names no process.
        if (!values[0].empty() && values[0] != std::string_view(dir.pid()))
            return ReadResult::Gone;
        haveUid = values[1].data() && parseUid(values[1], &p->uid);
        p->workingSet = leadingNumber(values[2]) * 1024;
    }
    std::string comm;
    uint64_t rssPages = 0;
    ExecMark mark;
    // The last snapshot's entry of this id becomes this one's (its strings
    // moved, not copied), with what this read finds.
    ImageMemo::Entry *prev = memo ? memo->lastOf(pid) : nullptr;
    ImageMemo::Entry entry;
    bool same = false; // the stat text is the last one's
    auto parse = [&] {
        same = prev && prev->statKnown && text == prev->statText;
        if (!same)
            return parseStat(text, p, &comm, detail == ZmProcDetail::Usage ? &rssPages : nullptr,
                             memo ? &mark : nullptr);
        const ImageMemo::StatFields &f = prev->stat;
        p->state = f.state;
        p->kernelThread = f.kernelThread;
        p->ppid = f.ppid;
        p->threads = f.threads;
        p->userTime = f.userTime;
        p->kernelTime = f.kernelTime;
        p->startTicks = f.startTicks;
        rssPages = f.rssPages;
        comm = prev->comm;
        mark = prev->mark;
        return true;
    };
    // The usage snapshot of procfs reads through the files it kept open
    // last time; a process seen first, or one whose files fail, opens them.
    bool keep = memo && tree.procfs() && memo->keptNow < keptProcessesMax();
    KeptFiles kept = keep && prev ? std::move(prev->files) : KeptFiles();
    bool parsed = kept.stat >= 0 && tree.readFd(kept.stat, &text) && parse();
    if (!parsed) {
        if (kept.stat >= 0) { // what the failed read left goes; usage has no status fields
            kept.reset();
            *p = ZmProcInfo();
            p->pid = pid;
        }
        if (keep) {
            kept.stat = KeptFiles::hold(openat(dir.fd(), dir.name("stat"), O_RDONLY | O_CLOEXEC));
            if (kept.stat < 0 || !tree.readFd(kept.stat, &text))
                return ReadResult::Gone;
        } else if (!tree.read(dir.fd(), dir.name("stat"), &text)) {
            return ReadResult::Gone;
        }
        if (!parse()) {
            *why = "unreadable stat line";
            return ReadResult::Bad;
        }
    }
    if (memo) {
        if (prev)
            entry = std::move(*prev);
        if (!same) {
            entry.statText.assign(text);
            entry.stat = {p->state,    p->kernelThread, p->ppid,       p->threads,
                          p->userTime, p->kernelTime,   p->startTicks, rssPages};
        }
        entry.statKnown = true;
    }
    if (detail == ZmProcDetail::Usage)
        p->workingSet = rssPages * pageSize();
    if (!haveUid) {
        *why = "no Uid line in status";
        return ReadResult::Bad;
    }
    // A zombie has ended; but a process whose first thread has ended while
    // others go on shows as one too, with those threads counted.
    p->running = (p->state != 'Z' && p->state != 'X') || (p->state == 'Z' && p->threads > 1);
    // A name is taken from the memo only where the kernel shows the mark (a
    // real procfs, a process we may inspect).
    bool known = prev && mark.known() && tree.procfs() && entry.startTicks == p->startTicks &&
                 entry.mark == mark && entry.comm == comm;
    // The name as Windows could hold it, made so once, here where it is read.
    if (!known) {
        std::string link;
        entry.name = zmWinName(imageName(tree, dir, comm, p->kernelThread, &link));
        entry.alias = link.empty() ? std::string() : zmWinName(link);
        if (entry.alias == entry.name)
            entry.alias.clear();
    }
    p->name = entry.name;
    p->alias = entry.alias;
    if (boot)
        p->createTime = (boot + kFileTimeEpochSeconds) * kHundredNsPerSecond + ticksTo100ns(p->startTicks);
    // Kernel threads and ended processes hold no descriptor table.
    if (!p->kernelThread && p->running) {
        if (keep && kept.fdDir < 0)
            kept.fdDir = KeptFiles::hold(openat(dir.fd(), dir.name("fd"), O_PATH | O_DIRECTORY | O_CLOEXEC));
        p->handles = kept.fdDir >= 0 ? countHandles(tree, kept.fdDir, "")
                                     : countHandles(tree, dir.fd(), dir.name("fd"));
        // This program's files are its own, not those it keeps to read others
        // and the machine's counters.
        if (memo && tree.procfs() && pid == memo->self)
            p->handles -=
                std::min<uint32_t>(p->handles, uint32_t(KeptFiles::held + ZmCollectKeptFile::held()));
    }
    if (keep && kept.io < 0)
        kept.io = KeptFiles::hold(openat(dir.fd(), dir.name("io"), O_RDONLY | O_CLOEXEC));
    bool haveIo =
        keep ? kept.io >= 0 && tree.readFd(kept.io, &text) : tree.read(dir.fd(), dir.name("io"), &text);
    if (haveIo) {
        if (!(entry.ioKnown && text == entry.ioText)) {
            static constexpr std::string_view ioKeys[] = {"syscr", "syscw", "rchar", "wchar"};
            std::string_view io[4];
            keyValues(text, ioKeys, io);
            for (size_t i = 0; i < 4; ++i)
                entry.io[i] = leadingNumber(io[i]);
            if (memo)
                entry.ioText.assign(text);
        }
        entry.ioKnown = memo != nullptr;
        p->readOps = entry.io[0];
        p->writeOps = entry.io[1];
        p->readBytes = entry.io[2];
        p->writeBytes = entry.io[3];
    }
    // A name is remembered only with the mark that tells it is still right;
    // the files are kept whatever the mark.
    if (memo && (mark.known() || keep)) {
        if (keep)
            memo->keptNow++;
        entry.pid = pid;
        entry.startTicks = p->startTicks;
        entry.mark = mark;
        entry.comm = std::move(comm);
        entry.files = std::move(kept);
        memo->now.push_back(std::move(entry));
    }
    return ReadResult::Ok;
}

// The ids among a root's entries.
bool listIds(ProcTree &tree, std::vector<uint32_t> *pids)
{
    pids->clear();
    auto id = [&](std::string_view name) {
        uint64_t pid;
        if (name.size() <= 10 && wholeNumber(name, &pid) && pid > 0 && pid <= INT_MAX)
            pids->push_back(uint32_t(pid));
    };
    // Room for the entries of some hundreds of processes in one call (and the
    // one that finds the end), where a page holds about 150.
    return tree.fd() >= 0 && tree.list(tree.fd(), id, 32768);
}

// The last zmProcListIds listing, until a usage snapshot takes it. Real time,
// not the platform clock, which tests and benchmarks speed up.
struct SharedListing {
    std::mutex lock;
    bool held = false;
    std::string root;
    std::vector<uint32_t> pids;
    std::chrono::steady_clock::time_point at;
};
constexpr std::chrono::milliseconds kListingFresh{500};

SharedListing &sharedListing()
{
    static SharedListing &listing = *new SharedListing; // as the memo: never destroyed
    return listing;
}

bool takeListing(const std::string &root, std::vector<uint32_t> *pids)
{
    SharedListing &s = sharedListing();
    std::lock_guard<std::mutex> l(s.lock);
    bool fresh = s.held && s.root == root && std::chrono::steady_clock::now() - s.at <= kListingFresh;
    s.held = false;
    if (fresh)
        pids->swap(s.pids);
    return fresh;
}

bool validPid(uint32_t pid)
{
    return pid > 0 && pid <= uint32_t(INT_MAX);
}

std::string computerName()
{
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || !*host)
        return "localhost";
    std::string name(host);
    return zmWinName(name.substr(0, name.find('.')));
}

int killFailed(uint32_t pid, int e, std::string *err)
{
    ZmDword code = (e == EPERM || e == EACCES) ? ZM_ERROR_ACCESS_DENIED : ZM_ERROR_INVALID_PARAMETER;
    return fail(code, err, "process " + std::to_string(pid) + ": " + std::strerror(e));
}

// Kills pid only while it is still the process started at startTicks. A
// pidfd pins the process between the check and the signal, so an id reused
// in between is never hit. Where pidfds are missing or filtered (old kernels,
// container profiles) a plain kill follows the check.
void killIfSame(uint32_t pid, uint64_t startTicks)
{
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 && errno == ESRCH)
        return;
    ProcTree tree("/proc");
    Fd dir = pidDir(tree.fd(), std::to_string(pid).c_str());
    ZmProcInfo now;
    std::string_view stat;
    std::string comm;
    bool same =
        tree.read(dir.get(), "stat", &stat) && parseStat(stat, &now, &comm) && now.startTicks == startTicks;
    if (same && fd >= 0)
        syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    else if (same)
        kill(pid_t(pid), SIGKILL);
    if (fd >= 0)
        close(fd);
}

} // namespace

int zmPlatProcSnapshot(std::vector<ZmProcInfo> *out, std::string *err, const std::string &procRoot,
                       std::vector<std::string> *skipped, ZmProcDetail detail)
{
    out->clear();
    ProcTree tree(procRoot);
    std::vector<uint32_t> pids;
    bool listed = tree.fd() >= 0 && detail == ZmProcDetail::Usage && takeListing(procRoot, &pids);
    if (!listed && !listIds(tree, &pids))
        return fail(ZM_ERROR_PATH_NOT_FOUND, err,
                    "cannot read the process table " + procRoot + ": " + std::strerror(errno));
    // Usage has no creation time: its callers follow a process by its start ticks.
    uint64_t boot = detail == ZmProcDetail::Usage ? 0 : bootTime(tree);
    out->reserve(pids.size());
    ImageMemo *memo = detail == ZmProcDetail::Usage ? &imageMemo() : nullptr;
    std::unique_lock<std::mutex> memoLock;
    if (memo) {
        memoLock = std::unique_lock<std::mutex>(memo->lock);
        memo->useRoot(procRoot);
        memo->self = uint32_t(getpid());
    }
    for (uint32_t pid : pids) {
        ZmProcInfo p;
        std::string why;
        ReadResult r = readProcess(tree, pid, boot, &p, &why, detail, memo);
        if (r == ReadResult::Ok)
            out->push_back(std::move(p));
        else if (r == ReadResult::Bad && skipped)
            skipped->push_back("pid " + std::to_string(pid) + ": " + why);
    }
    if (memo)
        memo->turn();
    // procfs lists by id already; a copied tree need not.
    auto byPid = [](const ZmProcInfo &a, const ZmProcInfo &b) { return a.pid < b.pid; };
    if (!std::is_sorted(out->begin(), out->end(), byPid))
        std::sort(out->begin(), out->end(), byPid);
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return 1;
}

bool zmProcListIds(const std::string &root, std::vector<uint32_t> *pids)
{
    ProcTree tree(root);
    if (!listIds(tree, pids))
        return false;
    SharedListing &s = sharedListing();
    std::lock_guard<std::mutex> l(s.lock);
    s.held = true;
    s.root = root;
    s.pids = *pids;
    s.at = std::chrono::steady_clock::now();
    return true;
}

int zmPlatProcRead(uint32_t pid, ZmProcInfo *out, std::string *err, const std::string &procRoot)
{
    std::string why;
    ReadResult r = ReadResult::Gone;
    if (validPid(pid)) {
        ProcTree tree(procRoot);
        r = readProcess(tree, pid, bootTime(tree), out, &why);
    }
    if (r == ReadResult::Gone)
        return fail(ZM_ERROR_INVALID_PARAMETER, err, "no process " + std::to_string(pid));
    if (r == ReadResult::Bad)
        return fail(ZM_ERROR_INVALID_DATA, err, "process " + std::to_string(pid) + ": " + why);
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return 1;
}

std::string zmPlatAccountName(uint32_t uid)
{
    // Asked for every new process: a buffer that is not zeroed first.
    size_t size = 16384;
    auto buf = std::make_unique_for_overwrite<char[]>(size);
    struct passwd pw, *found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid_t(uid), &pw, buf.get(), size, &found)) == ERANGE && size < (1u << 20))
        buf = std::make_unique_for_overwrite<char[]>(size *= 2);
    std::string account = (rc == 0 && found) ? zmWinName(found->pw_name) : std::to_string(uid);
    return computerName() + "\\" + account;
}

int zmPlatProcOwner(uint32_t pid, std::string *owner, std::string *err, const std::string &procRoot)
{
    if (!validPid(pid))
        return fail(ZM_ERROR_INVALID_PARAMETER, err, "no process " + std::to_string(pid));
    ProcTree tree(procRoot);
    Fd dir = pidDir(tree.fd(), std::to_string(pid).c_str());
    std::string_view status;
    uint32_t uid;
    if (!tree.read(dir.get(), "status", &status))
        return fail(ZM_ERROR_INVALID_PARAMETER, err, "no process " + std::to_string(pid));
    if (!statusUid(status, &uid))
        return fail(ZM_ERROR_INVALID_DATA, err, "process " + std::to_string(pid) + ": no Uid line in status");
    *owner = zmPlatAccountName(uid);
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return 1;
}

int zmPlatProcKill(uint32_t pid, std::string *err)
{
    if (!validPid(pid))
        return killFailed(pid, ESRCH, err);
    if (kill(pid_t(pid), SIGKILL) != 0)
        return killFailed(pid, errno, err);
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return 1;
}

std::vector<uint32_t> zmPlatProcTreeOrder(const std::vector<ZmProcInfo> &snapshot, uint32_t pid)
{
    std::map<uint32_t, std::vector<uint32_t>> children;
    for (const ZmProcInfo &p : snapshot)
        if (p.pid != p.ppid)
            children[p.ppid].push_back(p.pid);
    // Depth first without recursion, so that a long chain cannot exhaust
    // the stack; each id is entered once, which cuts parent cycles.
    std::vector<uint32_t> order;
    std::set<uint32_t> seen{pid};
    std::vector<std::pair<uint32_t, size_t>> stack{{pid, 0}};
    while (!stack.empty()) {
        uint32_t at = stack.back().first;
        auto kids = children.find(at);
        if (kids != children.end() && stack.back().second < kids->second.size()) {
            uint32_t child = kids->second[stack.back().second++];
            if (seen.insert(child).second)
                stack.push_back({child, 0});
        } else {
            order.push_back(at);
            stack.pop_back();
        }
    }
    return order;
}

int zmPlatProcKillTree(uint32_t pid, std::string *err)
{
    // Id 0 is the parent of the kernel's first processes: its "tree" is the
    // whole machine.
    if (!validPid(pid))
        return killFailed(pid, ESRCH, err);
    std::vector<ZmProcInfo> snapshot;
    if (!zmPlatProcSnapshot(&snapshot, err, "/proc"))
        return 0;
    std::map<uint32_t, uint64_t> started;
    for (const ZmProcInfo &p : snapshot)
        started[p.pid] = p.startTicks;
    std::vector<uint32_t> order = zmPlatProcTreeOrder(snapshot, pid);
    order.pop_back(); // pid itself, killed below whether listed or not
    for (uint32_t child : order)
        killIfSame(child, started[child]);
    return zmPlatProcKill(pid, err);
}

bool zmPlatProcImageIs(const std::string &image, const std::string &name)
{
    return image == name;
}

bool zmPlatProcImagePrefixMatch(const std::string &image, const std::string &name)
{
    if (image.empty() || name.empty())
        return false;
    size_t n = std::min(image.size(), name.size());
    return image.compare(0, n, name, 0, n) == 0;
}

bool zmPlatProcNamed(const ZmProcInfo &p, const std::string &name)
{
    return zmPlatProcImageIs(p.name, name) || (!p.alias.empty() && p.alias == name);
}

std::vector<ZmProcInfo> zmPlatProcFindByImage(const std::vector<ZmProcInfo> &snapshot,
                                              const std::string &name, ZmImageMatch rule)
{
    std::vector<ZmProcInfo> found;
    for (const ZmProcInfo &p : snapshot) {
        bool match = zmPlatProcNamed(p, name) ||
                     (rule == ZmImageMatch::PrefixEitherWay && zmPlatProcImagePrefixMatch(p.name, name));
        if (match && p.running)
            found.push_back(p);
    }
    return found;
}

uint32_t zmPlatProcessorCount(const std::string &procRoot)
{
    // Read on every poll: held open on procfs, as the performance counters' stat.
    static std::mutex lock;
    static ZmCollectKeptFile &stat = *new ZmCollectKeptFile(true); // as the memo: never destroyed
    std::lock_guard<std::mutex> l(lock);
    std::string_view text;
    uint32_t count = 0;
    if (stat.read(procRoot + "/stat", &text))
        zmCollectEachLine(text, [&](std::string_view line) {
            // The processor lines come first; the interrupt lines after them are long.
            if (!line.starts_with("cpu"))
                return false;
            count += line.size() > 3 && line[3] >= '0' && line[3] <= '9';
            return true;
        });
    return count ? count : 1;
}
