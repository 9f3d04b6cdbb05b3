#include "zm/platform/sessions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include "zm/platform/winname.h"
#include "zm/platform/platform.h"

int zmPlatSessionList(std::vector<ZmSessionInfo> *out, std::string *err, const std::string &utmpPath,
                      const std::string &procRoot)
{
    out->clear();
    out->push_back({0, "", "Console"});
    std::string path = utmpPath.empty() ? _PATH_UTMP : utmpPath;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string data;
    ssize_t n = 0;
    if (fd >= 0) {
        char block[4096];
        while ((n = read(fd, block, sizeof block)) > 0)
            data.append(block, static_cast<size_t>(n));
        int saved = errno;
        close(fd);
        errno = saved;
    }
    if (fd < 0 || n < 0) {
        // No utmp: nobody has logged in on a terminal.
        if (fd < 0 && errno == ENOENT)
            return 1;
        if (err)
            *err = path + ": " + std::strerror(errno);
        return 0;
    }
    std::string proc = procRoot.empty() ? zmPlatProcRoot() : procRoot;
    int next = 1;
    for (size_t off = 0; off + sizeof(struct utmp) <= data.size(); off += sizeof(struct utmp)) {
        struct utmp u;
        std::memcpy(&u, data.data() + off, sizeof u);
        if (u.ut_type != USER_PROCESS || u.ut_pid <= 0)
            continue;
        // utmp keeps the records of logins whose process died without logging out.
        struct stat st;
        if (stat((proc + "/" + std::to_string(u.ut_pid)).c_str(), &st) != 0)
            continue;
        out->push_back({next++, zmWinName(std::string(u.ut_user, strnlen(u.ut_user, sizeof u.ut_user))),
                        zmWinLabel(std::string(u.ut_line, strnlen(u.ut_line, sizeof u.ut_line)))});
    }
    return 1;
}
