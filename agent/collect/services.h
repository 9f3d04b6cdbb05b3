// The services monitor: every Win32 service of the platform's service
// manager in one list, checked once per poll from the alarm engine. It
// raises class 'E' alarms for configured (SC, SA; switch AE) and automatic
// (AS) services that stay down past their time frame, restarts configured
// ones (SS attempts), reports installed and removed services (At) in the
// alarm packet and state changes (AT) in a change packet 'g' of their own.
//   zmServicesInit            the "services" mutex and a first enumeration
//   zmServicesGetAll          one enumeration into the list
//   zmServicesCheck           one check; the alarm lines for the packet
//   zmServicesClearAuto       clears every open down alarm
//   zmServicesAlarming        1 while a watched service is down
//   zmServicesPrint           the list as `-services -l` prints it
//   zmServiceFind, zmServiceListUpdate, zmServicesListMark   the list
//   zmServicesConnect         the alarm engine's hooks
// The control operations are common/svcctl.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "agent/collect/collectcfg.h"
#include "agent/collect/collectcfg_entries.h"
#include "agent/collect/trend.h"
#include "common/list.h"

struct zmProcessList;

// Guarded by "services"; records are never removed while the agent runs.
// An index beside it finds them: records go in only through
// zmServiceListUpdate and out through zmServicesFree.
extern zmList g_zmServiceList;

// The result of the first enumeration.
int zmServicesInit();
// 1, or 0 (logged to collection.dbg) with the list as it was.
int zmServicesGetAll();
// pollTime stamps, pollTick (zmTickSeconds) measures the time frames.
char *zmServicesCheck(const zmAlarmCfgRec *cfg, const char *t1, const char *t2, time_t pollTime,
                      int64_t pollTick, const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs,
                      const char *id);
void zmServicesClearAuto(const char *t1, const char *t2);
int zmServicesAlarming();
void zmServicesPrint(const char *outFile);

// By a display or service name in its case-blind form (zmUtf8Fold).
zmServiceRec *zmServiceFind(const char *lowerName);
// The record of an enumerated service, found by its display name, or a new one.
void zmServiceListUpdate(const char *name, const char *displayName, int state, int startType);
void zmServicesListMark();

void zmServicesConnect();

// Frees the list and forgets the module state (tests).
void zmServicesFree();
