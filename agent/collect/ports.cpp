#include "agent/collect/ports.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/collect/alarm.h"
#include "agent/collect/packets.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"

namespace
{

constexpr int kPortCount = 65536;

// Written by the collection thread only; the hourly status reads them.
std::atomic<int> g_watchedAlarming{0};
std::atomic<int> g_notAllowedAlarming{0};
int g_watchedSwitchBefore = 1;
int g_allowedSwitchBefore = 1;
bool g_allowedFirstCall = true;

// The not-allowed alarms, with an index by protocol and port: a machine
// with thousands of listeners must not cost a list walk per listener.
zmList g_notAllowed{};
std::unordered_map<int, zmPortRec *> g_notAllowedIndex;

char *(*g_textDup)(const char *) = zmStrDup;

int keyOf(int port, int protocol)
{
    return protocol * kPortCount + (port & 0xFFFF);
}

bool validPort(int port)
{
    return port >= 0 && port < kPortCount;
}

zmPortRec *portOf(const zmListNode *n)
{
    return static_cast<zmPortRec *>(n->data);
}

const char *protocolName(int protocol)
{
    return protocol == ZM_NETSTAT_UDP ? "UDP" : "TCP";
}

void closeAlarm(zmPortRec *r)
{
    if (r->alarmActive) {
        r->alarmActive = 0;
        r->cleared = 1;
    }
}

void openAlarm(zmPortRec *r)
{
    if (!r->alarmActive)
        r->alarmActive = r->raised = 1;
}

// A watched port's alarm is silenced by an 'o' entry on the port number with
// detail "4".
bool excluded(const zmPortRec *r)
{
    std::string object = std::to_string(r->port);
    return zmExcludeListMatch('o', object.c_str(), nullptr, "4", nullptr, nullptr) != 0;
}

std::string alarmLine(const zmPortRec *r, int value)
{
    return "o\n" + std::to_string(r->port) + "\n1" + protocolName(r->protocol) + "\n" +
           std::to_string(value) + "\n\n";
}

// The raised records' lines as one heap text, their alarm ids set. When the
// text cannot be had, the alarms this check opened are taken back: they were
// never sent, and a clear of them would name no alarm.
char *raisedText(zmList *list, const std::string &lines, const char *id)
{
    if (lines.empty())
        return nullptr;
    char *text = g_textDup(lines.c_str());
    for (zmListNode *n = list->head; n; n = n->next) {
        zmPortRec *r = portOf(n);
        if (!r->raised)
            continue;
        if (text)
            zmStrCopyN(r->alarmId, id ? id : "", sizeof r->alarmId);
        else
            r->alarmActive = r->raised = 0;
    }
    if (!text)
        zmDebugLog(&zmDbgCollection, "zmNetstatCheck(): Failed to allocate space for it's alarm buffer.\n");
    return text;
}

// One status data point per record this check cleared; the allowed-port
// clears end after their protocol line.
void queueClears(zmList *list, const char *t1, const char *t2, const char *tail)
{
    for (zmListNode *n = list->head; n; n = n->next) {
        const zmPortRec *r = portOf(n);
        if (!r->cleared)
            continue;
        std::string text = zmPacketHead(r->alarmId, t1 ? t1 : "", t2 ? t2 : "") + "o\n" +
                           std::to_string(r->port) + "\n1" + protocolName(r->protocol) + "\n" + tail;
        zmLogStatusDp(text.c_str());
    }
}

void emptyNotAllowed()
{
    while (zmListNode *n = g_notAllowed.head) {
        zmFreeMemory(n->data);
        zmListRemove(&g_notAllowed, n);
    }
    g_notAllowedIndex.clear();
}

std::string addressText(uint32_t addr, int port)
{
    unsigned char b[4];
    std::memcpy(b, &addr, sizeof b); // network order: the first byte first
    char text[32];
    if (port > 0)
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%d", b[0], b[1], b[2], b[3], port);
    else
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

} // namespace

zmNetstatRec *zmNetstatFind(int protocol, int localPort, int state)
{
    for (zmListNode *n = g_zmNetstatList.head; n; n = n->next) {
        auto *r = static_cast<zmNetstatRec *>(n->data);
        if (r->inUse && r->protocol == protocol && r->localPort == localPort && r->state == state)
            return r;
    }
    return nullptr;
}

char *zmNetstatCheck(zmList *ports, int alarmOn, const char *t1, const char *t2, const char *id)
{
    if (!ports)
        return nullptr;
    std::vector<char> listening;
    zmNetstatLock("zmNetstatCheck");
    for (zmListNode *n = ports->head; n; n = n->next)
        listening.push_back(zmNetstatFind(portOf(n)->protocol, portOf(n)->port, ZM_NETSTAT_LISTEN) !=
                            nullptr);
    zmNetstatUnlock("zmNetstatCheck");

    int alarming = 0;
    for (zmListNode *n = ports->head; n; n = n->next)
        portOf(n)->raised = portOf(n)->cleared = 0;
    if (alarmOn) {
        size_t i = 0;
        for (zmListNode *n = ports->head; n; n = n->next, ++i) {
            zmPortRec *r = portOf(n);
            if (!r->watched) {
                closeAlarm(r);
            } else if (listening[i]) {
                r->missCount = 0;
                if (r->alarmWhenDown || excluded(r)) {
                    closeAlarm(r);
                } else {
                    alarming = 1;
                    openAlarm(r);
                }
            } else if (r->alarmWhenDown && !excluded(r)) {
                // One poll without a listener may be a restart; two are not.
                if (++r->missCount >= 2) {
                    r->missCount = 2;
                    alarming = 1;
                    openAlarm(r);
                }
            } else {
                closeAlarm(r);
            }
        }
    } else if (g_watchedSwitchBefore) {
        for (zmListNode *n = ports->head; n; n = n->next)
            closeAlarm(portOf(n));
    }
    g_watchedAlarming = alarming;

    std::string lines;
    for (zmListNode *n = ports->head; n; n = n->next)
        if (portOf(n)->raised)
            lines += alarmLine(portOf(n), portOf(n)->alarmWhenDown ? 20 : 21);
    char *result = raisedText(ports, lines, id);
    queueClears(ports, t1, t2, "\n");
    g_watchedSwitchBefore = alarmOn;
    return result;
}

zmPortRec *zmPortNotAllowedFind(int port, int protocol)
{
    auto it = g_notAllowedIndex.find(keyOf(port, protocol));
    return it == g_notAllowedIndex.end() ? nullptr : it->second;
}

zmPortRec *zmPortNotAllowedAdd(int port, int protocol)
{
    zmPortRec *r = zmPortRecAllocate();
    if (!r)
        return nullptr;
    r->port = port;
    r->protocol = protocol;
    r->watched = 1;
    r->alarmActive = r->raised = 1;
    if (!zmListAppend(&g_notAllowed, r)) {
        zmFreeMemory(r);
        return nullptr;
    }
    g_notAllowedIndex[keyOf(port, protocol)] = r;
    return r;
}

char *zmNetstatAllowedCheck(zmList *allowed, int alarmOn, const char *t1, const char *t2, const char *id)
{
    zmCheckHeapAndAbort("zmNetstatAllowedCheck 1");
    if (g_allowedFirstCall) {
        emptyNotAllowed();
        g_allowedFirstCall = false;
    }
    // The listening TCP ports, once each in table order.
    std::vector<char> listens(kPortCount, 0);
    std::vector<int> listenPorts;
    zmNetstatLock("zmNetstatAllowedCheck");
    for (zmListNode *n = g_zmNetstatList.head; n; n = n->next) {
        const auto *row = static_cast<const zmNetstatRec *>(n->data);
        if (row->inUse && row->protocol == ZM_NETSTAT_TCP && row->state == ZM_NETSTAT_LISTEN &&
            validPort(row->localPort) && !listens[row->localPort]) {
            listens[row->localPort] = 1;
            listenPorts.push_back(row->localPort);
        }
    }
    zmNetstatUnlock("zmNetstatAllowedCheck");
    zmCheckHeapAndAbort("zmNetstatAllowedCheck 2");

    int alarming = 0;
    for (zmListNode *n = g_notAllowed.head; n; n = n->next)
        portOf(n)->cleared = portOf(n)->raised = 0;
    if (alarmOn) {
        // A port the configuration no longer lists is no longer allowed.
        std::vector<char> isAllowed(kPortCount, 0);
        for (zmListNode *n = allowed ? allowed->head : nullptr; n; n = n->next)
            if (portOf(n)->watched && portOf(n)->protocol == ZM_NETSTAT_TCP && validPort(portOf(n)->port))
                isAllowed[portOf(n)->port] = 1;
        for (int port : listenPorts) {
            if (isAllowed[port])
                continue;
            alarming = 1;
            if (zmPortRec *r = zmPortNotAllowedFind(port, ZM_NETSTAT_TCP))
                openAlarm(r);
            else
                zmPortNotAllowedAdd(port, ZM_NETSTAT_TCP);
        }
        zmCheckHeapAndAbort("zmNetstatAllowedCheck 3");
        // It stays alarmed while it listens, even once the list allows it.
        for (zmListNode *n = g_notAllowed.head; n; n = n->next) {
            zmPortRec *r = portOf(n);
            if (r->alarmActive && !r->raised && !listens[r->port & 0xFFFF])
                closeAlarm(r);
        }
    } else if (g_allowedSwitchBefore) {
        for (zmListNode *n = g_notAllowed.head; n; n = n->next)
            closeAlarm(portOf(n));
    }
    g_notAllowedAlarming = alarming;
    zmCheckHeapAndAbort("zmNetstatAllowedCheck 4");

    std::string lines;
    for (zmListNode *n = g_notAllowed.head; n; n = n->next)
        if (portOf(n)->raised)
            lines += alarmLine(portOf(n), 21);
    char *result = raisedText(&g_notAllowed, lines, id);
    for (zmListNode *n = g_notAllowed.head; n; n = n->next)
        portOf(n)->raised = 0;
    zmCheckHeapAndAbort("zmNetstatAllowedCheck 5");
    queueClears(&g_notAllowed, t1, t2, "");
    zmCheckHeapAndAbort("zmNetstatAllowedCheck 6");
    g_allowedSwitchBefore = alarmOn;
    return result;
}

int zmNetstatAlarming()
{
    zmNetstatLock("zmNetstatAlarming");
    int on = g_watchedAlarming || g_notAllowedAlarming;
    zmNetstatUnlock("zmNetstatAlarming");
    return on;
}

void zmNetstatPrint(const char *outFile)
{
    char line[128];
    std::snprintf(line, sizeof line, "%-10s %-26s %-26s %-10s\n", "Proto", "Local", "Remote", "State");
    std::string text = line;
    int count = 0;
    zmNetstatLock("zmNetstatPrint");
    for (zmListNode *n = g_zmNetstatList.head; n; n = n->next) {
        const auto *r = static_cast<const zmNetstatRec *>(n->data);
        if (!r->inUse)
            continue;
        std::string local = addressText(r->localAddr, r->localPort);
        if (r->protocol == ZM_NETSTAT_UDP) {
            std::snprintf(line, sizeof line, "%-10s %-26s %-26s\n", "udp", local.c_str(), "*:*");
        } else {
            std::string remote = addressText(r->remoteAddr, r->remotePort);
            if (r->state == ZM_NETSTAT_LISTEN)
                remote += ":*";
            std::snprintf(line, sizeof line, "%-10s %-26s %-26s %-10s\n", "tcp", local.c_str(),
                          remote.c_str(), zmNetstatStateName(r->state));
        }
        text += line;
        ++count;
    }
    zmNetstatUnlock("zmNetstatPrint");
    std::snprintf(line, sizeof line, "Total: %d\n", count);
    text += line;
    zmConsoleOut(text.c_str(), outFile);
}

void zmNetstatShow(const char *outFile)
{
    static std::once_flag once;
    std::call_once(once, zmNetstatInit);
    zmNetstatGet();
    zmNetstatPrint(outFile);
}

void zmPortMonitorsConnect()
{
    g_zmAlarmMonitors.netstatCheck = zmNetstatCheck;
    g_zmAlarmMonitors.netstatAllowedCheck = zmNetstatAllowedCheck;
    g_zmAlarmMonitors.netstatAlarming = zmNetstatAlarming;
}

void zmPortMonitorsSetTextDup(char *(*dup)(const char *))
{
    g_textDup = dup ? dup : zmStrDup;
}

void zmPortMonitorsReset()
{
    emptyNotAllowed();
    g_watchedAlarming = g_notAllowedAlarming = 0;
    g_watchedSwitchBefore = g_allowedSwitchBefore = 1;
    g_allowedFirstCall = true;
}
