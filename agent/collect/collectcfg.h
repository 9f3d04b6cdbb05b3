// The collect section of the monitoring configuration: the keys that drive
// sampling, trends, the system profile and every alarm of the agent.
//   zmThresholdRec, zmThresholdInit, zmThresholdParse   one threshold check
//   zmAlarmCfgRec / zmTrendCfgRec / zmProfileCfgRec     the three records
//   g_zmCollect                                         the values beside them
//   zmCollectCfgReset                                   defaults (thread start)
//   zmCollectCfgParse                                   one configuration text
//   zmCfg...Add                                         one list entry (re-)marked
//   zmAlarmCfgLog/Print, zmTrendCfgLog/Print            the two dumps
// A parse overwrites only the keys present, so a key missing from a later
// configuration keeps its last value. List entries are never deleted: their
// monitors own them and keep their alarm state across configurations.
#pragma once

#include "common/list.h"

struct zmDebugRec;

struct zmThresholdRec {
    int enabled;
    double threshold; // read as a single-precision number
    long overtime;    // seconds past the limit before the alarm; -1 unset
};

// enabled 0, threshold -1.0, overtime -1.
void zmThresholdInit(zmThresholdRec *rec);
// "switch TAB threshold TAB overtime" (escape '+'); missing fields keep the
// old values; a threshold not above 0 switches the check off. 1.
int zmThresholdParse(const char *value, zmThresholdRec *rec);

struct zmAlarmCfgRec {
    int alarmingEnabled;          // A0
    int alarmOnReboot;            // A1
    int diagEnabled;              // D0
    zmThresholdRec cpuBusy;       // A6
    zmThresholdRec physMem;       // A3
    zmThresholdRec physMemMb;     // AK, alarm when below
    zmThresholdRec virtMem;       // A4
    zmThresholdRec spare;         // A5, read and kept only
    zmThresholdRec diskDefault;   // A2
    zmThresholdRec diskDefaultMb; // AM, alarm when below
    zmThresholdRec procCpu;       // AU
    zmThresholdRec procMem;       // AY, KB
    zmThresholdRec procHandles;   // Al
    zmThresholdRec procThreads;   // Ar
    zmThresholdRec handles;       // Ah
    zmThresholdRec threads;       // As
    zmThresholdRec diskTime;      // Ad
    int alarmOnProfile;           // A9
    int alarmOnApps;              // AA
    int alarmOnPubApps;           // Aa
    int alarmOnAppCrash;          // AC
    int alarmOnServiceAuto;       // AS
    int serviceTimeframe;         // AF
    int alarmOnServiceChange;     // AT
    int alarmOnServiceAddRemove;  // At
    int alarmOnServicesDown;      // AE
    zmList services;              // SC, SA: zmServiceRec
    int alarmOnProcessesDown;     // AP
    zmList processes;             // PC: zmProcessAlarmRec
    int alarmOnEventLog;          // AW
    zmList eventLogs;             // LC: zmEventLogRec
    int alarmOnRegistry;          // AR
    int alarmOnPorts;             // AN
    zmList ports;                 // NC: zmPortRec
    int alarmOnPortsAllowed;      // An
    zmList allowedPorts;          // Nc: zmPortRec
    int serviceRestartTries;      // SS
    int eventLogAlarmRate;        // seconds, 900
};

struct zmTrendCfgRec {
    long rate;           // T0
    long eventLogRate;   // from T0 or the override `eventLogTrend`, at least 300
    int cpu;             // T1
    int memory;          // T2
    int spare;           // T4, read and kept only
    int diskDefault;     // T3
    int nicDefault;      // T7, switches nothing
    int io;              // T6
    int eventLog;        // T8
    zmList eventLogs;    // WL: zmEventLogStructRec
    int handles;         // Th
    int threads;         // Tt
    int sessions;        // Ts
    int processes;       // Tr
    int contextSwitches; // TF
    int pageFaults;      // Tm
    int diskTime;        // Td
};

struct zmProfileCfgRec {
    int rate;                       // P0
    int memory, disk, system, apps; // P1..P4
};

// The process-wide values beside the records.
struct zmCollectValues {
    long pollRate = 10;        // CR
    int advLog = 1;            // LA, 1 at program start, not reset
    int trendOverride = 0;     // TO on
    int trendOverrideSecs = 0; // TO seconds
    int serviceTimeframe = 0;  // copy of AF for the services check
    int firstParse = 1;
};

extern zmAlarmCfgRec g_zmAlarmCfg;
extern zmTrendCfgRec g_zmTrendCfg;
extern zmProfileCfgRec g_zmProfileCfg;
extern zmCollectValues g_zmCollect;

// Every field to its default, the lists emptied (their entries freed).
void zmCollectCfgReset();
// Parses the collect keys of a configuration text into the records above,
// logs the dumps and re-evaluates the alarms (zmAlarmCfgChange). 1.
int zmCollectCfgParse(const char *text);

// One list entry each: found and marked configured again, or added. 1, or 0
// when a value of the wrong form is ignored or memory ran out.
int zmCfgServiceAdd(zmList *list, const char *value);
int zmCfgServiceTimeframeAdd(zmList *list, const char *value);
int zmCfgProcessAdd(zmList *list, const char *value);
int zmCfgEventLogAlarmAdd(zmList *list, const char *value);
int zmCfgPortAdd(zmList *list, const char *value);
int zmCfgAllowedPortAdd(zmList *list, const char *value);
int zmCfgEventLogTrendAdd(zmList *list, const char *value);

// "Alarm Cfg Record:" into a module log / through zmConsoleOut (outFile
// NULL: standard output).
void zmAlarmCfgLog(const zmAlarmCfgRec *cfg, zmDebugRec **log);
void zmAlarmCfgPrint(const zmAlarmCfgRec *cfg, const char *outFile);
// "Trend Cfg Record:" likewise.
void zmTrendCfgLog(const zmTrendCfgRec *cfg, zmDebugRec **log);
void zmTrendCfgPrint(const zmTrendCfgRec *cfg, const char *outFile);
// "Profile Cfg Record:" likewise.
void zmProfileCfgLog(const zmProfileCfgRec *cfg, zmDebugRec **log);
void zmProfileCfgPrint(const zmProfileCfgRec *cfg, const char *outFile);
