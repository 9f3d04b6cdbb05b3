#include "agent/collect/collectcfg_entries.h"

#include <cstring>
#include <new>
#include <unordered_map>

#include "common/log.h"
#include "common/memory.h"

namespace
{

bool same(const char *a, const char *b)
{
    return a && b && strcmp(a, b) == 0;
}

template <class Rec, class Pred> Rec *findIn(zmList *list, Pred pred)
{
    for (zmListNode *n = list ? list->head : nullptr; n; n = n->next)
        if (Rec *rec = static_cast<Rec *>(n->data); rec && pred(rec))
            return rec;
    return nullptr;
}

} // namespace

struct zmEventLogGroupIndex {
    std::unordered_map<std::string, zmEventLogRec *> byKey;
};

zmServiceRec *zmServiceRecAllocate()
{
    zmServiceRec *rec = static_cast<zmServiceRec *>(zmAllocateMemory(sizeof(zmServiceRec)));
    if (!rec)
        return nullptr;
    rec->state = rec->prevState = rec->startType = -1;
    return rec;
}

void zmServiceRecFree(zmServiceRec **rec)
{
    if (!rec || !*rec)
        return;
    for (char *text :
         {(*rec)->serviceName, (*rec)->displayName, (*rec)->lowerDisplayName, (*rec)->lowerServiceName})
        zmFreeMemory(text);
    zmFreeAndNull(rec);
}

zmPortRec *zmPortRecAllocate()
{
    zmPortRec *rec = static_cast<zmPortRec *>(zmAllocateMemory(sizeof(zmPortRec)));
    if (!rec)
        return nullptr;
    rec->port = -1;
    rec->alarmWhenDown = 1;
    return rec;
}

zmEventLogRec *zmEventLogRecAllocate()
{
    zmEventLogRec *rec = static_cast<zmEventLogRec *>(zmAllocateMemory(sizeof(zmEventLogRec)));
    if (!rec) {
        zmDebugLogText(&zmDbgCollection, "zmEventLogRecAllocate(): zmAllocateMemory() failed.\n");
        return nullptr;
    }
    rec->enabled = 1;
    return rec;
}

void zmEventLogRecFree(zmEventLogRec **rec)
{
    if (!rec || !*rec)
        return;
    for (char *text : {(*rec)->source, (*rec)->alarmMessage, (*rec)->trendMessage})
        zmFreeMemory(text);
    zmFreeAndNull(rec);
}

zmEventLogStructRec *zmEventLogStructRecAllocate()
{
    zmEventLogStructRec *rec =
        static_cast<zmEventLogStructRec *>(zmAllocateMemory(sizeof(zmEventLogStructRec)));
    if (!rec) {
        zmDebugLogText(&zmDbgCollection, "zmEventLogStructRecAllocate(): zmAllocateMemory() failed.\n");
        return nullptr;
    }
    rec->statePending = 1;
    rec->watched = 1;
    return rec;
}

void zmEventLogStructRecFree(zmEventLogStructRec **rec)
{
    if (!rec || !*rec)
        return;
    while (zmListNode *n = (*rec)->groups.head) {
        zmEventLogRec *group = static_cast<zmEventLogRec *>(n->data);
        zmListRemove(&(*rec)->groups, n);
        if (group != (*rec)->lastSeen)
            zmEventLogRecFree(&group);
    }
    zmEventLogRecFree(&(*rec)->lastSeen);
    delete (*rec)->groupIndex;
    zmFreeMemory((*rec)->name);
    zmFreeAndNull(rec);
}

zmEventLogStructRec *zmEventLogStructFind(zmList *list, const char *name)
{
    return findIn<zmEventLogStructRec>(list, [&](zmEventLogStructRec *r) { return same(r->name, name); });
}

std::string zmEventLogKey(const char *source, uint32_t type, uint32_t eventId)
{
    // The source ends at its NUL, so it cannot run into the numbers.
    return std::string(source ? source : "") + '\0' + std::to_string(type) + "," + std::to_string(eventId);
}

zmEventLogRec *zmEventLogGroupFind(zmEventLogStructRec *log, const char *source, uint32_t type,
                                   uint32_t eventId)
{
    if (!log->groupIndex)
        return nullptr;
    auto it = log->groupIndex->byKey.find(zmEventLogKey(source, type, eventId));
    return it == log->groupIndex->byKey.end() ? nullptr : it->second;
}

int zmEventLogGroupAdd(zmEventLogStructRec *log, zmEventLogRec *group)
{
    if (!log->groupIndex && !(log->groupIndex = new (std::nothrow) zmEventLogGroupIndex))
        return 0;
    if (!zmListAppend(&log->groups, group))
        return 0;
    // The first group of a key stays the one found, as in a walk of the list.
    log->groupIndex->byKey.emplace(zmEventLogKey(group->source, group->type, group->eventId), group);
    return 1;
}
