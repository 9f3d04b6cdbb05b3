#include "agent/core/updatercare.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/core/startup.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/override.h"
#include "common/procimage.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "zm/platform/clock.h"

namespace
{

// The agent's build of the service routines (their texts in agent.dbg).
const zmUpdaterCareOps kRealOps = {[](const char *service) { return zmServiceStop(service); },
                                   [](const char *service) { return zmServiceStart(service); },
                                   zmServiceRestart, zmImageWorkingSetKb};
const zmUpdaterCareOps *g_ops = &kRealOps;

std::string errnoText(const char *what, const char *path)
{
    return std::string(what) + " '" + path + "': " + zmErrnoText(errno);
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
        look.mode = st.st_mode & 07777;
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

// Across file systems: a full copy beside the target, then the rename.
int copyBeside(const char *source, const char *target, const FileLook &look, std::string *err)
{
    char dir[4096];
    zmPathGetDir(target, dir, sizeof dir);
    std::string tmp =
        std::string(dir[0] ? dir : ".") + ZM_PATH_SEP_STR ".ksagupdater.new." + std::to_string(getpid());
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *err = errnoText("cannot open", source);
        return 0;
    }
    unlink(tmp.c_str());
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        *err = errnoText("cannot create", tmp.c_str());
        close(in);
        return 0;
    }
    std::vector<char> buf(65536);
    bool ok = true;
    char e[ZM_ERR_LEN];
    for (;;) {
        ssize_t n = readFileBytes(in, buf.data(), buf.size(), e);
        if (n == 0)
            break;
        if (n < 0 || writeFileBytes(out, buf.data(), static_cast<size_t>(n), e) != n) {
            ok = false;
            *err = std::string("copy to '") + tmp + "' failed: " + e;
            break;
        }
    }
    close(in);
    applyOwner(out, look);
    if (ok && (fchmod(out, look.mode) != 0 || fsync(out) != 0)) {
        ok = false;
        *err = errnoText("cannot finish", tmp.c_str());
    }
    close(out);
    if (ok && rename(tmp.c_str(), target) != 0) {
        ok = false;
        *err = errnoText("cannot rename over", target);
    }
    if (!ok) {
        unlink(tmp.c_str());
        return 0;
    }
    unlink(source);
    return 1;
}

} // namespace

void zmUpdaterCareSetOps(const zmUpdaterCareOps *ops)
{
    g_ops = ops ? ops : &kRealOps;
}

int zmUpdaterSwapFile(const char *source, const char *target, std::string *err)
{
    struct stat st;
    if (lstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = std::string("'") + source + "' is not a plain file";
        return 0;
    }
    FileLook look = lookOf(target);
    int fd = open(source, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *err = errnoText("cannot open", source);
        return 0;
    }
    applyOwner(fd, look);
    bool ready = fchmod(fd, look.mode) == 0 && fsync(fd) == 0;
    close(fd);
    if (!ready) {
        *err = errnoText("cannot prepare", source);
        return 0;
    }
    if (rename(source, target) == 0)
        return 1;
    if (errno == EXDEV)
        return copyBeside(source, target, look, err);
    *err = errnoText("cannot rename over", target);
    return 0;
}

void checkUpdaterWin32()
{
    std::string source = zmHomePath(ZM_UPDATER_REPLACEMENT);
    if (!zmPathExists(source.c_str()))
        return;
    zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Need to update ksagupdater.exe.\n");
    zmServiceOpenControlManager();
    zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Stopping the Kestrune Agent Updater Service.\n");
    g_ops->stop(ZM_UPDATER_SERVICE);
    zmPlatSleep(1000);
    zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Replacing the ksagupdater.exe file.\n");
    std::string target = zmHomePath(ZM_UPDATER_IMAGE), err;
    if (!zmUpdaterSwapFile(source.c_str(), target.c_str(), &err))
        zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Replacing failed: %s\n", err.c_str());
    zmPlatSleep(1000);
    zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Starting the Kestrune Agent Updater Service.\n");
    g_ops->start(ZM_UPDATER_SERVICE);
    zmServiceCloseControlManager();
}

void zmCheckUpdaterMemory(const char *image, const char *service, int limitKb)
{
    int64_t kb = g_ops->memoryKb(image);
    if (kb <= limitKb)
        return;
    zmDebugLog(&zmDbgAgent, "main(): Detected %s has a potential memory leak. Size=%d kb\n", service,
               static_cast<int>(kb));
    zmDebugLog(&zmDbgAgent, "main(): Stopping %s...\n", service);
    if (g_ops->stop(service))
        zmDebugLog(&zmDbgAgent, "main(): %s Service stopped successfully.\n", service);
    else
        zmDebugLog(&zmDbgAgent, "main(): %s Service failed to stop.\n", service);
    zmPlatSleep(5000);
    zmDebugLog(&zmDbgAgent, "main(): Starting %s...\n", service);
    if (g_ops->start(service))
        zmDebugLog(&zmDbgAgent, "main(): %s Service started successfully.\n", service);
    else
        zmDebugLog(&zmDbgAgent, "main(): %s Service failed to start.\n", service);
}

void zmCheckUpdaterRestart()
{
    if (!zmOverrideExists("restartupdate", 1))
        return;
    zmInternalAlert("Restarting updater due to potential cpu hog.");
    zmDebugLog(&zmDbgAgent, "main(): Restarting updater due to potential cpu hog.\n");
    zmDebugLog(&zmDbgAgent, "main(): Stopping Kestrune Agent Updater...\n");
    g_ops->restart(ZM_UPDATER_SERVICE);
}
