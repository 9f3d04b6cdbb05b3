// One worker run of a virtual agent and what the checks share.
//   zmVaWorkerRec          a worker of the pool: number, log, the device
//   zmVaWorkerRun          everything due for the device in one pass, then
//                          its next run time
//   zmVaDue                whether a step's time has come
//   zmVaStampNow, zmVaHeader, zmVaTrendHeader, zmVaQueue, zmVaSendAlarm,
//   zmVaSendClear          packets of the virtual-agent queue
//   zmVaFormat             printf into a string
//   allocPscIfNeeded       the device's SNMP peer
//   zmVaWalk, zmVaWalkOid, zmVaWalkAlarm, zmVaWalkAlarmClear   a descriptor's walk and
//                          its alarm
//   zmVaResolve, zmVaDnsFailAlarm, zmVaDnsFailClear   host names
//   zmVaMetaData           the hourly "Agent IP" point
// A worker uses its device without the virtualAgent mutex while it holds the
// device's busy flag; the list update leaves a busy device alone.
#pragma once

#include <atomic>
#include <ctime>
#include <string>
#include <thread>

#include "agent/core/valist.h"
#include "agent/netcheck/snmp.h"
#include "agent/netcheck/vastate.h"
#include "common/spool.h"

struct zmDebugRec;

struct zmVaWorkerRec {
    int id = 0; // its number, from 0 in creation order
    std::thread thread;
    zmDebugRec *log = nullptr; // "vaThread%d.dbg"
    zmVaCfgRec *va = nullptr;  // the device it works on; its busy flag is its slot's in the pool
};

// Steps 1 to 8 of a worker's pass over its device (the busy flags are the
// pool's). The device's run flags are cleared first.
void zmVaWorkerRun(zmVaWorkerRec *w);

// now is at or past t, or the device's last run is at or past now (the
// clock went back).
bool zmVaDue(time_t now, time_t t, time_t lastRun);

// A packet time: its 14-digit local stamp and the epoch seconds.
struct zmVaStamp {
    time_t t = 0;
    char text[ZM_DP_ID_LEN] = "";
};
zmVaStamp zmVaStampNow();
// Client id, VAR id, id, stamp, stamp, each with its line feed.
std::string zmVaHeader(const zmVaCfgRec *va, const char *id, const zmVaStamp &s);
// Client id, VAR id, stamp, stamp: the head of a trend or profile point.
std::string zmVaTrendHeader(const zmVaCfgRec *va, const zmVaStamp &s);
// One point into the virtual-agent queue; a failure is logged to
// virtualAgent.dbg under who. 1 when it was queued.
int zmVaQueue(const zmVaCfgRec *va, const char *id, time_t t, char type, const std::string &text,
              const char *who);
// 'A' and 'D' under one new alarm id (into *dpId when given): the header,
// then body or diagBody; both also into alarm.dbg after "NEW ALARM:" and
// diagLabel. 1 when both were queued.
int zmVaSendAlarm(zmVaWorkerRec *w, const std::string &body, const std::string &diagBody, std::string *dpId,
                  const char *diagLabel = "INITIAL DIAG:\n");
// 'S' under a new status id of the device's queue: the header with the
// open alarm's id, the class, the item and an empty line.
int zmVaSendClear(zmVaWorkerRec *w, const std::string &dpId, char cls, const std::string &item);

// Makes the device's peer record and session once; 1 when it has one.
int allocPscIfNeeded(zmVaWorkerRec *w);
// Walks the descriptor's OID into *out and raises or clears its walk alarm;
// the walk's result. A walk that stops at its cap is logged (the entries up
// to it are the answer).
int zmVaWalk(zmVaWorkerRec *w, zmVaOidDescriptor *d, zmSnmpOidList *out);
// The device's peer, then the walk of its descriptor of this OID and class;
// true when it answered. A peer that cannot be made is logged under who
// (nullptr: not logged).
bool zmVaWalkOid(zmVaWorkerRec *w, const char *oid, char cls, const char *who, zmSnmpOidList *out);
void zmVaWalkAlarm(zmVaWorkerRec *w, zmVaOidDescriptor *d, int result);
void zmVaWalkAlarmClear(zmVaWorkerRec *w, zmVaOidDescriptor *d);
// The descriptor of this OID and class.
zmVaOidDescriptor *zmVaDescriptor(zmVaDevice &d, const char *oid, char cls);

// host itself when it is an IP address text, else its first IPv4 address;
// "" when it does not resolve.
std::string zmVaResolve(const std::string &host);
void zmVaDnsFailAlarm(zmVaWorkerRec *w, zmVaAlarmSlot *slot, char cls, const std::string &host);
void zmVaDnsFailClear(zmVaWorkerRec *w, zmVaAlarmSlot *slot, char cls, const std::string &host);

void zmVaMetaData(zmVaWorkerRec *w);

std::string zmVaFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
