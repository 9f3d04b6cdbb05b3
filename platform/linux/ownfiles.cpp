#include "platform/linux/ownfiles.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zm/platform/clock.h"

namespace
{

bool trusted(uid_t owner)
{
    return owner == geteuid() || owner == 0;
}

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

std::string notOurs(const std::string &path, uid_t owner)
{
    return path + ": owned by uid " + std::to_string(owner) + ", not by this account or root; not used.";
}

} // namespace

bool zmOwnDirCheck(const std::string &dir, std::string *line)
{
    line->clear();
    // By descriptor, so that what is checked is what is narrowed; never
    // through a link, which could lead the narrowing to any folder.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            *line = dir + ": a link, not a folder; not used.";
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && !trusted(st.st_uid)) {
        *line = notOurs(dir, st.st_uid);
        ok = false;
    } else if (ok && (st.st_mode & 022) != 0) {
        mode_t now = st.st_mode & 07777 & ~mode_t{022};
        ok = fchmod(fd, now) == 0;
        *line = dir + ": mode " + octal(st.st_mode) + " gives write to group or others; " +
                (ok ? "narrowed to " + octal(now) + "." : "cannot be narrowed; not used.");
    }
    close(fd);
    return ok;
}

int zmOwnFileOpen(const std::string &path, int flags, mode_t mode, std::string *line)
{
    line->clear();
    int fd = open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == ELOOP)
            *line = path + ": a link, not a file; not used.";
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int why = errno;
        close(fd);
        errno = why;
        return -1;
    }
    if (!trusted(st.st_uid)) {
        close(fd);
        *line = notOurs(path, st.st_uid);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool zmOwnFileNotOurs(const std::string &path, std::string *line)
{
    line->clear();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || trusted(st.st_uid))
        return false;
    *line = notOurs(path, st.st_uid);
    return true;
}

bool zmOwnLogLine(const std::string &logPath, const std::string &text, bool once)
{
    time_t t = zmPlatNow();
    struct tm tm {
    };
    char stamp[32] = "";
    if (localtime_r(&t, &tm))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string whole = std::string(stamp) + " " + text + "\n";
    std::string ignored;
    int fd = zmOwnFileOpen(logPath, (once ? O_RDWR : O_WRONLY) | O_APPEND, 0600, &ignored);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        fchmod(fd, st.st_mode & 0600);
    if (once) {
        // Two processes that find the same thing at once write its line once.
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        std::string log;
        char buf[65536];
        ssize_t n;
        while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(log.size()))) > 0)
            log.append(buf, static_cast<size_t>(n));
        if (n < 0 || log.find(" " + text + "\n") != std::string::npos) {
            close(fd);
            return n == 0;
        }
    }
    // One write on an O_APPEND descriptor keeps lines of two writers whole.
    bool ok = write(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
    close(fd);
    return ok;
}
