// The module logs: one text file per module in <home>/log, written under the
// process-wide 'debug' mutex with a 20-character local-time prefix, rotated
// to "<name before the first dot>.1" near the size cap.
//   zmDebugRecAllocate, zmDebugOpen, zmDebugClose   a log's life
//   zmDebugLog, zmDebugLogText, zmDebugLogNewline   the agent's writer
//   zmDebugLog2                                     the sister programs' writer
//   zmDebugWrite                                    the writer with its options
//   zmDebugTimestamp                                the prefix (per thread)
//   zmAdvLogApply                                   advanced logging on/off
//   zmLogSet...                                     cap, logging-off and
//                                                   advanced-logging switches
// Writes never fail the caller: a closed log just loses the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "common/mutex.h"

struct zmDebugRec {
    int fd;            // -1 while closed
    int64_t size;      // bytes counted since the file was opened
    char *name;        // file name in the log folder, e.g. "agent.dbg"
    char *rotatedName; // e.g. "agent.1"
};

// The logs the library itself writes to or switches (records are made by
// each program's start-up with zmDebugRecAllocate).
extern zmDebugRec *zmDbgAgent, *zmDbgData, *zmDbgPoll, *zmDbgCollection, *zmDbgProfile, *zmDbgTrend,
    *zmDbgAgentPing, *zmDbgCommunication, *zmDbgAlarm, *zmDbgUrl, *zmDbgVirtualAgent, *zmDbgIca;

// The 'debug' mutex of every log write; zmDebugMutexInit names it "debug".
extern zmMutex zmMutexDebug;
void zmDebugMutexInit();

// --- settings --------------------------------------------------------------
constexpr int64_t ZM_LOG_CAP_DEFAULT = 10485760;
void zmLogSetCap(int64_t bytes);
// A cap given in megabytes (computed in 64 bits); mb <= 0 leaves it alone.
void zmLogSetCapMb(int mb);
int64_t zmLogGetCap();
// Megabytes to bytes without 32-bit overflow.
int64_t zmMbToBytes(int mb);
// Logging off (console test modes): no record is made, nothing is written.
void zmLogSetOff(int off);
int zmLogIsOff();
// Advanced logging: while off only "agent.dbg" and "data.dbg" open.
void zmLogSetAdvanced(int on);
int zmLogIsAdvanced();

// --- writer options ----------------------------------------------------------
enum : unsigned {
    ZM_LOG_THREAD_ID = 1,    // "[%lu] " with the thread id after the prefix
    ZM_LOG_FORCE_LF = 2,     // a text without a final line feed gets one
    ZM_LOG_ROTATE_AFTER = 4, // rotate after the write that passed the cap
};
// Options of zmDebugLog for this process (the updaters set THREAD_ID |
// FORCE_LF); 0 by default.
void zmLogSetStyle(unsigned flags);
unsigned zmLogGetStyle();

// --- a log's life ------------------------------------------------------------
void zmDebugRecAllocate(const char *name, zmDebugRec **rec);
// Moves an existing file to the backup and opens a new one; lock = 1 takes
// the 'debug' mutex (0 only from inside the writer, which holds it).
void zmDebugOpen(zmDebugRec **rec, int lock);
void zmDebugClose(zmDebugRec **rec, int lock);
// Closes and frees a record and sets the pointer to NULL (programs keep
// their logs to the end; tests and console modes start over).
void zmDebugRecFree(zmDebugRec **rec);

// --- writing -------------------------------------------------------------------
void zmDebugLog(zmDebugRec **rec, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zmDebugLogText(zmDebugRec **rec, const char *text);
void zmDebugLog2(zmDebugRec **rec, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zmDebugLogNewline(zmDebugRec **rec);
// The one writer behind them; flags as above.
void zmDebugWrite(zmDebugRec **rec, const char *text, size_t len, unsigned flags, const char *caller);
// Several entries, each stamped as zmDebugWrite stamps one, in one write:
// a caller that has two lines in hand pays for one system call.
void zmDebugWriteEntries(zmDebugRec **rec, std::span<const std::string_view> texts, unsigned flags,
                         const char *caller);
// "%m-%d-%Y %H:%M:%S " of the local time (20 characters) in this thread's
// buffer; "no_time" padded with spaces when the clock cannot be read.
const char *zmDebugTimestamp();

// --- advanced logging ------------------------------------------------------------
// The collect key `LA` as last parsed; on at program start, as its default.
void zmLogSetCollectLA(int on);
// Worker logs of the pools (virtual agents, URL checks) are switched by
// their modules: each hook is called with 1 (open) or 0 (close).
void zmAdvLogAddHook(std::function<void(int on)> hook);
void zmAdvLogClearHooks();
// Reads `advlog`, sets advanced logging to LA or advlog and opens or closes
// the module logs; returns whether `advlog` is present.
int zmAdvLogApply();
