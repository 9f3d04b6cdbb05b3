#include "robot/perfcmds.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "robot/handlers.h"
#include "robot/procsvc.h"
#include "robot/resulttext.h"
#include "robot/sampler.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/osfacts.h"
#include "zm/platform/platform.h"

namespace
{

const char *const kChart = "zmCmdPastHour";

// Appends a formatted row; the text grows only by what the row needs.
void appendf(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string *out, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        size_t at = out->size();
        out->resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&(*out)[at], static_cast<size_t>(n) + 1, format, ap);
        out->resize(at + static_cast<size_t>(n));
    }
    va_end(ap);
}

struct ChartKind {
    const char *title;
    int disk;
    int sampled;
};

ChartKind kindOf(const char *op)
{
    if (std::strcmp(op, "chart cpu") == 0)
        return {"^~^CHART\n%% CPU Utilization\n", 0, 1};
    if (std::strcmp(op, "chart memory") == 0)
        return {"^~^CHART\n%% Physical Memory Utilization\n", 0, 1};
    if (std::strcmp(op, "chart disk usage") == 0)
        return {"^~^CHART\n%% Disk Utilization (%s)\n", 1, 1};
    if (std::strcmp(op, "chart memory (past hour)") == 0)
        return {"^~^CHART\n%% Physical Memory Utilization\n", 0, 0};
    if (std::strcmp(op, "chart disk usage (past hour)") == 0)
        return {"^~^CHART\n%% Disk Utilization (%s)\n", 1, 0};
    return {"^~^CHART\n%% CPU Utilization\n", 0, 0};
}

// The values the chart shows (caller holds "poll"); NULL for an unknown disk.
const double *valuesOf(const ChartKind &kind, const char *op, const std::string &disk)
{
    if (kind.disk) {
        zmDiskRec *rec = zmPollDiskFind(disk.c_str());
        return rec ? zmPollDiskHistory(rec) : nullptr;
    }
    return std::strstr(op, "memory") ? g_zmRobotPoll.memHistory : g_zmRobotPoll.cpuHistory;
}

std::string titleOf(const ChartKind &kind, const std::string &disk)
{
    std::string title;
    if (kind.disk)
        appendf(&title, kind.title, disk.c_str());
    else
        appendf(&title, kind.title, "");
    return title;
}

// The sample chart: the slot is set under "poll", the wait is outside it.
std::string sampleChart(zmCmd *cmd, const ChartKind &kind, int samples, const std::string &disk,
                        bool *unknown)
{
    zmChartSlot *slot = &g_zmRobotPoll.slots[cmd->workerNumber % ZM_CHART_SLOTS];
    zmRobotPollLock(kChart);
    if (!valuesOf(kind, cmd->opCode, disk)) {
        zmRobotPollUnlock(kChart);
        *unknown = true;
        return "";
    }
    slot->done = 0;
    slot->wanted = samples;
    slot->taken = 0;
    slot->start = g_zmRobotPoll.position < 0 ? ZM_POLL_HISTORY - 1 : g_zmRobotPoll.position;
    zmRobotPollUnlock(kChart);
    for (;;) {
        zmRobotPollLock(kChart);
        int done = slot->done;
        zmRobotPollUnlock(kChart);
        if (done)
            break;
        zmPlatSleep(2000);
    }
    zmRobotPollLock(kChart);
    // The N samples taken after the request: the slot current at the request is older.
    const double *values = valuesOf(kind, cmd->opCode, disk);
    std::string text = values ? zmChartText(titleOf(kind, disk).c_str(), values,
                                            (slot->start + 1) % ZM_POLL_HISTORY, samples)
                              : "";
    *slot = zmChartSlot{};
    zmRobotPollUnlock(kChart);
    return text;
}

} // namespace

std::string zmChartText(const char *title, const double *values, int first, int count)
{
    // First pass: the exact length, so a 1440-row chart is one allocation.
    size_t length = std::strlen(title);
    int rows = 0;
    char row[64];
    for (int i = 0; i < count; ++i) {
        int at = (first + i) % ZM_POLL_HISTORY;
        if (values[at] == -1.0)
            continue;
        length += static_cast<size_t>(
            std::snprintf(row, sizeof row, "%s\t%.2f\n", g_zmRobotPoll.timeHistory[at], values[at]));
        ++rows;
    }
    if (!rows)
        return "";
    std::string text;
    text.reserve(length);
    text = title;
    for (int i = 0; i < count; ++i) {
        int at = (first + i) % ZM_POLL_HISTORY;
        if (values[at] == -1.0)
            continue;
        int n = std::snprintf(row, sizeof row, "%s\t%.2f\n", g_zmRobotPoll.timeHistory[at], values[at]);
        text.append(row, static_cast<size_t>(std::min<int>(n, sizeof row - 1)));
    }
    return text;
}

void zmCmdPastHour(zmCmd *cmd)
{
    zmHandlerStart(cmd, kChart);
    ChartKind kind = kindOf(cmd->opCode);
    int samples = 0;
    if (kind.sampled) {
        std::string value;
        if (!zmHandlerParam(cmd, kChart, "# Samples", &value))
            return zmHandlerEnd(cmd, kChart);
        if (value.empty()) {
            zmHandlerMissing(cmd, kChart, "Samples");
            return zmHandlerEnd(cmd, kChart);
        }
        if (std::sscanf(value.c_str(), "%d", &samples) != 1 || samples < 1)
            samples = 60;
        if (samples > ZM_POLL_HISTORY)
            samples = ZM_POLL_HISTORY;
        zmDebugLog2(cmd->log, "zmCmdPastHour(): Samples = %d.\n", samples);
    }
    std::string disk;
    if (kind.disk) {
        if (!zmHandlerParam(cmd, kChart, "Disk", &disk))
            return zmHandlerEnd(cmd, kChart);
        if (disk.empty()) {
            zmHandlerMissing(cmd, kChart, "Disk");
            return zmHandlerEnd(cmd, kChart);
        }
        zmDebugLog2(cmd->log, "zmCmdPastHour(): Disk = '%s'.\n", disk.c_str());
    }
    bool unknown = false;
    std::string text;
    if (kind.sampled) {
        text = sampleChart(cmd, kind, samples, disk, &unknown);
    } else {
        zmRobotPollLock(kChart);
        const double *values = valuesOf(kind, cmd->opCode, disk);
        if (values) {
            int current = g_zmRobotPoll.position < 0 ? ZM_POLL_HISTORY - 1 : g_zmRobotPoll.position;
            text = zmChartText(titleOf(kind, disk).c_str(), values, zmPollSlotBefore(current, 719), 720);
        }
        unknown = !values;
        zmRobotPollUnlock(kChart);
    }
    if (unknown)
        zmCmdSetDynamic(cmd, "Disk '" + disk + "' does not exist.\n");
    else if (!text.empty())
        zmCmdSetDynamic(cmd, text);
    zmHandlerEnd(cmd, kChart);
}

std::string zmTopResult(int top, int ioOnly)
{
    static const char *const kSections[] = {"~CPU\n", "~MEMORY\n", "~HANDLES\n", "~THREADS\n", "~IO\n"};
    zmRobotPollLock("zmTopResult");
    std::string text;
    long n = std::min<long>(top, g_zmRobotPoll.procs.count);
    if (n > 0) {
        text = "^~^TOP\n";
        for (int kind = ioOnly ? ZM_TOP_IO : 0; kind < ZM_TOP_KINDS; ++kind) {
            text += kSections[kind];
            const std::vector<zmProcessRec *> &table = g_zmRobotPoll.top[kind];
            for (long i = 0; i < n && i < static_cast<long>(table.size()); ++i) {
                const zmProcessRec *r = table[static_cast<size_t>(i)];
                long pid = static_cast<long>(r->pid);
                std::string name = zmCellText(r->name ? r->name : "");
                appendf(&text, "{!PID=%ld\tProcess Name=%s}%ld{!}\t%s\t", pid, name.c_str(), pid,
                        name.c_str());
                if (kind == ZM_TOP_CPU)
                    appendf(&text, "%.1f\n", r->cpu);
                else if (kind == ZM_TOP_IO)
                    appendf(&text, "%llu\n", static_cast<unsigned long long>(r->io));
                else
                    appendf(&text, "%lu\n",
                            static_cast<unsigned long>(kind == ZM_TOP_MEMORY    ? r->memory
                                                       : kind == ZM_TOP_HANDLES ? r->handles
                                                                                : r->threads));
            }
        }
    }
    zmRobotPollUnlock("zmTopResult");
    return text;
}

void zmCmdTop(zmCmd *cmd)
{
    zmHandlerStart(cmd, "zmCmdTop");
    int top = 10;
    std::string value;
    if (!zmHandlerParam(cmd, "zmCmdTop", "Top", &value))
        return zmHandlerEnd(cmd, "zmCmdTop");
    if (!value.empty() && (std::sscanf(value.c_str(), "%d", &top) != 1 || top <= 0 || top > 10))
        top = 10;
    zmDebugLog2(cmd->log, "zmCmdTop(): Top = %d\n", top);
    std::string text = zmTopResult(top, std::strcmp(cmd->opCode, "top io") == 0);
    if (!text.empty())
        zmCmdSetDynamic(cmd, text);
    zmHandlerEnd(cmd, "zmCmdTop");
}

std::string zmVitalsResult()
{
    zmRobotPollLock("zmVitalsResult");
    const zmRobotPollRec &p = g_zmRobotPoll;
    const zmPdhValues &c = p.counters;
    std::string t = "^~^VITALS\n";
    appendf(&t, "CPU\t%.2f\nPhysical Memory\t%.2f\nVirtual Memory\t%.2f\n", c.cpu, p.physMem, p.virtMem);
    appendf(&t, "Uptime\t%d\nIO Read Bytes/sec\t%d\nIO Write Bytes/sec\t%d\n", c.uptime, c.fileRead,
            c.fileWrite);
    appendf(&t, "Handles\t%lu\nThreads\t%lu\nProcesses\t%d\n", p.handles, p.threads, c.processes);
    appendf(&t, "Context Switches/sec\t%.2f\nPages/sec\t%.2f\n%% Disk Time\t%.2f\n", c.contextSwitches,
            c.pages, c.diskTime);
    appendf(&t, "Active Sessions\t%d\nInactive Sessions\t%d\nTotal Sessions\t%d\n", c.activeSessions,
            c.inactiveSessions, c.totalSessions);
    for (zmListNode *n = p.disks.head; n; n = n->next) {
        auto *d = static_cast<zmDiskRec *>(n->data);
        if (d->present && d->active)
            appendf(&t, "Disk\t%s %.2f\n", d->mountPoint, d->used);
    }
    zmRobotPollUnlock("zmVitalsResult");
    return t;
}

void zmCmdVitals(zmCmd *cmd)
{
    zmHandlerStart(cmd, "zmCmdVitals");
    std::string text = zmVitalsResult();
    if (text.empty())
        zmCmdSetResult(cmd, "Error getting vitals.");
    else
        zmCmdSetDynamic(cmd, text);
    zmHandlerEnd(cmd, "zmCmdVitals");
}

std::string zmIPhonePerfResults(int history)
{
    const zmRobotPollRec &p = g_zmRobotPoll;
    std::string t = "iPhone Perf|Start\n";
    if (history > 0 && p.position >= 0) {
        for (const double *values : {p.cpuHistory, p.memHistory})
            for (int i = history; i >= 1; --i) {
                double v = values[zmPollSlotBefore(p.position, i)];
                if (v != -1.0)
                    appendf(&t, values == p.cpuHistory ? "PVC|%.2f\n" : "PVM|%.2f\n", v);
            }
    }
    const zmPdhValues &c = p.counters;
    appendf(&t, "CPU|%.2f\nMEM|%.2f\nVM|%.2f\n", c.cpu, p.physMem, p.virtMem);
    appendf(&t, "UPT|%d\nIOR|%d\nIOW|%d\n", c.uptime, c.fileRead, c.fileWrite);
    appendf(&t, "HAN|%lu\nTHR|%lu\nPRO|%d\n", p.handles, p.threads, c.processes);
    appendf(&t, "CON|%.2f\nPAG|%.2f\nDIS|%.2f\n", c.contextSwitches, c.pages, c.diskTime);
    appendf(&t, "ASS|%d\nISS|%d\nTSS|%d\n", c.activeSessions, c.inactiveSessions, c.totalSessions);
    t += "iPhone Perf|End\n";
    return t;
}

int zmIPhoneProcsResult(std::string *text, std::string *err)
{
    zmRobotPollLock("zmIPhoneProcsResult");
    int ok = 0;
    if (!g_zmRobotPoll.procs.list.head) {
        *err = "Could not get process list.";
    } else {
        zmProcessSortByName();
        std::string rows;
        for (zmListNode *n = g_zmRobotPoll.procs.list.head; n; n = n->next) {
            auto *r = static_cast<zmProcessRec *>(n->data);
            if (!r->active)
                continue;
            std::string user, domain;
            zmProcessUserDomain(r, &user, &domain);
            appendf(&rows, "%s|%ld|%s|%.2f|%d\n", r->name ? r->name : "", static_cast<long>(r->pid),
                    domain.c_str(), r->cpu, r->memory);
        }
        if (rows.empty()) {
            *err = "No processes matched regex parameter.";
        } else {
            *text = "iPhone Procs|Start\n" + rows + "iPhone Procs|End\n";
            ok = 1;
        }
    }
    zmRobotPollUnlock("zmIPhoneProcsResult");
    return ok;
}

int zmIPhoneUsersRun(zmCmd *cmd, int timeoutSeconds, std::string *text)
{
    return zmRunCapture(cmd, {"cscript", "/nologo", "iphoneUsers.vbs"}, zmHomePath("scripts"), timeoutSeconds,
                        text);
}

int zmDotNet2Present()
{
    std::string dll = zmPlatGetWindowsDirectory() + ZM_PATH_SEP_STR
                      "Microsoft.NET" ZM_PATH_SEP_STR "Framework" ZM_PATH_SEP_STR "v2.0.50727" ZM_PATH_SEP_STR
                      "mscorlib.dll";
    return zmPathExists(dll.c_str());
}

void zmCmdIPhonePerf(zmCmd *cmd)
{
    zmHandlerStart(cmd, "zmCmdIPhonePerf");
    zmRobotPollLock("zmCmdIPhonePerf");
    std::string text = zmIPhonePerfResults(0);
    zmRobotPollUnlock("zmCmdIPhonePerf");
    if (text.empty())
        zmCmdSetResult(cmd, "Error iphone perfs.");
    else
        zmCmdSetDynamic(cmd, text);
    zmHandlerEnd(cmd, "zmCmdIPhonePerf");
}

void zmIPhoneProcs(zmCmd *cmd)
{
    zmHandlerStart(cmd, "zmCmdProcess");
    std::string text, err;
    if (zmIPhoneProcsResult(&text, &err))
        zmCmdSetDynamic(cmd, text);
    else
        zmCmdSetResult(cmd, err);
    zmHandlerEnd(cmd, "zmCmdProcess");
}

void zmCmdIPhoneUsers(zmCmd *cmd)
{
    zmHandlerStart(cmd, "zmCmdIPhoneUsers");
    std::string text;
    if (zmIPhoneUsersRun(cmd, zmHandlerTimeout(cmd), &text) && !text.empty())
        zmCmdSetDynamic(cmd, text);
    else
        zmCmdSetResult(cmd, "Failed to run termserverSessions.vbs.");
    zmHandlerEnd(cmd, "zmCmdIPhoneUsers");
}

void zmCmdIPhoneTaskManager(zmCmd *cmd)
{
    zmHandlerStart(cmd, "zmCmdIPhoneTaskManager");
    zmRobotPollLock("zmCmdIPhoneTaskManager");
    // One sample throughout: the sampler waits at most the users script's 30 s.
    std::string all = zmIPhonePerfResults(20);
    if (!all.empty()) {
        std::string users, procs, err;
        if (zmIPhoneUsersRun(cmd, 30, &users))
            all += users;
        if (zmIPhoneProcsResult(&procs, &err))
            all += procs;
    }
    zmRobotPollUnlock("zmCmdIPhoneTaskManager");
    if (all.empty())
        zmCmdSetResult(cmd, "Error iphone task manager.");
    else
        zmCmdSetDynamic(cmd, all);
    zmHandlerEnd(cmd, "zmCmdIPhoneTaskManager");
}

void zmCmdIPhoneEventLog(zmCmd *cmd)
{
    const char *name = "zmCmdIPhoneEventLog";
    zmHandlerStart(cmd, name);
    std::string params;
    if (!zmHandlerParam(cmd, name, "PARAMS", &params, ZM_PARAM_TEXT_MAX))
        return zmHandlerEnd(cmd, name);
    if (params.empty()) {
        zmHandlerMissing(cmd, name, "PARAMS");
        return zmHandlerEnd(cmd, name);
    }
    zmDebugLog2(cmd->log, "zmCmdIPhoneEventLog(): Decoded Params: '%s'\n", params.c_str());
    if (!zmDotNet2Present()) {
        zmCmdSetResult(cmd, "iPhone Msg|This action requires .NET V2 installed on the remote machine.");
        return zmHandlerEnd(cmd, name);
    }
    // PARAMS is the program's argument text, split by the command-line rules.
    std::vector<std::string> argv = zmLaunchSplitCommandLine(params);
    argv.insert(argv.begin(), zmHomePath("bin" ZM_PATH_SEP_STR "iphoneEventLog" ZM_EXE_SUFFIX));
    zmRunAdminScript(cmd, argv, zmHomePath("scripts"), zmHandlerTimeout(cmd),
                     "Failed to run iphoneEventlogs.vbs.", name);
    zmHandlerEnd(cmd, name);
}
