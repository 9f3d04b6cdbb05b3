// The ICA checker: remote-desktop listeners probed for their 6-byte
// greeting on a schedule. A name that does not resolve, a connection that
// fails, a greeting that does not come in time or comes too slowly raises an
// alarm of class 'b' for the host; a good probe clears it; availability and
// connection time of every host go into the trend.
//   zmIcaRec, zmIcaAlarmSlot, the four alarms     one host and its alarms
//   zmIcaInit, zmIcaLock / Unlock                 module start, the "ica" mutex
//   zmIcaCfgReset, zmIcaParse, zmIcaParseEntry    the ICA keys
//   zmIcaAllocate                                 a record with the defaults
//   zmIcaCfgLog, zmIcaCfgPrint                    the configuration dump
//   zmIcaProbe, zmIcaPrintResult                  one probe (thread, console)
//   zmIcaRun                                      one pass over the hosts
//   zmIcaClear..., zmIcaClearAlarms               the clears
//   zmIcaTrendPkt                                 the ICA part of the trend
//   icaThread, zmIcaThreadStart / Pass            the ICA thread
//   zmIcaConnect                                  thread body, init, trend part
// The list, the switches and every record's alarm state are guarded by
// "ica"; a pass holds it but for the probes' waits, so the trend builder
// never waits for a host.
#pragma once

#include <ctime>
#include <functional>

#include "common/calc.h"
#include "common/list.h"
#include "common/spool.h"

// The alarms of a host, in the order of its slots.
enum zmIcaAlarm { ZM_ICA_DNS_FAIL, ZM_ICA_CONN_TO, ZM_ICA_CONN_FAIL, ZM_ICA_CONN_TIME, ZM_ICA_ALARMS };
// "DNS_FAIL", "CONN_TO", "CONN_FAIL", "CONN_TIME".
const char *zmIcaAlarmName(int alarm);

// Probe results below 0.
enum : int { ZM_ICA_FAILED = -1, ZM_ICA_NO_DNS = -2, ZM_ICA_TIMEOUT = -3 };

struct zmIcaAlarmSlot {
    int active;              // open at the server
    int pending;             // raised in this pass, not yet written
    char dpId[ZM_DP_ID_LEN]; // the alarm DP that opened it
};

struct zmIcaRec {
    int enabled; // in the configuration with a frequency of at least 1
    char *host;  // name or dotted address; the key
    int port;
    int frequency;  // seconds between probes
    int threshold;  // slow-connection threshold in ms; -1 none
    int timeout;    // seconds to wait for the greeting
    int lastResult; // ms, or ZM_ICA_FAILED / NO_DNS / TIMEOUT
    int sent;       // an alarm went out; 0 after any clear
    time_t nextDue;
    time_t lastPass;
    int raised; // an alarm was raised in this pass
    zmIcaAlarmSlot slots[ZM_ICA_ALARMS];
    zmCalcRec connTimeStats; // ms of every good probe
    zmCalcRec availStats;    // 100 or 0 per probe
};

struct zmIcaCfgRec {
    int enabled; // trend or alarms on: the thread probes
    int alarms;  // I0
    int trend;   // I1, or TO
};
extern zmIcaCfgRec g_zmIcaCfg;
// zmIcaRec entries in the order hosts first appeared; never shrunk while the
// agent runs (a host that leaves the configuration is disabled).
extern zmList g_zmIcaList;

// "ica.dbg" and the "ica" mutex.
void zmIcaInit();
void zmIcaLock(const char *caller);
void zmIcaUnlock(const char *caller);

// Switches off, the list emptied (records freed).
void zmIcaCfgReset();
// The ICA keys of a configuration text (TO, I0, I1, II), then the dump and
// the clears of what is no longer checked. Takes "ica".
void zmIcaParse(const char *text);
// One II value: host, port, frequency, threshold, timeout (TAB-separated).
void zmIcaParseEntry(const char *value);

// Port 1494, threshold -1, timeout 5, the rest 0; NULL after a line in agent.dbg.
zmIcaRec *zmIcaAllocate();

// "ICA Cfg:" into ica.dbg, or through zmConsoleOut (outFile NULL: stdout).
void zmIcaCfgLog();
void zmIcaCfgPrint(const char *outFile);

// One probe: the result into rec->lastResult (and returned); reason
// (ZM_ERR_LEN bytes) says why, or is empty.
int zmIcaProbe(zmIcaRec *rec, char *reason);
// A probe with its result on standard output, as the console test shows it.
void zmIcaPrintResult(zmIcaRec *rec);
// Tests: the probe a pass runs (empty: zmIcaProbe).
void zmIcaSetProbeFn(std::function<int(zmIcaRec *rec, char *reason)> probe);

// One pass: the due hosts probed, their alarms raised and cleared. Takes "ica".
void zmIcaRun();

// The clear ('S') of one open alarm of a record, naming the DP that opened it.
void zmIcaClearDp(zmIcaRec *rec, int alarm);
inline void zmIcaClearDnsFail(zmIcaRec *rec)
{
    zmIcaClearDp(rec, ZM_ICA_DNS_FAIL);
}
inline void zmIcaClearConnTo(zmIcaRec *rec)
{
    zmIcaClearDp(rec, ZM_ICA_CONN_TO);
}
inline void zmIcaClearConnFail(zmIcaRec *rec)
{
    zmIcaClearDp(rec, ZM_ICA_CONN_FAIL);
}
inline void zmIcaClearConnTime(zmIcaRec *rec)
{
    zmIcaClearDp(rec, ZM_ICA_CONN_TIME);
}
// Every open alarm of the disabled records, or of all with ICA alarms off.
void zmIcaClearAlarms();

// The ICA part of the trend (heap text) or NULL; restarts the statistics.
// Takes "ica".
char *zmIcaTrendPkt();

[[noreturn]] void icaThread();
// The steps before the loop: reset, the warm-up gate, the first parse.
void zmIcaThreadStart();
// One loop pass without its one-second sleep.
void zmIcaThreadPass();
// Forgets the thread's configuration CRC and pass time (tests).
void zmIcaThreadReset();

void zmIcaConnect();
