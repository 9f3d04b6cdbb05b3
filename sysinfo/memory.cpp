#include "sysinfo/memory.h"

#include "zm/platform/sysmem.h"

int zmMemoryWin32(double *physPct, double *virtPct, double *freeMb)
{
    ZmMemoryStatus ms;
    if (!zmGlobalMemoryStatusEx(&ms))
        return 1;
    // Totals of 0 would make the quotients meaningless; report no load then.
    if (physPct)
        *physPct = ms.totalPhys ? (1.0 - static_cast<double>(ms.availPhys) / ms.totalPhys) * 100.0 : 0.0;
    if (virtPct)
        *virtPct =
            ms.totalVirtual ? (1.0 - static_cast<double>(ms.availVirtual) / ms.totalVirtual) * 100.0 : 0.0;
    if (freeMb)
        *freeMb = static_cast<double>(ms.availPhys >> 20);
    return 1;
}
