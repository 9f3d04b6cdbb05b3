#include "zm/platform/fileswap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "zm/platform/platform.h"
#include "zm/platform/winerror.h"

namespace
{

ZmDword windowsCode(int error)
{
    switch (error) {
    case ENOENT:
        return ZM_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ZM_ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
    case ELOOP:
        return ZM_ERROR_INVALID_NAME;
    case EIO:
        return ZM_ERROR_WRITE_FAULT;
    default:
        return ZM_ERROR_ACCESS_DENIED;
    }
}

int failWith(std::string *err, const char *what, const std::string &path, int error)
{
    *err = std::string(what) + " '" + path + "': " + std::strerror(error);
    zmPlatSetLastError(windowsCode(error));
    return 0;
}

// The mode and owner the new executable takes over.
struct FileLook {
    mode_t mode = 0755;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

FileLook lookOf(const char *target)
{
    FileLook look;
    struct stat st;
    if (stat(target, &st) == 0 && S_ISREG(st.st_mode)) {
        look.mode = st.st_mode & ZM_TAKEN_MODE_MOST;
        look.uid = st.st_uid;
        look.gid = st.st_gid;
    }
    return look;
}

// An owner that this account may not give away stays the account's own: the
// swap must not fail for it, or the updater would be stopped every pass.
void applyOwner(int fd, const FileLook &look)
{
    if (look.uid == static_cast<uid_t>(-1))
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_uid != look.uid || st.st_gid != look.gid)) {
        int ignored = fchown(fd, look.uid, look.gid);
        (void)ignored;
    }
}

bool copyAll(int in, int out)
{
    std::vector<char> buf(65536);
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// Across file systems: a full copy beside the target, then the rename.
int copyBeside(const char *source, const char *target, const FileLook &look, std::string *err)
{
    const std::string t = target;
    const size_t cut = t.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? "." : t.substr(0, cut);
    const std::string base = cut == std::string::npos ? t : t.substr(cut + 1);
    const std::string tmp = dir + "/." + base + ".new." + std::to_string(getpid());
    int in = open(source, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return failWith(err, "cannot open", source, errno);
    unlink(tmp.c_str());
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        int e = errno;
        close(in);
        return failWith(err, "cannot create", tmp, e);
    }
    bool ok = copyAll(in, out);
    int e = errno;
    close(in);
    const char *what = "copy failed to";
    std::string where = tmp;
    applyOwner(out, look);
    if (ok && (fchmod(out, look.mode) != 0 || fsync(out) != 0)) {
        ok = false;
        e = errno;
        what = "cannot finish";
    }
    close(out);
    if (ok && rename(tmp.c_str(), target) != 0) {
        ok = false;
        e = errno;
        what = "cannot rename over";
        where = target;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return failWith(err, what, where, e);
    }
    unlink(source);
    return 1;
}

} // namespace

int zmUpdaterSwapFile(const char *source, const char *target, std::string *err)
{
    struct stat st;
    if (lstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = std::string("'") + source + "' is not a plain file";
        zmPlatSetLastError(ZM_ERROR_FILE_NOT_FOUND);
        return 0;
    }
    FileLook look = lookOf(target);
    int fd = open(source, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return failWith(err, "cannot open", source, errno);
    applyOwner(fd, look);
    bool ready = fchmod(fd, look.mode) == 0 && fsync(fd) == 0;
    int e = errno;
    close(fd);
    if (!ready)
        return failWith(err, "cannot prepare", source, e);
    if (rename(source, target) == 0)
        return 1;
    if (errno == EXDEV)
        return copyBeside(source, target, look, err);
    return failWith(err, "cannot rename over", target, errno);
}
