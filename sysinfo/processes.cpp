#include "sysinfo/processes.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "sysinfo/collectlog.h"
#include "zm/platform/clock.h"

zmProcessRec *zmProcessRecAllocate()
{
    auto *rec = static_cast<zmProcessRec *>(zmAllocateMemory(sizeof(zmProcessRec)));
    if (rec)
        rec->active = 1;
    return rec;
}

void zmProcessRecFree(zmProcessRec **rec)
{
    if (!rec || !*rec)
        return;
    zmFreeMemory((*rec)->lowerName);
    zmFreeMemory((*rec)->name);
    zmFreeMemory((*rec)->aliasKey);
    zmFreeMemory((*rec)->owner);
    zmFreeAndNull(rec);
}

namespace
{
zmProcessRec *recOf(const zmListNode *n)
{
    return static_cast<zmProcessRec *>(n->data);
}
} // namespace

zmProcessRec *zmProcessFindByPid(zmProcessList *list, uint32_t pid)
{
    for (zmListNode *n = list->list.head; n; n = n->next)
        if (recOf(n)->pid == pid)
            return recOf(n);
    return nullptr;
}

zmProcessRec *zmProcessFindReuse(zmProcessList *list)
{
    for (zmListNode *n = list->list.head; n; n = n->next)
        if (recOf(n)->reusable)
            return recOf(n);
    return nullptr;
}

bool zmProcessHasKey(const zmProcessRec *rec, const std::string &key)
{
    return (rec->lowerName && key == rec->lowerName) || (rec->aliasKey && key == rec->aliasKey);
}

int zmProcessInList(zmProcessList *list, const char *lowerName)
{
    if (!list || !lowerName)
        return 0;
    const std::string key = lowerName;
    for (zmListNode *n = list->list.head; n; n = n->next) {
        const zmProcessRec *r = recOf(n);
        if (r->active && zmProcessHasKey(r, key))
            return 1;
    }
    return 0;
}

zmProcessList *zmProcessListInit(zmProcessList *list)
{
    std::memset(list, 0, sizeof *list);
    zmListInit(&list->list);
    return list;
}

void zmProcessListReset(zmProcessList *list)
{
    for (zmListNode *n = list->list.head; n; n = n->next)
        recOf(n)->active = 0;
    for (int i = 0; i < ZM_TOP_N; i++)
        list->topCpu[i] = list->topMem[i] = list->topIo[i] = list->topHandles[i] = list->topThreads[i] =
            nullptr;
}

int zmProcessListRefresh(zmProcessList *list)
{
    zmProcessListReset(list);
    int rc = zmProcessTableRead(list);
    for (zmListNode *n = list->list.head; n; n = n->next)
        if (!recOf(n)->active)
            recOf(n)->reusable = 1;
    return rc;
}

namespace
{
// Places rec at the first slot that is empty or holds a strictly smaller
// value, so that equal values keep the earlier record ahead.
template <class Value>
void topPlace(zmProcessRec **table, zmProcessRec *rec, Value (*value)(const zmProcessRec *))
{
    Value v = value(rec);
    for (int i = 0; i < ZM_TOP_N; i++) {
        if (table[i] && !(value(table[i]) < v))
            continue;
        for (int j = ZM_TOP_N - 1; j > i; j--)
            table[j] = table[j - 1];
        table[i] = rec;
        return;
    }
}

double cpuOf(const zmProcessRec *r)
{
    return r->cpu;
}
int32_t memOf(const zmProcessRec *r)
{
    return r->memory;
}
int32_t handlesOf(const zmProcessRec *r)
{
    return r->handles;
}
int32_t threadsOf(const zmProcessRec *r)
{
    return r->threads;
}
uint64_t ioOf(const zmProcessRec *r)
{
    return r->io;
}

// Counts over places 0..n-1: a place's count changes, the sum below a place
// is read and the place of a running sum is found, each in O(log n).
class PlaceCounts
{
public:
    explicit PlaceCounts(size_t n) : tree_(n + 1, 0) {}
    void add(size_t place, int by)
    {
        for (size_t i = place + 1; i < tree_.size(); i += i & (~i + 1))
            tree_[i] += by;
    }
    // The sum of the places below `place`.
    int below(size_t place) const
    {
        int sum = 0;
        for (size_t i = place; i > 0; i -= i & (~i + 1))
            sum += tree_[i];
        return sum;
    }
    // The place where the counts of 1 reach rank + 1 (each count 0 or 1).
    size_t placeOfRank(int rank) const
    {
        size_t at = 0, step = 1;
        while (step * 2 < tree_.size())
            step *= 2;
        for (; step > 0; step /= 2)
            if (at + step < tree_.size() && tree_[at + step] <= rank) {
                at += step;
                rank -= tree_[at];
            }
        return at;
    }

private:
    std::vector<int> tree_;
};

// The records of one value (their list places, ascending) in the order the
// reports show them: each joins the back of a queue, and while some wait,
// every record of a higher value met in the list sends the first of the
// queue to its back. The queue is kept as a ring read from a fixed first
// record: a join goes in just ahead of the front, and the front moves on by
// the number of higher records before the next join.
std::vector<size_t> tiesShown(const std::vector<size_t> &places, const PlaceCounts &higher, size_t end)
{
    const size_t k = places.size();
    std::vector<size_t> ringAt(k); // each record's place in the ring when it joined
    size_t front = 0;
    for (size_t j = 0; j < k; j++) {
        ringAt[j] = front == 0 ? j : front++;
        size_t next = j + 1 < k ? places[j + 1] : end;
        size_t passed = static_cast<size_t>(higher.below(next) - higher.below(places[j] + 1));
        front = (front + passed) % (j + 1);
    }
    // Later joins push earlier ones on, so the ring is laid out from the last join back.
    PlaceCounts free(k);
    for (size_t i = 0; i < k; i++)
        free.add(i, 1);
    std::vector<size_t> ring(k);
    for (size_t j = k; j-- > 0;) {
        size_t at = free.placeOfRank(static_cast<int>(ringAt[j]));
        ring[at] = places[j];
        free.add(at, -1);
    }
    std::vector<size_t> shown(k);
    for (size_t i = 0; i < k; i++)
        shown[i] = ring[(front + i) % k];
    return shown;
}

// Highest first, equal values as tiesShown orders them, in O(n log n).
template <class Value> int sortBy(zmProcessList *list, Value (*value)(const zmProcessRec *))
{
    std::vector<zmListNode *> nodes;
    for (zmListNode *n = list->list.head; n; n = n->next)
        nodes.push_back(n);
    const size_t n = nodes.size();
    std::vector<void *> data(n);
    std::vector<Value> values(n);
    std::vector<size_t> byValue(n);
    for (size_t i = 0; i < n; i++) {
        data[i] = nodes[i]->data;
        values[i] = value(recOf(nodes[i]));
        byValue[i] = i;
    }
    std::stable_sort(byValue.begin(), byValue.end(),
                     [&](size_t a, size_t b) { return values[b] < values[a]; });
    PlaceCounts higher(n);
    size_t out = 0;
    for (size_t first = 0; first < n;) {
        size_t last = first;
        while (last < n && !(values[byValue[last]] < values[byValue[first]]))
            last++;
        std::vector<size_t> places(byValue.begin() + first, byValue.begin() + last);
        for (size_t place : tiesShown(places, higher, n))
            nodes[out++]->data = data[place];
        for (size_t place : places)
            higher.add(place, 1);
        first = last;
    }
    return 1;
}
} // namespace

void zmProcessTopInsert(zmProcessList *list, zmProcessRec *rec)
{
    if (!rec || !rec->active)
        return;
    topPlace(list->topCpu, rec, cpuOf);
    topPlace(list->topMem, rec, memOf);
    topPlace(list->topHandles, rec, handlesOf);
    topPlace(list->topThreads, rec, threadsOf);
    topPlace(list->topIo, rec, ioOf);
}

void zmProcessListTotals(zmProcessList *list)
{
    unsigned long handles = 0, threads = 0;
    long count = 0;
    for (zmListNode *n = list->list.head; n; n = n->next) {
        const zmProcessRec *r = recOf(n);
        if (!r->active)
            continue;
        threads += static_cast<unsigned long>(r->threads);
        handles += static_cast<unsigned long>(r->handles);
        count++;
    }
    list->count = count;
    list->totalHandles = handles;
    list->totalThreads = threads ? threads : static_cast<unsigned long>(count);
}

void zmProcessCpuNormalize(zmProcessList *list, double sum, double systemCpu)
{
    if (sum <= 0)
        return;
    for (zmListNode *n = list->list.head; n; n = n->next) {
        zmProcessRec *r = recOf(n);
        if (r->active && r->cpu > 0)
            r->cpu = systemCpu / sum * r->cpu;
    }
}

void zmProcessListFree(zmProcessList *list)
{
    while (list->list.head) {
        zmProcessRec *r = recOf(list->list.head);
        zmProcessRecFree(&r);
        zmListRemove(&list->list, list->list.head);
    }
    zmProcessListInit(list);
}

int zmProcessSortByCpu(zmProcessList *list)
{
    return sortBy(list, cpuOf);
}
int zmProcessSortByMem(zmProcessList *list)
{
    return sortBy(list, memOf);
}
int zmProcessSortByIo(zmProcessList *list)
{
    return sortBy(list, ioOf);
}
int zmProcessSortByHandles(zmProcessList *list)
{
    return sortBy(list, handlesOf);
}
int zmProcessSortByThreads(zmProcessList *list)
{
    return sortBy(list, threadsOf);
}

// --- the diagnostic ---------------------------------------------------------------

namespace
{
std::string entryHead(const zmProcessRec *r)
{
    char head[64];
    std::snprintf(head, sizeof head, "%c[%ld-", '?', static_cast<long>(r->pid));
    return std::string(head) + (r->owner ? r->owner : "") + "] " + (r->name ? r->name : "") + "\n";
}

std::string valueLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string valueLine(const char *format, ...)
{
    char buf[64];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// One section: its heading, one entry per filled slot (an empty slot of a
// short list prints nothing), then an empty line.
void diagSection(std::string *out, const char *heading, zmProcessRec *const *table,
                 const std::function<std::string(const zmProcessRec *)> &value)
{
    *out += heading;
    for (int i = 0; i < ZM_TOP_N; i++)
        if (table[i])
            *out += entryHead(table[i]) + value(table[i]);
    *out += "\n";
}
} // namespace

char *zmProcessDiagPkt(zmProcessList *list, char *err)
{
    if (!list || !list->list.head) {
        zmErrSet(err, "Process list is empty.\n");
        zmDebugLog(zmCollectLog(), "zmProcessDiagPkt(): Process list is empty.");
        return nullptr;
    }
    zmCheckHeapAndAbort("Diag Build Start");
    zmCheckHeapAndAbort("Diag Build 1");
    std::string text;
    zmCheckHeapAndAbort("Diag Build 2");
    diagSection(&text, "P\nCPU\n", list->topCpu,
                [](const zmProcessRec *r) { return valueLine("%.6f\n", r->cpu); });
    zmCheckHeapAndAbort("Diag Build 3");
    diagSection(&text, "P\nMEM\n", list->topMem,
                [](const zmProcessRec *r) { return valueLine("%d\n", r->memory); });
    zmCheckHeapAndAbort("Diag Build 4");
    diagSection(&text, "P\nHANDLES\n", list->topHandles,
                [](const zmProcessRec *r) { return valueLine("%ld\n", static_cast<long>(r->handles)); });
    zmCheckHeapAndAbort("Diag Build 5");
    diagSection(&text, "P\nTHREADS\n", list->topThreads,
                [](const zmProcessRec *r) { return valueLine("%ld\n", static_cast<long>(r->threads)); });
    zmCheckHeapAndAbort("Diag Build 6");
    diagSection(&text, "P\nIO\n", list->topIo,
                [](const zmProcessRec *r) { return valueLine("%" PRIu64 "\n", r->io); });
    zmCheckHeapAndAbort("Diag Build End");
    char *out = zmStrDup(text.c_str());
    if (!out) {
        zmErrSet(err, "Failed to allocate space for buffer.\n");
        zmDebugLog(zmCollectLog(), "zmProcessDiagPkt() failed to Allocate space for it's buffer.\n");
    }
    return out;
}

// --- the console report -----------------------------------------------------------

namespace
{
void reportTop(const char *outFile, zmProcessList *list, const char *title, int (*sort)(zmProcessList *),
               const std::function<std::string(const char *num, const zmProcessRec *)> &line)
{
    zmConsoleOut(title, outFile);
    sort(list);
    int shown = 0;
    for (zmListNode *n = list->list.head; n && shown < 10; n = n->next) {
        if (!recOf(n)->active)
            continue;
        char num[16];
        std::snprintf(num, sizeof num, "[%d]", ++shown);
        zmConsoleOut(line(num, recOf(n)).c_str(), outFile);
    }
    zmConsoleOut("\n\n", outFile);
}

const char *nameOf(const zmProcessRec *r)
{
    return r->name ? r->name : "";
}
} // namespace

void zmProcessReport(const char *outFile, long *count, double *systemCpu, unsigned long *totalHandles,
                     unsigned long *totalThreads)
{
    zmProcessList list;
    zmProcessListInit(&list);
    list.count = *count;
    list.systemCpu = *systemCpu;
    list.totalHandles = *totalHandles;
    list.totalThreads = *totalThreads;
    // Two reads 5 s apart, so that CPU and I/O are measured.
    for (int round = 0; round < 2; round++) {
        if (round)
            zmPlatSleep(5000);
        zmProcessListRefresh(&list);
    }
    zmProcessListTotals(&list);
    char line[512];
    zmConsoleOut("PROCESS FULL LIST:\n", outFile);
    std::snprintf(line, sizeof line, "%6s %-15s %13s %8s %9s %9s %9s\n", "   ", "Name", "CPU", "Memory",
                  "I/O", "Handles", "Threads");
    zmConsoleOut(line, outFile);
    int number = 0;
    for (zmListNode *n = list.list.head; n; n = n->next) {
        const zmProcessRec *r = recOf(n);
        if (!r->active)
            continue;
        char num[16];
        std::snprintf(num, sizeof num, "[%d]", ++number);
        std::snprintf(line, sizeof line, "%6s %-15s %13.6f %8d %9" PRIu64 " %9lu %9lu\n", num, nameOf(r),
                      r->cpu, r->memory, r->io, static_cast<unsigned long>(r->handles),
                      static_cast<unsigned long>(r->threads));
        zmConsoleOut(line, outFile);
    }
    zmConsoleOut("\n\n", outFile);
    auto fmt = [](const char *format, const char *num, const zmProcessRec *r, auto value) {
        char buf[512];
        std::snprintf(buf, sizeof buf, format, num, nameOf(r), value);
        return std::string(buf);
    };
    reportTop(
        outFile, &list, "TOP 10 PROCESSES BY CPU:\n", zmProcessSortByCpu,
        [&](const char *num, const zmProcessRec *r) { return fmt("%6s %-15s %8.6f\n", num, r, r->cpu); });
    reportTop(
        outFile, &list, "TOP 10 PROCESSES BY MEMORY (KB):\n", zmProcessSortByMem,
        [&](const char *num, const zmProcessRec *r) { return fmt("%6s %-15s %8d\n", num, r, r->memory); });
    reportTop(outFile, &list, "TOP 10 PROCESSES BY IO (bytes):\n", zmProcessSortByIo,
              [&](const char *num, const zmProcessRec *r) {
                  return fmt("%6s %-15s %9" PRIu64 "\n", num, r, r->io);
              });
    reportTop(outFile, &list, "TOP 10 PROCESSES BY HANDLES:\n", zmProcessSortByHandles,
              [&](const char *num, const zmProcessRec *r) {
                  return fmt("%6s %-15s %8ld\n", num, r, static_cast<long>(r->handles));
              });
    reportTop(outFile, &list, "TOP 10 PROCESSES BY THREADS:\n", zmProcessSortByThreads,
              [&](const char *num, const zmProcessRec *r) {
                  return fmt("%6s %-15s %8ld\n", num, r, static_cast<long>(r->threads));
              });
    *count = list.count;
    *systemCpu = list.systemCpu;
    *totalHandles = list.totalHandles;
    *totalThreads = list.totalThreads;
    zmProcessListFree(&list);
}
