#include "zm/platform/sysmem.h"

#include <algorithm>
#include <sys/resource.h>

#include "platform/linux/collect_file.h"
#include "zm/platform/winerror.h"

namespace
{

// "Name:   123 kB" lines of meminfo and status files, in bytes.
bool kbField(std::string_view text, std::string_view name, uint64_t *out)
{
    for (std::string_view line : zmCollectLines(text)) {
        auto f = zmCollectFields(line);
        if (f.size() >= 2 && f[0].size() == name.size() + 1 && f[0].substr(0, name.size()) == name &&
            f[0].back() == ':' && zmCollectNumber(f[1], out)) {
            *out *= 1024;
            return true;
        }
    }
    return false;
}

uint64_t userAddressSpace()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        return rl.rlim_cur;
#if defined(__x86_64__)
    return (uint64_t(1) << 47) - 4096;
#elif defined(__aarch64__)
    return uint64_t(1) << 48;
#else
    return sizeof(void *) == 8 ? (uint64_t(1) << 47) : (uint64_t(3) << 30);
#endif
}

} // namespace

bool zmGlobalMemoryStatusEx(ZmMemoryStatus *out, const std::string &procRoot)
{
    std::string meminfo;
    if (!zmCollectReadFile(procRoot + "/meminfo", &meminfo)) {
        zmPlatSetLastError(ZM_ERROR_FILE_NOT_FOUND);
        return false;
    }
    ZmMemoryStatus m;
    if (!kbField(meminfo, "MemTotal", &m.totalPhys) || m.totalPhys == 0) {
        zmPlatSetLastError(ZM_ERROR_INVALID_DATA);
        return false;
    }
    if (!kbField(meminfo, "MemAvailable", &m.availPhys)) {
        uint64_t free = 0, buffers = 0, cached = 0;
        kbField(meminfo, "MemFree", &free);
        kbField(meminfo, "Buffers", &buffers);
        kbField(meminfo, "Cached", &cached);
        m.availPhys = free + buffers + cached;
    }
    m.availPhys = std::min(m.availPhys, m.totalPhys);
    uint64_t swapTotal = 0, swapFree = 0;
    kbField(meminfo, "SwapTotal", &swapTotal);
    kbField(meminfo, "SwapFree", &swapFree);
    m.totalPageFile = m.totalPhys + swapTotal;
    m.availPageFile = m.availPhys + std::min(swapFree, swapTotal);
    // Rounded as Windows rounds the load: the nearest whole percent.
    m.memoryLoad = static_cast<ZmDword>(((m.totalPhys - m.availPhys) * 100 + m.totalPhys / 2) / m.totalPhys);

    m.totalVirtual = userAddressSpace();
    std::string status;
    uint64_t vmSize = 0;
    if (zmCollectReadFile(procRoot + "/self/status", &status))
        kbField(status, "VmSize", &vmSize);
    m.availVirtual = m.totalVirtual - std::min(vmSize, m.totalVirtual);
    *out = m;
    return true;
}
