// Running statistics of every poll and the trend text built from them; in
// its diagnostic mode the same builder makes the diagnostic that follows
// every alarm.
//   zmTrendRec, g_zmServerStats   the statistics; server statistics switch
//   zmServerStatsApply            that switch from the agent type
//   zmTrendInit / Reset / Update / DiskRecUpdate
//   zmTrendValuesLog, zmTrendDisabledLog       trend.dbg
//   buildTrendPkt                 the trend ('T') or diagnostic ('D') text
//   zmDiagCacheInit / Drop        one diagnostic per poll, reused with its id
//   zmTrendSection                one section of the text
//   zmTrendParts                  trend texts of other modules
#pragma once

#include <string>

#include "common/calc.h"
#include "common/list.h"

struct zmPollRec;
struct zmProcessList;
struct zmDiskRec;
struct zmTrendCfgRec;

struct zmTrendRec {
    zmCalcRec cpu;
    zmCalcRec physMem;
    zmCalcRec physAvailMb;
    zmCalcRec virtMem;
    zmCalcRec ioRead;
    zmCalcRec ioWrite;
    zmList *disks; // the collection thread's disk list (zmDiskRec)
    zmCalcRec handles;
    zmCalcRec threads;
    zmCalcRec activeSessions;
    zmCalcRec totalSessions;
    zmCalcRec processes;
    zmCalcRec inactiveSessions;
    zmCalcRec contextSwitches;
    zmCalcRec pageFaults;
    zmCalcRec diskTime;
};

// Server statistics are collected, checked and trended only while this is
// on; the agent start-up sets it with zmServerStatsApply.
extern int g_zmServerStats;
// On for every agent type but StandaloneClient. A StandardClient reads no
// server counters, yet sends the sections with what its record holds: the
// server reads the packet's layout by agent type.
void zmServerStatsApply();

void zmTrendInit(zmTrendRec *trend);
void zmTrendReset(zmTrendRec *trend);
int zmTrendUpdate(const zmPollRec *poll, zmTrendRec *trend, const zmTrendCfgRec *cfg);
int zmTrendDiskRecUpdate(zmDiskRec *disk);
void zmTrendValuesLog(const zmTrendRec *trend);
void zmTrendDisabledLog();

// One section: class, item, the five statistics and the sample count.
std::string zmTrendSection(const char *cls, const char *item, const zmCalcRec &stats);

// Trend texts of other modules, each set by its module at start-up (NULL:
// not running). Heap texts or NULL; each restarts its own statistics.
struct zmTrendParts {
    char *(*url)();
    char *(*ica)();
    char *(*gwAgentUrl)();
    char *(*gwAgentPing)();
};
extern zmTrendParts g_zmTrendParts;
// Set on a GatewayServer agent: the gateway-agent parts are asked.
extern int g_zmTrendGatewayAgent;

// diag 0: trend text "%s\n%s\n%s\n%s\n" head (client id, VarID, t1, t2);
// diag 1: the diagnostic with the id as third line, cached for this poll.
// A heap text, or NULL when there is nothing to report.
char *buildTrendPkt(const zmTrendCfgRec *cfg, zmTrendRec trend, const char *id, const char *t1,
                    const char *t2, int diag, zmProcessList *procs);
void zmDiagCacheInit();
void zmDiagCacheDrop();
