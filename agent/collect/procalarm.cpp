// The process-down monitor: the watched processes of the collect section and
// their alarm state.
#include <cstring>

#include "agent/collect/packets.h"
#include "agent/core/comrec.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/strings.h"
#include "sysinfo/processes.h"

namespace
{
zmMutex g_processesMutex;
int g_alarming = 0;
int g_switchBefore = 1;

zmProcessAlarmRec *watchedOf(const zmListNode *n)
{
    return static_cast<zmProcessAlarmRec *>(n->data);
}

void closeAlarm(zmProcessAlarmRec *r)
{
    if (r->alarmActive) {
        r->alarmActive = 0;
        r->cleared = 1;
    }
}
} // namespace

void zmProcessesInit()
{
    zmMutexInit(&g_processesMutex, "processes");
}

zmProcessAlarmRec *zmProcessAlarmRecAllocate()
{
    auto *rec = static_cast<zmProcessAlarmRec *>(zmAllocateMemory(sizeof(zmProcessAlarmRec)));
    if (!rec)
        zmDebugLog(&zmDbgAgent, "zmProcessAlarmRecAllocate(): zmAllocateMemory() failed. Unable to allocate "
                                "memory to create a ProcessAlarm record.");
    return rec;
}

zmProcessAlarmRec *zmProcessAlarmFind(zmList *watched, const char *name)
{
    if (!watched || !name)
        return nullptr;
    for (zmListNode *n = watched->head; n; n = n->next) {
        auto *r = static_cast<zmProcessAlarmRec *>(n->data);
        if (r->name && std::strcmp(r->name, name) == 0)
            return r;
    }
    return nullptr;
}

int zmProcessesAlarming()
{
    zmMutexLock(&g_processesMutex, "zmProcessesAlarming");
    int on = g_alarming;
    zmMutexUnlock(&g_processesMutex, "zmProcessesAlarming");
    return on;
}

char *zmProcesssCheck(zmProcessList *list, zmList *watched, int processSwitch, const char *time1,
                      const char *time2, const char *alarmId)
{
    if (!watched || !watched->head)
        return nullptr;
    zmMutexLock(&g_processesMutex, "zmProcessCheckRunning");
    g_alarming = 0;
    for (zmListNode *n = watched->head; n; n = n->next)
        watchedOf(n)->raised = watchedOf(n)->cleared = 0;
    if (processSwitch) {
        for (zmListNode *n = watched->head; n; n = n->next) {
            zmProcessAlarmRec *r = watchedOf(n);
            bool missing = r->watched && !zmProcessInList(list, r->lowerName) &&
                           !zmExcludeListMatch('p', r->name, nullptr, nullptr, nullptr, nullptr);
            if (!missing) {
                closeAlarm(r);
                continue;
            }
            g_alarming = 1;
            if (!r->alarmActive)
                r->alarmActive = r->raised = 1;
        }
    } else if (g_switchBefore) {
        for (zmListNode *n = watched->head; n; n = n->next)
            closeAlarm(watchedOf(n));
    }
    std::string lines;
    for (zmListNode *n = watched->head; n; n = n->next) {
        zmProcessAlarmRec *r = watchedOf(n);
        if (!r->raised)
            continue;
        lines += std::string("p\n") + (r->name ? r->name : "") + "\n\n";
        zmStrCopyN(r->alarmId, alarmId ? alarmId : "", sizeof r->alarmId);
    }
    char *result = nullptr;
    if (!lines.empty() && !(result = zmStrDup(lines.c_str()))) {
        zmDebugLog(&zmDbgCollection, "zmProcesssCheck(): Failed to allocate space for it's alarm buffer.\n");
        g_switchBefore = processSwitch;
        zmMutexUnlock(&g_processesMutex, "zmProcessCheckRunning");
        return nullptr;
    }
    for (zmListNode *n = watched->head; n; n = n->next) {
        zmProcessAlarmRec *r = watchedOf(n);
        if (!r->cleared)
            continue;
        std::string text = g_zmAgent.clientId + "\n" + g_zmAgent.varId + "\n" + r->alarmId + "\n" +
                           (time1 ? time1 : "") + "\n" + (time2 ? time2 : "") + "\np\n" +
                           (r->name ? r->name : "") + "\n\n";
        zmLogStatusDp(text.c_str());
    }
    g_switchBefore = processSwitch;
    zmMutexUnlock(&g_processesMutex, "zmProcessCheckRunning");
    return result;
}
