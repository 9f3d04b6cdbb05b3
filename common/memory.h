// Zero-filled allocation, owned texts and the NULL-terminated string array.
//   zmAllocateMemory / zmFreeMemory / zmFreeAndNull   heap blocks
//   zmStrDup / zmStrAssign                            heap copies of texts
//   zmStringArray, zmStringArrayAppend / Free         arrays of heap texts
//   zmCheckHeapAndAbort                               the optional heap check
// Every block handed out here is freed with zmFreeMemory (or free()).
#pragma once

#include <cstddef>

struct zmDebugRec;

// Size of the callers' error-text buffers: every function that takes an
// error buffer writes at most this many bytes into it, terminator included.
constexpr size_t ZM_ERR_LEN = 256;

// A heap array of heap texts ending with a NULL entry.
using zmStringArray = char **;

// NULL for size 0 or an exhausted heap.
void *zmAllocateMemory(size_t size);
// Frees a non-NULL block; 1.
int zmFreeMemory(void *block);
template <class T> void zmFreeAndNull(T **block)
{
    zmFreeMemory(const_cast<void *>(static_cast<const void *>(*block)));
    *block = nullptr;
}

// Heap copy of a text; NULL for NULL or an exhausted heap.
char *zmStrDup(const char *text);
// Frees *field and stores a heap copy of text (NULL stays NULL); the new value.
char *zmStrAssign(char **field, const char *text);

void zmStringArrayFree(zmStringArray array);
// Grows *array by one heap copy of text and a new NULL end; 0 for a NULL
// text or an exhausted heap (the array is then unchanged).
int zmStringArrayAppend(zmStringArray *array, const char *text);
// Number of entries before the NULL end (0 for NULL).
int zmStringArrayCount(const zmStringArray array);

// The memory-check switch: on at start, off when the agent body starts, then
// set from the configuration.
void zmMemCheckSet(int on);
int zmMemCheckGet();

// Runs the heap check when the switch is on and logs the result (to
// agent.dbg unless zmHeapCheckSetLog says otherwise); a corrupt heap ends the
// process at once. 0 while the switch is off, else 1.
int zmCheckHeapAndAbort(const char *location);
// The log of the heap check's lines: the updaters keep them in heap.dbg;
// NULL writes none.
void zmHeapCheckSetLog(zmDebugRec **log);

// Results of the heap's own consistency check.
enum zmHeapStatus {
    ZM_HEAP_OK,
    ZM_HEAP_BADBEGIN,
    ZM_HEAP_BADNODE,
    ZM_HEAP_BADPTR,
    ZM_HEAP_EMPTY,
    ZM_HEAP_OTHER
};
// For tests: replaces the heap check (nullptr restores it) and the abort.
void zmHeapCheckSetHook(zmHeapStatus (*check)(), void (*abortFn)());
