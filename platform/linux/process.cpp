#include "zm/platform/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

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

bool readFile(const std::string &path, std::string *out)
{
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return false;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string baseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
    return ticks / hz * kHundredNsPerSecond + ticks % hz * kHundredNsPerSecond / hz;
}

// Boot time in epoch seconds from <root>/stat, 0 when unknown.
uint64_t bootTime(const std::string &root)
{
    std::string text;
    if (!readFile(root + "/stat", &text))
        return 0;
    size_t at = text.find("\nbtime ");
    if (at == std::string::npos)
        return 0;
    return std::strtoull(text.c_str() + at + 7, nullptr, 10);
}

// /proc/<pid>/stat: "pid (comm) state ppid ...". The command name may hold
// blanks and parentheses, so it ends at the last ')'.
bool parseStat(const std::string &text, ZmProcInfo *p, std::string *comm)
{
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    *comm = text.substr(open + 1, close - open - 1);
    std::istringstream in(text.substr(close + 1));
    std::vector<std::string> f; // f[0] is field 3 (state)
    for (std::string w; f.size() < 20 && in >> w;)
        f.push_back(w);
    if (f.size() < 20 || f[0].size() != 1)
        return false;
    auto num = [&](size_t field, uint64_t *v) {
        const std::string &s = f[field - 3];
        char *end = nullptr;
        errno = 0;
        *v = std::strtoull(s.c_str(), &end, 10);
        return !s.empty() && *end == '\0' && errno == 0 && s[0] != '-';
    };
    uint64_t ppid, flags, utime, stime, threads;
    if (!num(4, &ppid) || !num(9, &flags) || !num(14, &utime) || !num(15, &stime) || !num(20, &threads) ||
        !num(22, &p->startTicks))
        return false;
    p->state = f[0][0];
    p->ppid = uint32_t(ppid);
    p->kernelThread = (flags & kPfKthread) != 0;
    p->userTime = ticksTo100ns(utime);
    p->kernelTime = ticksTo100ns(stime);
    p->threads = uint32_t(threads);
    return true;
}

// Value after "key:" in a "key:\tvalue" file (status, io); "" when absent.
std::string field(const std::string &text, const std::string &key)
{
    std::string head = key + ":";
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        if (text.compare(at, head.size(), head) == 0) {
            size_t v = text.find_first_not_of(" \t", at + head.size());
            return v < eol ? text.substr(v, eol - v) : std::string();
        }
        at = eol + 1;
    }
    return {};
}

uint64_t fieldNum(const std::string &text, const std::string &key)
{
    return std::strtoull(field(text, key).c_str(), nullptr, 10);
}

// Effective uid: second number of the "Uid:" line (real, effective, saved, fs).
bool parseUid(const std::string &status, uint32_t *uid)
{
    std::istringstream in(field(status, "Uid"));
    uint64_t real, effective;
    if (!(in >> real >> effective))
        return false;
    *uid = uint32_t(effective);
    return true;
}

std::string imageName(const std::string &dir, const std::string &comm, bool kernelThread)
{
    if (!kernelThread) {
        char target[PATH_MAX];
        ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0) {
            std::string path(target, size_t(n));
            const std::string deleted = " (deleted)";
            if (path.size() > deleted.size() && path.ends_with(deleted))
                path.resize(path.size() - deleted.size());
            std::string base = baseName(path);
            if (!base.empty())
                return withoutExe(base);
        }
        // Another account's process: the link is closed to us, but the
        // command line is not, and it names the program in full where the
        // command name may be cut.
        std::string cmdline;
        if (comm.size() == kCommMax && readFile(dir + "/cmdline", &cmdline)) {
            std::string first = baseName(cmdline.substr(0, cmdline.find('\0')));
            if (first.starts_with(comm))
                return withoutExe(first);
        }
    }
    return withoutExe(comm);
}

uint32_t countEntries(const std::string &dir)
{
    std::error_code ec;
    uint32_t n = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

ReadResult readProcess(const std::string &root, uint32_t pid, uint64_t boot, ZmProcInfo *p, std::string *why)
{
    std::string dir = root + "/" + std::to_string(pid);
    std::string stat, status;
    // A process that ends between the listing and the read loses its files.
    if (!readFile(dir + "/stat", &stat) || !readFile(dir + "/status", &status))
        return ReadResult::Gone;
    // A thread's id opens its own folder too, but names no process.
    std::string tgid = field(status, "Tgid");
    if (!tgid.empty() && tgid != std::to_string(pid))
        return ReadResult::Gone;
    *p = ZmProcInfo();
    p->pid = pid;
    std::string comm;
    if (!parseStat(stat, p, &comm)) {
        *why = "unreadable stat line";
        return ReadResult::Bad;
    }
    if (!parseUid(status, &p->uid)) {
        *why = "no Uid line in status";
        return ReadResult::Bad;
    }
    p->running = p->state != 'Z' && p->state != 'X';
    p->name = imageName(dir, comm, p->kernelThread);
    if (boot)
        p->createTime = (boot + kFileTimeEpochSeconds) * kHundredNsPerSecond + ticksTo100ns(p->startTicks);
    p->workingSet = fieldNum(status, "VmRSS") * 1024;
    p->handles = countEntries(dir + "/fd");
    std::string io;
    if (readFile(dir + "/io", &io)) {
        p->readOps = fieldNum(io, "syscr");
        p->writeOps = fieldNum(io, "syscw");
        p->readBytes = fieldNum(io, "rchar");
        p->writeBytes = fieldNum(io, "wchar");
    }
    return ReadResult::Ok;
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
    return name.substr(0, name.find('.'));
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
    ZmProcInfo now;
    std::string stat, comm;
    bool same = readFile("/proc/" + std::to_string(pid) + "/stat", &stat) && parseStat(stat, &now, &comm) &&
                now.startTicks == startTicks;
    if (same && fd >= 0)
        syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    else if (same)
        kill(pid_t(pid), SIGKILL);
    if (fd >= 0)
        close(fd);
}

} // namespace

int zmPlatProcSnapshot(std::vector<ZmProcInfo> *out, std::string *err, const std::string &procRoot,
                       std::vector<std::string> *skipped)
{
    out->clear();
    std::error_code ec;
    std::filesystem::directory_iterator it(procRoot, ec);
    if (ec)
        return fail(ZM_ERROR_PATH_NOT_FOUND, err,
                    "cannot read the process table " + procRoot + ": " + ec.message());
    uint64_t boot = bootTime(procRoot);
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        unsigned long long pid = std::stoull(name);
        if (pid == 0 || pid > INT_MAX)
            continue;
        ZmProcInfo p;
        std::string why;
        ReadResult r = readProcess(procRoot, uint32_t(pid), boot, &p, &why);
        if (r == ReadResult::Ok)
            out->push_back(std::move(p));
        else if (r == ReadResult::Bad && skipped)
            skipped->push_back("pid " + name + ": " + why);
    }
    std::sort(out->begin(), out->end(),
              [](const ZmProcInfo &a, const ZmProcInfo &b) { return a.pid < b.pid; });
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return 1;
}

int zmPlatProcRead(uint32_t pid, ZmProcInfo *out, std::string *err, const std::string &procRoot)
{
    std::string why;
    ReadResult r =
        validPid(pid) ? readProcess(procRoot, pid, bootTime(procRoot), out, &why) : ReadResult::Gone;
    if (r == ReadResult::Gone)
        return fail(ZM_ERROR_INVALID_PARAMETER, err, "no process " + std::to_string(pid));
    if (r == ReadResult::Bad)
        return fail(ZM_ERROR_INVALID_DATA, err, "process " + std::to_string(pid) + ": " + why);
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return 1;
}

std::string zmPlatAccountName(uint32_t uid)
{
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    std::string account = (rc == 0 && found) ? std::string(found->pw_name) : std::to_string(uid);
    return computerName() + "\\" + account;
}

int zmPlatProcOwner(uint32_t pid, std::string *owner, std::string *err, const std::string &procRoot)
{
    std::string status;
    uint32_t uid;
    if (!validPid(pid) || !readFile(procRoot + "/" + std::to_string(pid) + "/status", &status))
        return fail(ZM_ERROR_INVALID_PARAMETER, err, "no process " + std::to_string(pid));
    if (!parseUid(status, &uid))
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

std::vector<ZmProcInfo> zmPlatProcFindByImage(const std::vector<ZmProcInfo> &snapshot,
                                              const std::string &name, ZmImageMatch rule)
{
    std::vector<ZmProcInfo> found;
    for (const ZmProcInfo &p : snapshot) {
        bool match = rule == ZmImageMatch::Exact ? zmPlatProcImageIs(p.name, name)
                                                 : zmPlatProcImagePrefixMatch(p.name, name);
        if (match && p.running)
            found.push_back(p);
    }
    return found;
}
