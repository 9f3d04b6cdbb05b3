#include "agent/collect/packets.h"

#include <cstdio>
#include <cstring>

#include "agent/collect/agentping.h"
#include "agent/collect/alarm.h"
#include "agent/core/comrec.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "sysinfo/processes.h"
#include "zm/platform/clock.h"

namespace
{

// A heap copy for the callers that free with zmFreeMemory; NULL and the
// message into alarm.dbg when memory ran out.
char *heapText(const std::string &text, const char *failure)
{
    char *out = static_cast<char *>(zmAllocateMemory(text.size() + 1));
    if (!out) {
        zmDebugLogText(&zmDbgAlarm, failure);
        return nullptr;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

std::string fmt2(const char *format, double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

int queueStatus(const std::string &text, time_t idTime)
{
    char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
    zmTimeText(idTime, stamp);
    zmLogIdStatus(idTime, stamp, id);
    return zmLogDp(id, zmPlatNow(), 'S', static_cast<int>(text.size()), text.c_str());
}

} // namespace

std::string zmPacketHead()
{
    const std::string &id = g_zmAgent.clientId.empty() ? g_zmComRec.clientId : g_zmAgent.clientId;
    return id + "\n" + g_zmAgent.varId + "\n";
}

std::string zmPacketHead(const char *id, const char *t1, const char *t2)
{
    return zmPacketHead() + (id ? id : "") + "\n" + (t1 ? t1 : "") + "\n" + (t2 ? t2 : "") + "\n";
}

char *zmTimeText(time_t t, char *out)
{
    tm when{};
    if (!localtime_r(&t, &when) || strftime(out, ZM_DP_ID_LEN, "%Y%m%d%H%M%S", &when) == 0)
        out[0] = '\0';
    return out;
}

std::string zmAlarmItemLine(const char *name, const char *instance, int instanceFirst)
{
    std::string n = name ? name : "";
    if (!instance)
        return n;
    return instanceFirst ? "[" + std::string(instance) + "] " + n : n + " [" + instance + "]";
}

char *buildAlarmHeader(const char *id, const char *t1, const char *t2)
{
    return heapText(zmPacketHead(id, t1, t2),
                    "buildAlarmHeader() failed to allocate space for it's buffer.\n");
}

char *buildAlarmPollPkt(const char *id)
{
    std::string lines;
    for (zmListNode *n = g_zmAlarmList.head; n; n = n->next) {
        const zmAlarmRec *rec = static_cast<const zmAlarmRec *>(n->data);
        if (!rec || strcmp(rec->dpId, id ? id : "") != 0)
            continue;
        lines += static_cast<char>(rec->type);
        lines += "\n" + zmAlarmItemLine(rec->name, rec->instance, rec->instanceFirst) + "\n";
        lines += fmt2("1%.2f\n", rec->value) + fmt2("6%.2f\n\n", rec->threshold);
    }
    if (lines.empty())
        return nullptr;
    return heapText(lines, "buildAlarmPollPkt() failed to allocate space for it's buffer.\n");
}

char *buildAlarmPkt(const char *head, const char *pollLines, const char *procLines, const char *serviceLines,
                    const char *portLines, const char *allowedLines)
{
    std::string text;
    for (const char *part : {head, pollLines, procLines, serviceLines, portLines, allowedLines})
        if (part)
            text += part;
    return heapText(text, "buildAlarmPkt() failed to allocate space for it's buffer.\n");
}

std::string zmAlarmClearText(const char *id, const char *t1, const char *t2, int type, const char *name,
                             const char *instance, int instanceFirst)
{
    return zmPacketHead(id, t1, t2) + static_cast<char>(type) + "\n" +
           zmAlarmItemLine(name, instance, instanceFirst) + "\n\n";
}

int zmLogStatusDp(const char *text)
{
    return queueStatus(text ? text : "", zmPlatNow());
}

int zmAlarmStatusUpdate(zmAlarmRec *rec, time_t t)
{
    char stamp[ZM_DP_ID_LEN];
    zmTimeText(t, stamp);
    std::string text =
        zmAlarmClearText(rec->dpId, stamp, stamp, rec->type, rec->name, rec->instance, rec->instanceFirst);
    // The clear is filed under a status id of the clear's time; its third
    // line names the alarm it ends.
    queueStatus(text, t);
    zmDebugLog(&zmDbgAlarm, "ALARM CLEARED:\n%s", text.c_str());
    return 1;
}

int zmRebootAlarm(time_t t, const char *reason)
{
    char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
    zmTimeText(t, stamp);
    zmLogIdAlarm(t, stamp, id);
    std::string alarm = zmPacketHead(id, stamp, stamp) + "R\n\n";
    if (reason && *reason)
        alarm += "b" + std::string(reason) + "\n\n";
    std::string diag = zmPacketHead(id, stamp, stamp) + "D\n\n";
    int ok = zmLogDp(id, t, 'g', static_cast<int>(alarm.size()), alarm.c_str());
    return zmLogDp(id, t, 'D', static_cast<int>(diag.size()), diag.c_str()) && ok;
}

void zmAlarmStatusUpdateDP()
{
    zmAlarmListLock("zmAlarmStatusUpdateDP");
    std::string active;
    for (zmListNode *n = g_zmAlarmList.head; n; n = n->next) {
        const zmAlarmRec *rec = static_cast<const zmAlarmRec *>(n->data);
        if (rec && rec->active)
            active += static_cast<char>(rec->type);
    }
    std::string blocks;
    for (char c : {'C', 'M', 'D', 'h', 't'})
        if (active.find(c) == std::string::npos)
            blocks += std::string(1, c) + "\n\n\n";
    const zmAlarmMonitors &m = g_zmAlarmMonitors;
    if (!(m.servicesAlarming && m.servicesAlarming()))
        blocks += "E\n\n\n";
    if (!zmProcessesAlarming())
        blocks += "p\n\n\n";
    if (!zmAgentPingAlarming())
        blocks += "i\n\n\n";
    if (!(m.netstatAlarming && m.netstatAlarming()))
        blocks += "o\n\n\n";
    if (!blocks.empty()) {
        time_t now = zmPlatNow();
        char stamp[ZM_DP_ID_LEN];
        zmTimeText(now, stamp);
        queueStatus(zmPacketHead() + "NOT_SET\n" + stamp + "\n" + stamp + "\n" + blocks, now);
    }
    zmAlarmListUnlock("zmAlarmStatusUpdateDP");
}
