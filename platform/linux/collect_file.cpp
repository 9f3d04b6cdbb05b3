#include "platform/linux/collect_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sys/vfs.h>
#include <unistd.h>

bool zmCollectReadFile(const std::string &path, std::string *out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

namespace
{
// Forks of this process's line: a descriptor kept by a parent names the
// parent's own files below /proc/self.
std::atomic<unsigned> g_forks{0};
std::atomic<size_t> g_held{0};

unsigned forkCount()
{
    static const bool counting = pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); }) == 0;
    return counting ? g_forks.load() : g_forks.fetch_add(1) + 1; // uncounted: never trusted
}

bool onProcfs(int fd)
{
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}
} // namespace

ZmCollectKeptFile::~ZmCollectKeptFile()
{
    drop();
}

void ZmCollectKeptFile::drop()
{
    if (fd_ >= 0)
        close(fd_);
    if (kept_)
        g_held.fetch_sub(1);
    fd_ = -1;
    kept_ = false;
}

size_t ZmCollectKeptFile::held()
{
    return g_held.load();
}

bool ZmCollectKeptFile::read(const std::string &path, std::string_view *text)
{
    unsigned forks = forkCount();
    if (fd_ >= 0 && (path != path_ || forks != forks_))
        drop();
    if (buf_.size() < 4096)
        buf_.resize(4096);
    // A kept descriptor that fails is given up for a fresh one at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool procfs = fd_ >= 0; // only procfs files are kept
        if (!procfs) {
            fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0)
                return false;
            path_ = path;
            forks_ = forks;
            procfs = kept_ = onProcfs(fd_);
            if (kept_)
                g_held.fetch_add(1);
            attempt = 1;
        }
        size_t len = 0;
        ssize_t n;
        for (;;) {
            n = pread(fd_, buf_.data() + len, buf_.size() - len, off_t(len));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            len += size_t(n);
            if (len == buf_.size())
                buf_.resize(buf_.size() * 2);
            else if (oneRead_ && procfs)
                break;
        }
        if (n < 0 || !procfs)
            drop();
        if (n >= 0) {
            *text = std::string_view(buf_.data(), len);
            return true;
        }
    }
    return false;
}

bool ZmCollectKeptFile::mayHaveChanged(const std::string &path)
{
    if (fd_ < 0 || path != path_ || forkCount() != forks_)
        return true;
    struct pollfd p = {fd_, POLLPRI, 0};
    int n;
    while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return n != 0;
}

std::vector<std::string_view> zmCollectLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    zmCollectEachLine(text, [&](std::string_view line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

namespace
{
// The next field at or after `*at`, which moves past it; empty at the end.
std::string_view nextField(std::string_view line, size_t *at)
{
    size_t i = *at;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t')
        ++i;
    *at = i;
    return line.substr(start, i - start);
}
} // namespace

std::vector<std::string_view> zmCollectFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    for (std::string_view f = nextField(line, &at); !f.empty(); f = nextField(line, &at))
        fields.push_back(f);
    return fields;
}

size_t zmCollectFieldsInto(std::string_view line, std::string_view *fields, size_t max)
{
    size_t n = 0, at = 0;
    for (std::string_view f; n < max && !(f = nextField(line, &at)).empty();)
        fields[n++] = f;
    return n;
}

bool zmCollectNumber(std::string_view field, uint64_t *out, int base)
{
    if (field.empty())
        return false;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), *out, base);
    return ec == std::errc() && end == field.data() + field.size();
}
