// The process-table reader: one snapshot of the system's processes merged
// into a process list, with the CPU and I/O rates since the last snapshot.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "sysinfo/collectlog.h"
#include "sysinfo/processes.h"
#include "zm/platform/clock.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winname.h"

int64_t zmElapsedMs(int64_t fromMs, int64_t toMs)
{
    return toMs > fromMs ? toMs - fromMs : 0;
}

int64_t zmFileTimeDiffMs(uint64_t from, uint64_t to)
{
    return to > from ? static_cast<int64_t>((to - from) / 10000) : 0;
}

void zmProcessOwner(uint32_t pid, std::string *owner)
{
    if (!zmPlatProcOwner(pid, owner))
        *owner = "NT AUTHORITY\\SYSTEM";
}

void zmProcessSetTimes(zmProcessList *list, int64_t snapMs)
{
    for (zmListNode *n = list->list.head; n; n = n->next)
        static_cast<zmProcessRec *>(n->data)->prevSnapMs = snapMs;
}

namespace
{
// A counter that went back (a different process behind the id) adds nothing.
uint64_t delta(uint64_t before, uint64_t after)
{
    return after > before ? after - before : 0;
}

// The start link's key of an entry; "" when it has none.
std::string aliasKeyOf(const ZmProcInfo &e)
{
    return e.alias.empty() ? std::string() : zmWinNameKey(e.alias);
}

// Whether the record's texts are still those of the entry: a process that
// runs exec keeps its id and start but runs another program.
bool sameTexts(const zmProcessRec *rec, const char *name, const ZmProcInfo &e)
{
    if (!rec->name || std::strcmp(rec->name, name) != 0)
        return false;
    if (e.alias.empty() || !rec->aliasKey)
        return e.alias.empty() && !rec->aliasKey;
    return aliasKeyOf(e) == rec->aliasKey;
}

// The record's name, keys and owner taken for the entry; 0 (the record as it
// was) when memory is short.
int setTexts(zmProcessRec *rec, const char *name, const ZmProcInfo &e)
{
    std::string owner;
    zmProcessOwner(e.pid, &owner);
    // The key every name compared with this one is mapped to as well.
    char *lower = zmStrDup(zmWinNameKey(name).c_str());
    char *copy = zmStrDup(name);
    char *own = zmStrDup(owner.c_str());
    std::string aliasKey = aliasKeyOf(e);
    char *alias = aliasKey.empty() ? nullptr : zmStrDup(aliasKey.c_str());
    if (!lower || !copy || !own || (!aliasKey.empty() && !alias)) {
        zmFreeMemory(lower);
        zmFreeMemory(copy);
        zmFreeMemory(own);
        zmFreeMemory(alias);
        return 0;
    }
    zmFreeMemory(rec->lowerName);
    zmFreeMemory(rec->name);
    zmFreeMemory(rec->aliasKey);
    zmFreeMemory(rec->owner);
    rec->lowerName = lower;
    rec->name = copy;
    rec->aliasKey = alias;
    rec->owner = own;
    return 1;
}

// Starts a record over for the process of this entry.
int refill(zmProcessRec *rec, const char *name, const ZmProcInfo &e, int64_t snapMs)
{
    if (!setTexts(rec, name, e))
        return 0;
    rec->pid = e.pid;
    rec->startTicks = e.startTicks;
    rec->prevKernelTime = e.kernelTime;
    rec->prevUserTime = e.userTime;
    rec->prevSnapMs = snapMs;
    rec->prevRead = e.readBytes;
    rec->prevWrite = e.writeBytes;
    rec->prevOther = e.otherBytes;
    rec->cpu = 0.0;
    rec->memory = 0;
    rec->io = 0;
    rec->handles = 0;
    rec->threads = 0;
    rec->active = 1;
    rec->measured = 0;
    rec->reusable = 0;
    return 1;
}

// The records of the list by id, and the places of those a new process may
// take over, kept in step with the merge: each look-up of a snapshot takes a
// step, also for an id the list has not seen yet.
class RecordIndex
{
public:
    explicit RecordIndex(zmProcessList *list)
    {
        for (zmListNode *n = list->list.head; n; n = n->next) {
            auto *rec = static_cast<zmProcessRec *>(n->data);
            note(rec, rec->pid);
        }
    }
    zmProcessRec *byPid(uint32_t pid) const
    {
        auto it = byPid_.find(pid);
        return it == byPid_.end() ? nullptr : records_[it->second];
    }
    // The first reusable record in list order (zmProcessFindReuse's).
    zmProcessRec *firstReusable() const { return reusable_.empty() ? nullptr : records_[*reusable_.begin()]; }
    // After the merge appended rec, gave it another id or changed whether it
    // is reusable. No two records have one id: a record takes an id only
    // when none has it.
    void note(zmProcessRec *rec, uint32_t formerPid)
    {
        auto [it, added] = placeOf_.try_emplace(rec, records_.size());
        if (added)
            records_.push_back(rec);
        size_t place = it->second;
        if (auto old = byPid_.find(formerPid);
            formerPid != rec->pid && old != byPid_.end() && old->second == place)
            byPid_.erase(old);
        byPid_[rec->pid] = place;
        if (rec->reusable)
            reusable_.insert(place);
        else
            reusable_.erase(place);
    }

private:
    std::vector<zmProcessRec *> records_; // in list order
    std::unordered_map<const zmProcessRec *, size_t> placeOf_;
    std::unordered_map<uint32_t, size_t> byPid_;
    std::set<size_t> reusable_;
};

// The record of the entry's id (rec, NULL when none has it) brought up to
// the entry; the index follows every record it changes.
void update(zmProcessList *list, zmProcessRec *rec, RecordIndex &index, const char *name, const ZmProcInfo &e,
            int64_t snapMs, uint32_t processors, int *restart)
{
    // An id taken over by another process since the last snapshot is a new
    // process, as a record marked reusable is: its old counters mean nothing.
    if (!rec || rec->reusable || rec->startTicks != e.startTicks) {
        bool fresh = false;
        if (!rec) {
            rec = index.firstReusable();
            if (!rec) {
                rec = zmProcessRecAllocate();
                fresh = true;
            }
        }
        if (!rec)
            return;
        const uint32_t formerPid = rec->pid;
        if (!refill(rec, name, e, snapMs)) {
            if (fresh) {
                zmProcessRecFree(&rec);
                return;
            }
            rec->reusable = 1, rec->active = 0;
        } else if (fresh && !zmListAppend(&list->list, rec)) {
            zmProcessRecFree(&rec);
            return;
        }
        index.note(rec, formerPid);
        return;
    }
    int64_t elapsed = zmElapsedMs(rec->prevSnapMs, snapMs);
    if (elapsed < 1) {
        rec->active = 0;
        rec->measured = 0;
        rec->reusable = 1;
        index.note(rec, rec->pid);
        *restart = 1;
        return;
    }
    double userMs = static_cast<double>(zmFileTimeDiffMs(rec->prevUserTime, e.userTime));
    double kernelMs = static_cast<double>(zmFileTimeDiffMs(rec->prevKernelTime, e.kernelTime));
    // A share of the whole machine: of the time of all its processors, as
    // the machine's own CPU counts it.
    double cpu =
        (kernelMs + userMs) / (static_cast<double>(elapsed) * std::max<uint32_t>(processors, 1)) * 100.0;
    rec->cpu = std::isnan(cpu) ? 0.0 : std::clamp(cpu, 0.0, 100.0);
    rec->memory = static_cast<int32_t>(std::min<uint64_t>(e.workingSet >> 10, INT32_MAX));
    int64_t seconds = elapsed / 1000;
    uint64_t bytes = delta(rec->prevRead, e.readBytes) + delta(rec->prevWrite, e.writeBytes) +
                     delta(rec->prevOther, e.otherBytes);
    rec->io = seconds > 0 ? bytes / static_cast<uint64_t>(seconds) : 0;
    rec->prevRead = e.readBytes;
    rec->prevWrite = e.writeBytes;
    rec->prevOther = e.otherBytes;
    rec->prevKernelTime = e.kernelTime;
    rec->prevUserTime = e.userTime;
    rec->prevSnapMs = snapMs;
    rec->handles = static_cast<int32_t>(e.handles);
    rec->threads = static_cast<int32_t>(e.threads);
    rec->active = 1;
    rec->measured = 1;
    rec->reusable = 0;
    // After an exec the process is named by what it runs now (texts kept
    // when memory is short, to be taken at the next snapshot).
    if (!sameTexts(rec, name, e))
        setTexts(rec, name, e);
}

} // namespace

void zmProcessUpdate(zmProcessList *list, const char *name, const ZmProcInfo &e, int64_t snapMs,
                     uint32_t processors, int *restart)
{
    RecordIndex index(list);
    update(list, index.byPid(e.pid), index, name, e, snapMs, processors, restart);
}

int zmProcessTableRead(zmProcessList *list)
{
    for (;;) {
        int64_t snapMs = zmPlatMonoMs();
        std::vector<ZmProcInfo> table;
        std::string err;
        if (!zmPlatProcSnapshot(&table, &err, zmPlatProcRoot(), nullptr, ZmProcDetail::Usage)) {
            zmDebugLog(zmCollectLog(), "zmProcessTableRead(): %s\n", err.c_str());
            return 0;
        }
        int restart = 0;
        const uint32_t processors = zmPlatProcessorCount(zmPlatProcRoot());
        // Nodes stay where they are while the list is merged: new records are appended.
        RecordIndex index(list);
        for (const ZmProcInfo &e : table) {
            // An ended process not yet reaped runs no more: its record goes
            // inactive, as for one that has left the table.
            if (e.pid == 0 || e.name.empty() || !e.running)
                continue;
            // Cut to 255 bytes where longer, after the last whole character
            // that fits (the mended name may be longer than the file's);
            // other names are passed without a copy.
            std::string cut = e.name.size() > 255 ? e.name.substr(0, zmUtf8Fit(e.name, 255)) : std::string();
            update(list, index.byPid(e.pid), index, cut.empty() ? e.name.c_str() : cut.c_str(), e, snapMs,
                   processors, &restart);
            if (restart)
                break;
        }
        if (!restart)
            return 1;
        zmProcessSetTimes(list, snapMs);
        zmPlatSleep(3000);
    }
}

long zmProcessMemoryKb(const char *name)
{
    std::vector<ZmProcInfo> table;
    if (!name || !zmPlatProcSnapshot(&table))
        return 0;
    for (const ZmProcInfo &e : table)
        if (e.pid != 0 && !e.name.empty() && e.running && zmPlatProcNamed(e, name))
            return static_cast<long>(e.workingSet >> 10);
    return 0;
}
