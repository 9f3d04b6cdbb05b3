#include "common/procimage.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "common/svcctl.h"
#include "zm/platform/winerror.h"

namespace
{

// The table's names never end in ".exe"; a caller's literal may.
std::string imageName(const char *image)
{
    std::string name = image ? image : "";
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name;
}

int64_t kbOf(const ZmProcInfo &p)
{
    return static_cast<int64_t>(p.workingSet / 1024);
}

} // namespace

int64_t zmProcessWorkingSetKb(const char *image)
{
    std::vector<ZmProcInfo> procs;
    if (!zmPlatProcSnapshot(&procs))
        return 0;
    std::vector<ZmProcInfo> found = zmPlatProcFindByImage(procs, imageName(image), ZmImageMatch::Exact);
    return found.empty() ? 0 : kbOf(found.front());
}

int64_t zmServiceWorkingSetKb(const char *service, const char *image)
{
    uint32_t pid = zmServiceProcessId(service);
    ZmProcInfo p;
    if (pid && zmPlatProcRead(pid, &p) && p.running && zmPlatProcNamed(p, imageName(image)))
        return kbOf(p);
    return zmProcessWorkingSetKb(image);
}

std::vector<uint32_t> zmImageKillSelect(const std::vector<ZmProcInfo> &snapshot, const char *image,
                                        uint32_t spare)
{
    std::vector<uint32_t> pids;
    for (const ZmProcInfo &p : zmPlatProcFindByImage(snapshot, imageName(image), ZmImageMatch::Exact))
        if (p.pid != spare && !p.kernelThread)
            pids.push_back(p.pid);
    return pids;
}

int zmKillProcessByImage(const char *image, int *killed, std::string *err)
{
    if (killed)
        *killed = 0;
    std::vector<ZmProcInfo> procs;
    std::string why;
    if (!zmPlatProcSnapshot(&procs, &why)) {
        if (err)
            *err = "cannot read the process table: " + why;
        return 0;
    }
    return zmKillProcessTrees(procs, zmImageKillSelect(procs, image, static_cast<uint32_t>(getpid())), killed,
                              err);
}

int zmKillProcessTrees(const std::vector<ZmProcInfo> &procs, const std::vector<uint32_t> &pids, int *killed,
                       std::string *err)
{
    if (killed)
        *killed = 0;
    int ok = 1;
    uint32_t self = static_cast<uint32_t>(getpid());
    for (uint32_t pid : pids) {
        // A program of that image that started this one loses only itself:
        // its tree would hold the caller.
        std::vector<uint32_t> tree = zmPlatProcTreeOrder(procs, pid);
        bool holdsSelf = std::find(tree.begin(), tree.end(), self) != tree.end();
        std::string e;
        if (holdsSelf ? zmPlatProcKill(pid, &e) : zmPlatProcKillTree(pid, &e)) {
            if (killed)
                ++*killed;
        } else if (zmPlatGetLastError() == ZM_ERROR_INVALID_PARAMETER) {
            // It ended by itself since the table was read.
        } else if (ok) {
            ok = 0;
            if (err)
                *err = "cannot end process " + std::to_string(pid) + ": " + e;
        }
    }
    return ok;
}
