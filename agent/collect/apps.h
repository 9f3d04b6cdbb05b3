// The agent's software inventory on the installed-applications reader
// (sysinfo/apps.h): its installs and removals reported in an application
// change packet ('g' with its 'D'), and the baseline state/apps.sta.
//   zmAgentAppsScan                      what the agent's scan reads
//   zmProfileAppsChange                  the change check
//   zmProfileAppsState / StateRead       state/apps.sta
//   zmAppListed                          whether the profile packet lists it
#pragma once

#include <ctime>

#include "agent/collect/trend.h"
#include "common/list.h"
#include "sysinfo/apps.h"

struct zmProcessList;
struct zmProfileRec;
struct zmTrendCfgRec;

#define ZM_APPS_STATE "state" ZM_PATH_SEP_STR "apps.sta"
#define ZM_APPS_PREV "state" ZM_PATH_SEP_STR "apps.prev"

// The 64-bit view for a 32-bit agent on 64-bit Windows; a gateway lists the
// agent itself among the applications.
zmAppsScan zmAgentAppsScan();

// 1 when an installed or removed application was seen; the packet goes out
// for those no exclude entry covers.
int zmProfileAppsChange(zmList *apps, const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs,
                        time_t pollTime, const char *t1, const char *t2, int alarmOnApps, int alarmOnPubApps);
// Writes state/apps.sta with the active applications.
void zmProfileAppsState(zmProfileRec *rec);
// Reads an apps.sta text into the list: active, previously present.
void zmProfileAppsStateRead(zmList *apps, const char *text);

// The profile packet lists what is installed now: the active applications,
// or, in a run whose scan did not read the key, those known as installed.
int zmAppListed(const zmAppRec *app, int scanFailed);
