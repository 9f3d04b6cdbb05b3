#include "agent/collect/services.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/collect/alarm.h"
#include "agent/collect/packets.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/spool.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "sysinfo/collectlog.h"
#include "zm/platform/clock.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winname.h"

zmList g_zmServiceList{};

namespace
{

zmMutex g_servicesMutex;
// The list's records by their folded display name, kept in step with the
// list: an enumeration finds each service's record at once, where a walk of
// the list for each service made a listing cost the square of its size.
std::unordered_map<std::string_view, zmServiceRec *> g_byDisplay;
int g_alarming = 0;
// The last check enumerated: when every switch goes off, the list's
// services are left out of the down test once.
bool g_refreshedLast = false;
// Presence is compared from the second good enumeration on; without it a
// failed first one would report every service as installed.
bool g_baseline = false;

constexpr int kRunning = 4;
constexpr int kAutoStart = 2;
// The system's own services get half a minute, whatever the default.
constexpr int kOwnServiceTimeframe = 30;
const char *const kOwnServices[] = {"Kestrune Agent Updater", "Kestrune Gateway", "Kestrune Gateway Updater",
                                    "Tidewell Agent", "Tidewell Updater"};

zmServiceRec *recOf(const zmListNode *n)
{
    return static_cast<zmServiceRec *>(n->data);
}

template <class Fn> void eachService(Fn fn)
{
    for (zmListNode *n = g_zmServiceList.head; n; n = n->next)
        fn(recOf(n));
}

const char *text(const char *s)
{
    return s ? s : "";
}

// The case-blind form a name is found by (NULL for NULL).
char *folded(const char *name)
{
    return name ? zmStrDup(zmUtf8Fold(name).c_str()) : nullptr;
}

bool ownService(const char *display)
{
    for (const char *name : kOwnServices)
        if (display && std::strcmp(display, name) == 0)
            return true;
    return false;
}

bool excludedService(const char *name)
{
    return zmExcludeListMatch('E', name, nullptr, nullptr, nullptr, nullptr) != 0;
}

const char *changeStateText(int state)
{
    static const char *const kTexts[] = {"stopped",          "start pending", "stop pending", "running",
                                         "continue pending", "pause pending", "paused"};
    return state >= 1 && state <= 7 ? kTexts[state - 1] : "unknown";
}

std::string printStartType(int type)
{
    switch (type) {
    case 2:
        return "Automatic";
    case 3:
        return "Manual";
    case 4:
        return "Disabled";
    default:
        return std::to_string(type);
    }
}

std::string printState(int state)
{
    static const char *const kTexts[] = {"Stopped",           "Starting", "Stopping", "Running",
                                         "About to Continue", "Pausing",  "Paused"};
    return state >= 1 && state <= 7 ? kTexts[state - 1] : std::to_string(state);
}

std::string clearText(const zmServiceRec *r, const char *t1, const char *t2)
{
    return zmPacketHead(r->alarmId, text(t1), text(t2)) + "E\n" + text(r->displayName) + "\n\n";
}

// The down test of one present service that is not left out: its alarm
// once the time frame has passed on the tick count (a step of the wall
// clock neither stretches nor cuts it), and the restart attempts. true when
// it raised.
bool downTest(zmServiceRec *r, const zmAlarmCfgRec *cfg, int64_t pollTick)
{
    if (r->state == kRunning) {
        r->downSince = 0;
        if (r->alarmId[0])
            r->clearPending = 1;
        return false;
    }
    if (!r->alarmId[0]) {
        if (r->downSince == 0)
            r->downSince = pollTick;
        if (pollTick >= zmTimeAddSeconds(r->downSince, r->timeframe))
            r->raised = 1;
    }
    g_alarming = 1;
    if (cfg->serviceRestartTries > 0 && r->restartAllowed && r->restartAttempts < cfg->serviceRestartTries) {
        int attempt = ++r->restartAttempts;
        zmDebugLog(&zmDbgAgent, "zmServicesCheck(): Attempt %d to restart service '%s'.\n", attempt,
                   text(r->displayName));
        if (zmServiceStart(r->serviceName))
            zmDebugLog(&zmDbgAgent, "zmServicesCheck(): %s Service started successfully.\n",
                       text(r->displayName));
        else
            zmDebugLog(&zmDbgAgent, "zmServicesCheck(): %s Service failed to start.\n", text(r->displayName));
    }
    return r->raised != 0;
}

// The change packet 'g' under an alarm id of its own, and its diagnostic.
void queueChangePacket(const char *changeId, const char *pkt, const zmTrendCfgRec *trendCfg, zmTrendRec trend,
                       zmProcessList *procs, const char *t1, const char *t2)
{
    zmLogDp(changeId, zmPlatNow(), 'g', static_cast<int>(std::strlen(pkt)), pkt);
    zmDebugLog(&zmDbgAlarm, "%s%s", "NEW ALARM:\n", pkt);
    if (char *diag = buildTrendPkt(trendCfg, trend, changeId, t1, t2, 1, procs)) {
        zmLogDp(changeId, zmPlatNow(), 'D', static_cast<int>(std::strlen(diag)), diag);
        zmDebugLog(&zmDbgAlarm, "%s%s", "INITIAL DIAG:\n", diag);
        zmFreeMemory(diag);
    }
}

void freeList()
{
    while (zmListNode *n = g_zmServiceList.head) {
        zmServiceRec *r = recOf(n);
        auto at = g_byDisplay.find(text(r->lowerDisplayName));
        if (at != g_byDisplay.end() && at->second == r)
            g_byDisplay.erase(at);
        zmListRemove(&g_zmServiceList, n);
        zmServiceRecFree(&r);
    }
}

} // namespace

int zmServicesInit()
{
    zmMutexInit(&g_servicesMutex, "services");
    zmMutexLock(&g_servicesMutex, "zmServicesInit");
    freeList();
    g_alarming = 0;
    g_refreshedLast = false;
    g_baseline = false;
    int ok = zmServicesGetAll();
    zmMutexUnlock(&g_servicesMutex, "zmServicesInit");
    return ok;
}

zmServiceRec *zmServiceFind(const char *lowerName)
{
    // A service whose display name changed leaves its old record behind:
    // the one the manager lists now comes first.
    zmServiceRec *absent = nullptr;
    for (zmListNode *n = g_zmServiceList.head; n && lowerName; n = n->next) {
        zmServiceRec *r = recOf(n);
        if (std::strcmp(text(r->lowerDisplayName), lowerName) != 0 &&
            std::strcmp(text(r->lowerServiceName), lowerName) != 0)
            continue;
        if (r->present)
            return r;
        if (!absent)
            absent = r;
    }
    return absent;
}

void zmServicesListMark()
{
    eachService([](zmServiceRec *r) {
        r->prevPresent = r->present;
        r->present = r->raised = r->clearPending = r->skip = 0;
    });
}

void zmServiceListUpdate(const char *name, const char *displayName, int state, int startType)
{
    char *lowerDisplay = folded(displayName);
    zmServiceRec *rec = nullptr;
    if (lowerDisplay) {
        auto at = g_byDisplay.find(lowerDisplay);
        if (at != g_byDisplay.end())
            rec = at->second;
    }
    if (rec) {
        zmFreeMemory(lowerDisplay);
        rec->prevState = rec->state;
        rec->state = state;
        rec->startType = startType;
        rec->present = 1;
        rec->raised = rec->clearPending = 0;
        rec->skip = 1;
        rec->restartAllowed = rec->configured = 0;
    } else {
        rec = zmServiceRecAllocate();
        if (rec) {
            rec->serviceName = zmStrDup(name);
            rec->displayName = zmStrDup(displayName);
            rec->lowerDisplayName = lowerDisplay;
            rec->lowerServiceName = folded(name);
        } else {
            zmFreeMemory(lowerDisplay);
        }
        if (!rec || !rec->serviceName || !rec->displayName || !rec->lowerDisplayName ||
            !rec->lowerServiceName || !zmListAppend(&g_zmServiceList, rec)) {
            zmServiceRecFree(&rec);
            zmDebugLog(zmCollectLog(), "zmServiceListUpdate(): zmServiceRecAllocate() failed. Unable to "
                                       "allocate memory to create a record.");
            return;
        }
        g_byDisplay.emplace(rec->lowerDisplayName, rec);
        rec->present = 1;
        rec->state = rec->prevState = state;
        rec->startType = startType;
        rec->skip = 1;
    }
    if (state == kRunning)
        rec->restartAttempts = 0;
}

int zmServicesGetAll()
{
    // Asked before the list is marked: a failed enumeration leaves the
    // list as the last good one made it.
    std::vector<zmServiceListed> all;
    ZmDword error = 0;
    if (!zmServiceEnumAll(&all, &error)) {
        if (error == ZM_ERROR_NOT_ENOUGH_MEMORY)
            zmDebugLogText(zmCollectLog(), "zmServicesGetAll(): Failed to allocate space.\n");
        else
            zmDebugLog(zmCollectLog(), "zmServicesGetAll(): EnumServicesStatusEx() failed. Error Code: %d\n",
                       static_cast<int>(error));
        return 0;
    }
    zmMutexLock(&g_servicesMutex, "zmServicesGetAll");
    zmServicesListMark();
    // A display name goes into line records: it is made fit for them here,
    // where it is read. The service name stays as the manager knows it.
    for (const zmServiceListed &s : all)
        zmServiceListUpdate(s.name.c_str(), zmWinText(s.displayName).c_str(), static_cast<int>(s.state),
                            s.startType);
    if (!g_baseline)
        eachService([](zmServiceRec *r) { r->prevPresent = r->present; });
    g_baseline = true;
    zmMutexUnlock(&g_servicesMutex, "zmServicesGetAll");
    return 1;
}

char *zmServicesCheck(const zmAlarmCfgRec *cfg, const char *t1, const char *t2, time_t pollTime,
                      int64_t pollTick, const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs,
                      const char *id)
{
    zmMutexLock(&g_servicesMutex, "zmServicesCheck");
    g_alarming = 0;
    // A check without an enumeration must not send again what the last one did.
    eachService([](zmServiceRec *r) { r->raised = r->clearPending = 0; });
    if (cfg->alarmOnServicesDown || cfg->alarmOnServiceChange || cfg->alarmOnServiceAuto ||
        cfg->alarmOnServiceAddRemove) {
        if (!zmServicesGetAll()) {
            zmMutexUnlock(&g_servicesMutex, "zmServicesCheck");
            return nullptr;
        }
        g_refreshedLast = true;
    } else if (g_refreshedLast) {
        eachService([](zmServiceRec *r) { r->skip = 1; });
        g_refreshedLast = false;
    }

    if (cfg->alarmOnServicesDown) {
        for (zmListNode *n = cfg->services.head; n; n = n->next) {
            const zmServiceRec *entry = recOf(n);
            if (!entry->configured || !entry->present || excludedService(entry->displayName))
                continue;
            zmServiceRec *r = zmServiceFind(entry->lowerDisplayName);
            if (!r)
                continue;
            r->skip = 0;
            r->restartAllowed = r->configured = 1;
            r->timeframe = entry->timeframe < 0 ? cfg->serviceTimeframe : entry->timeframe;
        }
    }
    eachService([&](zmServiceRec *r) {
        if (cfg->alarmOnServiceAuto && r->present && r->startType == kAutoStart &&
            !excludedService(r->displayName)) {
            r->skip = 0;
            if (!r->configured)
                r->timeframe = ownService(r->displayName) ? kOwnServiceTimeframe : cfg->serviceTimeframe;
        }
        if ((r->skip || !r->present) && r->alarmId[0])
            r->clearPending = 1;
    });

    std::string lines, changes;
    bool clears = false;
    eachService([&](zmServiceRec *r) {
        std::string display = text(r->displayName);
        if (cfg->alarmOnServiceAddRemove && r->present != r->prevPresent) {
            lines += "E\n" + display + (r->present ? "\n4\n\n" : "\n5\n\n");
        } else {
            bool raised = !r->skip && r->present && downTest(r, cfg, pollTick);
            if (raised)
                lines += "E\n" + display + "\n\n";
            else if (cfg->alarmOnServiceChange && r->present && r->state != r->prevState) {
                const char *now = changeStateText(r->state), *before = changeStateText(r->prevState);
                if (zmExcludeListMatch('E', r->displayName, nullptr, nullptr, now, before))
                    r->prevState = r->state;
                else
                    changes += "E\n" + display + "\n2" + now + "\n3" + before + "\n\n";
            }
        }
        clears = clears || r->clearPending;
    });
    if (lines.empty() && changes.empty() && !clears) {
        zmMutexUnlock(&g_servicesMutex, "zmServicesCheck");
        return nullptr;
    }

    char changeId[ZM_DP_ID_LEN] = "";
    char *result = lines.empty() ? nullptr : zmStrDup(lines.c_str());
    char *changePkt = nullptr;
    if (!changes.empty()) {
        zmLogIdAlarm(pollTime, text(t1), changeId);
        changePkt = zmStrDup((zmPacketHead(changeId, text(t1), text(t2)) + changes).c_str());
    }
    if ((!lines.empty() && !result) || (!changes.empty() && !changePkt)) {
        // Nothing of this check is sent, so no record may think it was.
        zmDebugLogText(zmCollectLog(),
                       "zmServicesCheck(): Failed to allocate space for it's alarm buffer.\n");
        eachService([](zmServiceRec *r) { r->raised = 0; });
        zmFreeMemory(result);
        zmFreeMemory(changePkt);
        zmMutexUnlock(&g_servicesMutex, "zmServicesCheck");
        return nullptr;
    }
    eachService([&](zmServiceRec *r) {
        if (r->raised)
            zmStrCopyN(r->alarmId, text(id), sizeof r->alarmId);
    });
    if (changePkt) {
        queueChangePacket(changeId, changePkt, trendCfg, trend, procs, t1, t2);
        zmFreeMemory(changePkt);
    }
    eachService([&](zmServiceRec *r) {
        if (!r->clearPending)
            return;
        zmLogStatusDp(clearText(r, t1, t2).c_str());
        r->alarmId[0] = '\0';
        r->downSince = 0;
        r->clearPending = 0;
    });
    zmMutexUnlock(&g_servicesMutex, "zmServicesCheck");
    return result;
}

void zmServicesClearAuto(const char *t1, const char *t2)
{
    zmMutexLock(&g_servicesMutex, "zmServicesClearAuto");
    g_alarming = 0;
    eachService([&](zmServiceRec *r) {
        if (!r->alarmId[0])
            return;
        zmLogStatusDp(clearText(r, t1, t2).c_str());
        r->alarmId[0] = '\0';
    });
    zmMutexUnlock(&g_servicesMutex, "zmServicesClearAuto");
}

int zmServicesAlarming()
{
    zmMutexLock(&g_servicesMutex, "zmServicesAlarming");
    int on = g_alarming;
    zmMutexUnlock(&g_servicesMutex, "zmServicesAlarming");
    return on;
}

void zmServicesPrint(const char *outFile)
{
    std::string out;
    zmMutexLock(&g_servicesMutex, "zmServicesPrint");
    eachService([&](const zmServiceRec *r) {
        std::string type = printStartType(r->startType), state = printState(r->state);
        std::vector<char> line(std::strlen(text(r->displayName)) + type.size() + state.size() + 80);
        std::snprintf(line.data(), line.size(), "%55s %12s %s\n", text(r->displayName), type.c_str(),
                      state.c_str());
        out += line.data();
    });
    zmMutexUnlock(&g_servicesMutex, "zmServicesPrint");
    zmConsoleOut(out.c_str(), outFile);
}

void zmServicesConnect()
{
    g_zmAlarmMonitors.servicesCheck = zmServicesCheck;
    g_zmAlarmMonitors.servicesClearAuto = zmServicesClearAuto;
    g_zmAlarmMonitors.servicesAlarming = zmServicesAlarming;
}

void zmServicesFree()
{
    zmMutexLock(&g_servicesMutex, "zmServicesFree");
    freeList();
    g_alarming = 0;
    g_refreshedLast = false;
    g_baseline = false;
    zmMutexUnlock(&g_servicesMutex, "zmServicesFree");
}
