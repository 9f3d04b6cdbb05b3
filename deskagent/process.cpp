#include "deskagent/process.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/memory.h"
#include "common/procimage.h"
#include "common/strings.h"
#include "deskagent/deskstate.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/winname.h"

namespace
{

// The name asked for as the table's names are compared: the base name of
// the program file (a manifest may name one in a sub-folder), without
// ".exe", through the layer's name key.
std::string imageOf(const char *name)
{
    std::string image = name ? name : "";
    image = image.substr(image.find_last_of(ZM_PATH_SEP) + 1);
    if (image.size() > 4 && strcasecmp(image.c_str() + image.size() - 4, ".exe") == 0)
        image.resize(image.size() - 4);
    return zmWinNameKey(image);
}

std::string realFolder(const char *folder)
{
    char resolved[PATH_MAX];
    return folder && ::realpath(folder, resolved) ? resolved : "";
}

// The executable of a process as /proc links it; "" when it cannot be read
// (another account's process, a kernel thread, a fixture table).
std::string exeOf(uint32_t pid)
{
    std::string link = zmPlatProcRoot() + "/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return "";
    std::string path(target, static_cast<size_t>(n));
    // A program whose file was replaced by rename still runs its old image.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

// The processes of the product's program in the table.
std::vector<uint32_t> select(const std::vector<ZmProcInfo> &procs, const std::string &image,
                             const std::string &folder)
{
    std::vector<uint32_t> pids;
    uint32_t self = static_cast<uint32_t>(getpid());
    for (const ZmProcInfo &p : procs)
        if (p.pid != self && zmProcessOfProduct(p, image, exeOf(p.pid), folder))
            pids.push_back(p.pid);
    return pids;
}

} // namespace

bool zmProcessOfProduct(const ZmProcInfo &p, const std::string &key, const std::string &exePath,
                        const std::string &folder)
{
    if (!p.running || p.kernelThread || key.empty() || folder.empty())
        return false;
    if (zmWinNameKey(p.name) != key && (p.alias.empty() || zmWinNameKey(p.alias) != key))
        return false;
    return exePath.size() > folder.size() + 1 && exePath.compare(0, folder.size(), folder) == 0 &&
           exePath[folder.size()] == '/';
}

int zmProcessKillByName(const char *name, const char *folder)
{
    if (!name)
        return -1;
    std::string image = imageOf(name);
    if (image.empty())
        return 0; // a product without a program has none running
    zmMutexLock(&zmMutexProcess, "zmProcessKillByName");
    std::vector<ZmProcInfo> procs;
    int killed = -1;
    if (zmPlatProcSnapshot(&procs)) {
        std::string err;
        zmKillProcessTrees(procs, select(procs, image, realFolder(folder)), &killed, &err);
    }
    zmMutexUnlock(&zmMutexProcess, "zmProcessKillByName");
    return killed;
}

int zmProcessIsRunning(const char *name, const char *folder, char *err)
{
    std::string image = imageOf(name);
    if (image.empty()) {
        zmStrCopyN(err, "Failed to lower pname", ZM_ERR_LEN);
        return 0;
    }
    zmMutexLock(&zmMutexProcess, "zmProcessIsRunning");
    int result = 0;
    for (int look = 0; look < 4; ++look) {
        std::vector<ZmProcInfo> procs;
        std::string why;
        if (!zmPlatProcSnapshot(&procs, &why)) {
            zmStrCopyN(err, ("Process table unreadable: " + why).c_str(), ZM_ERR_LEN);
            result = 0;
        } else if (!select(procs, image, realFolder(folder)).empty()) {
            result = 1;
            break;
        } else {
            result = 2;
        }
        zmPlatSleep(1000);
    }
    zmMutexUnlock(&zmMutexProcess, "zmProcessIsRunning");
    return result;
}
