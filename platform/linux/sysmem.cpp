#include "zm/platform/sysmem.h"

#include <algorithm>
#include <malloc.h>
#include <mutex>
#include <sys/resource.h>

#include "platform/linux/collect_file.h"
#include "zm/platform/winerror.h"

namespace
{

// One "Name:   123 kB" value of a meminfo or status file, in bytes once found.
struct KbField {
    std::string_view name;
    uint64_t *out;
    bool found = false;
};

// Fills every field from the first line that names it with a number, in one
// pass over the text.
template <size_t N> void kbFields(std::string_view text, KbField (&fields)[N])
{
    size_t missing = N;
    zmCollectEachLine(text, [&](std::string_view line) {
        std::string_view f[2];
        if (zmCollectFieldsInto(line, f, 2) < 2 || f[0].back() != ':')
            return true;
        std::string_view name = f[0].substr(0, f[0].size() - 1);
        for (KbField &k : fields) {
            uint64_t v;
            if (!k.found && k.name == name && zmCollectNumber(f[1], &v)) {
                *k.out = v * 1024;
                k.found = true;
                --missing;
            }
        }
        return missing > 0;
    });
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

// meminfo and this program's status, read on every poll: kept open between
// reads. Never destroyed, as a thread may still read while the program exits.
struct MemoryFiles {
    std::mutex lock;
    ZmCollectKeptFile meminfo{true}, status{true};
};

MemoryFiles &memoryFiles()
{
    static MemoryFiles &files = *new MemoryFiles;
    return files;
}

} // namespace

bool zmGlobalMemoryStatusEx(ZmMemoryStatus *out, const std::string &procRoot)
{
    MemoryFiles &files = memoryFiles();
    std::lock_guard<std::mutex> held(files.lock);
    std::string_view meminfo;
    if (!files.meminfo.read(procRoot + "/meminfo", &meminfo)) {
        zmPlatSetLastError(ZM_ERROR_FILE_NOT_FOUND);
        return false;
    }
    ZmMemoryStatus m;
    uint64_t free = 0, buffers = 0, cached = 0, swapTotal = 0, swapFree = 0;
    KbField mem[] = {{"MemTotal", &m.totalPhys}, {"MemAvailable", &m.availPhys},
                     {"MemFree", &free},         {"Buffers", &buffers},
                     {"Cached", &cached},        {"SwapTotal", &swapTotal},
                     {"SwapFree", &swapFree}};
    kbFields(meminfo, mem);
    if (!mem[0].found || m.totalPhys == 0) {
        zmPlatSetLastError(ZM_ERROR_INVALID_DATA);
        return false;
    }
    if (!mem[1].found)
        m.availPhys = free + buffers + cached;
    m.availPhys = std::min(m.availPhys, m.totalPhys);
    m.totalPageFile = m.totalPhys + swapTotal;
    m.availPageFile = m.availPhys + std::min(swapFree, swapTotal);
    // Rounded as Windows rounds the load: the nearest whole percent.
    m.memoryLoad = static_cast<ZmDword>(((m.totalPhys - m.availPhys) * 100 + m.totalPhys / 2) / m.totalPhys);

    m.totalVirtual = userAddressSpace();
    std::string_view status;
    uint64_t vmSize = 0;
    KbField size[] = {{"VmSize", &vmSize}};
    if (files.status.read(procRoot + "/self/status", &status))
        kbFields(status, size);
    m.availVirtual = m.totalVirtual - std::min(vmSize, m.totalVirtual);
    *out = m;
    return true;
}

void zmPlatHeapLargeBlocksDirect()
{
    // Fixed thresholds: glibc then no longer moves them after a large free.
    const int large = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, large);
    mallopt(M_TRIM_THRESHOLD, large);
}

void zmPlatHeapTrim()
{
    // Every arena, not only the top of the main heap: free pages inside are
    // given back too.
    malloc_trim(0);
}
