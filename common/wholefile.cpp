#include "common/wholefile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

zmWholeStep zmWholeFileWrite(const std::string &path, const std::string &tmp,
                             const std::function<bool(int fd)> &fill, const zmWholeFile &how, int *error)
{
    auto failed = [error](zmWholeStep step, int e) {
        if (error)
            *error = e;
        return step;
    };
    // A rewrite keeps the mode the file has (a group's read, or an owner's
    // only), whatever mask the writer runs under, but never opens it wider
    // than the writer asks.
    struct stat st;
    bool rewrite = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // Children the programs start must not inherit the file.
    int fd = how.open ? how.open(tmp.c_str())
                      : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, how.mode);
    if (fd < 0)
        return failed(zmWholeStep::Open, errno);
    zmWholeStep step = zmWholeStep::Done;
    int e = 0;
    // On the descriptor just made, it fails only where the write would.
    if (rewrite)
        (void)fchmod(fd, st.st_mode & mode_t(how.mode) & 07777);
    if (!fill(fd))
        step = zmWholeStep::Fill;
    // A disk that is full may say so only when the data reach it.
    else if (how.sync && fsync(fd) != 0)
        step = zmWholeStep::Sync;
    if (step != zmWholeStep::Done)
        e = errno;
    if (::close(fd) != 0 && step == zmWholeStep::Done) {
        step = zmWholeStep::Close;
        e = errno;
    }
    if (step == zmWholeStep::Done && std::rename(tmp.c_str(), path.c_str()) != 0) {
        step = zmWholeStep::Rename;
        e = errno;
    }
    if (step == zmWholeStep::Done)
        return step;
    unlink(tmp.c_str());
    return failed(step, e);
}

zmWholeStep zmWholeFileWrite(const std::string &path, const std::string &tmp, std::string_view bytes,
                             const zmWholeFile &how, int *error)
{
    return zmWholeFileWrite(
        path, tmp,
        [bytes](int fd) {
            for (size_t done = 0; done < bytes.size();) {
                ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    if (n == 0)
                        errno = EIO;
                    return false;
                }
                done += static_cast<size_t>(n);
            }
            return true;
        },
        how, error);
}

bool zmWholeFileRead(const std::string &path, std::string *bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
