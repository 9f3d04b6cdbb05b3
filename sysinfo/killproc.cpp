#include "sysinfo/killproc.h"

#include "zm/platform/process.h"
#include "zm/platform/winerror.h"

int zmKillProcess(uint32_t pid)
{
    // A process of another account needs no privilege dance here: the kill
    // succeeds when we may signal it and is refused (access denied) when not.
    return zmPlatProcKill(pid) ? 1 : 0;
}

ZmDword zmKillProcessTreeToolhelp(uint32_t pid)
{
    if (zmPlatProcKillTree(pid))
        return ZM_ERROR_SUCCESS;
    ZmDword rc = zmPlatGetLastError();
    return rc ? rc : ZM_ERROR_INVALID_PARAMETER;
}

int zmKillProcessEx(uint32_t pid, int tree)
{
    if (!tree)
        return zmKillProcess(pid);
    ZmDword rc = zmKillProcessTreeToolhelp(pid);
    zmPlatSetLastError(rc);
    return rc == ZM_ERROR_SUCCESS ? 1 : 0;
}

int zmProcessTerminate(uint32_t pid, int tree)
{
    return zmKillProcessEx(pid, tree);
}
