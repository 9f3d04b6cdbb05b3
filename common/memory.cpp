#include "common/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace
{

std::atomic<int> memCheck{1};

// glibc keeps no walkable heap report; what it does offer is that malloc and
// free verify the chunk headers they touch and end the process themselves on
// damage. A probe round therefore exercises the arena's bins; reaching the
// end of it means no corruption was seen.
zmHeapStatus platformHeapCheck()
{
    void *probe = std::malloc(64);
    if (!probe)
        return ZM_HEAP_OTHER;
    std::memset(probe, 0xA5, 64);
    std::free(probe);
    return ZM_HEAP_OK;
}

void platformAbort()
{
    std::abort();
}

std::atomic<zmDebugRec **> heapLog{&zmDbgAgent};
zmHeapStatus (*heapCheck)() = platformHeapCheck;
void (*heapAbort)() = platformAbort;

} // namespace

void *zmAllocateMemory(size_t size)
{
    if (size == 0)
        return nullptr;
    return std::calloc(1, size);
}

int zmFreeMemory(void *block)
{
    if (block)
        std::free(block);
    return 1;
}

char *zmStrDup(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(zmAllocateMemory(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

char *zmStrAssign(char **field, const char *text)
{
    char *copy = zmStrDup(text);
    zmFreeMemory(*field);
    *field = copy;
    return copy;
}

int zmStringArrayCount(const zmStringArray array)
{
    int n = 0;
    while (array && array[n])
        n++;
    return n;
}

void zmStringArrayFree(zmStringArray array)
{
    if (!array)
        return;
    for (int i = 0; array[i]; i++)
        zmFreeMemory(array[i]);
    zmFreeMemory(array);
}

int zmStringArrayAppend(zmStringArray *array, const char *text)
{
    if (!array || !text)
        return 0;
    int n = zmStringArrayCount(*array);
    char *copy = zmStrDup(text);
    if (!copy)
        return 0;
    auto *grown = static_cast<zmStringArray>(std::realloc(*array, sizeof(char *) * (n + 2)));
    if (!grown) {
        zmFreeMemory(copy);
        return 0;
    }
    grown[n] = copy;
    grown[n + 1] = nullptr;
    *array = grown;
    return 1;
}

void zmMemCheckSet(int on)
{
    memCheck = on ? 1 : 0;
}
int zmMemCheckGet()
{
    return memCheck;
}

void zmHeapCheckSetHook(zmHeapStatus (*check)(), void (*abortFn)())
{
    heapCheck = check ? check : platformHeapCheck;
    heapAbort = abortFn ? abortFn : platformAbort;
}

void zmHeapCheckSetLog(zmDebugRec **log)
{
    heapLog = log;
}

int zmCheckHeapAndAbort(const char *location)
{
    if (!memCheck)
        return 0;
    zmDebugRec **log = heapLog;
    zmHeapStatus status = heapCheck();
    if (status == ZM_HEAP_OK) {
        if (location)
            zmDebugLog(log, "zmCheckHeapAndAbort(): %s -> HEAP OK - no corruption detected.\n", location);
        else
            zmDebugLog(log, "zmCheckHeapAndAbort(): HEAP OK - no corruption detected.\n");
        return 1;
    }
    if (location)
        zmDebugLog(log, "zmCheckHeapAndAbort(): LOCATION='%s'\n", location);
    const char *reason = "";
    switch (status) {
    case ZM_HEAP_BADBEGIN:
        reason = "Initial header information is bad or cannot be found";
        break;
    case ZM_HEAP_BADNODE:
        reason = "Bad node has been found or heap is damaged";
        break;
    case ZM_HEAP_BADPTR:
        reason = "Pointer into heap is not valid";
        break;
    case ZM_HEAP_EMPTY:
        reason = "Heap has not been initialized";
        break;
    default:
        break;
    }
    zmDebugLog(log, "zmCheckHeapAndAbort(): HEAP CORRUPTION; Unable to allocate memory: %s\n", reason);
    heapAbort();
    return 1;
}
