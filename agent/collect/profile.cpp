#include "agent/collect/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "agent/collect/agentping.h"
#include "agent/collect/apps.h"
#include "agent/collect/collection.h"
#include "agent/collect/packets.h"
#include "agent/collect/poll.h"
#include "agent/core/comrec.h"
#include "agent/core/lanping.h"
#include "common/exclude.h"
#include "common/files.h"
#include "common/home.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/spool.h"
#include "common/statefile.h"
#include "common/strings.h"
#include "sysinfo/disks.h"
#include "sysinfo/profilefacts.h"
#include "zm/platform/clock.h"

namespace
{

// The log and the print: the table's order with the page file's location
// before its total and page size.
const int kLogOrder[ZM_PROFILE_ENTRIES] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           14, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22};
// The system block of the profile packet.
const int kPacketOrder[21] = {6, 9, 5, 8, 7, 1, 3, 2, 4, 12, 13, 14, 0, 16, 17, 15, 18, 19, 20, 21, 22};

const char kDiskSpecials[] = " \t";

// "\ooo" at i: a backslash and three octal digits of one byte.
bool isOctalEscape(std::string_view s, size_t i)
{
    return s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
           s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7';
}

zmProfileEntry &entryOf(zmProfileRec *rec, size_t i)
{
    return rec->*g_zmProfileEntries[i].field;
}

template <class F> void eachDisk(zmProfileRec *rec, F &&f)
{
    for (zmListNode *n = rec->disks ? rec->disks->head : nullptr; n; n = n->next)
        if (auto *d = static_cast<zmDiskRec *>(n->data))
            f(d);
}

template <class F> void eachApp(zmProfileRec *rec, F &&f)
{
    for (zmListNode *n = rec->apps.head; n; n = n->next)
        if (auto *a = static_cast<zmAppRec *>(n->data))
            f(a);
}

// The profile packet and its summary name the disks the machine has now:
// a removed one stays in the list, but no longer present.
template <class F> void eachListedDisk(zmProfileRec *rec, F &&f)
{
    eachDisk(rec, [&](zmDiskRec *d) {
        if (d->present)
            f(d);
    });
}

std::string sizeText(double mb)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.0f", mb);
    return buf;
}

// A heap copy for the callers that free with zmFreeMemory; NULL and the
// failure into profile.dbg when memory ran out.
char *heapText(const std::string &text, const char *failure)
{
    char *out = static_cast<char *>(zmAllocateMemory(text.size() + 1));
    if (!out) {
        zmDebugLogText(&zmDbgProfile, failure);
        return nullptr;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

std::vector<std::string> splitIps(const char *text)
{
    std::vector<std::string> out;
    std::string s = text;
    for (size_t at = 0;;) {
        size_t semi = s.find(';', at);
        out.push_back(s.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
        if (semi == std::string::npos)
            return out;
        at = semi + 1;
    }
}

// The lines of the log and the print.
std::vector<std::string> profileLines(zmProfileRec *rec)
{
    std::vector<std::string> lines{"Current System Profile:\n"};
    for (int i : kLogOrder) {
        const zmProfileEntry &e = entryOf(rec, static_cast<size_t>(i));
        if (e.value)
            lines.push_back(std::string(g_zmProfileEntries[i].label) + e.value + "\n");
    }
    if (rec->disks && rec->disks->head) {
        lines.push_back("         Disks:\n");
        eachDisk(rec, [&](zmDiskRec *d) {
            lines.push_back(std::string("            ") + d->mountPoint + " " + sizeText(d->size) + "\n");
        });
    }
    if (rec->apps.head) {
        lines.push_back("          Apps:\n");
        eachApp(rec, [&](zmAppRec *a) {
            lines.push_back(std::string("            ") + a->name + " -> " + a->version + "\n");
        });
    }
    return lines;
}

void reopenProfileLog()
{
    zmDebugClose(&zmDbgProfile, 1);
    zmDebugOpen(&zmDbgProfile, 1);
}

// A heap text of a state file, or NULL when it is missing, empty or unreadable.
char *readState(const char *rel)
{
    std::string path = zmHomePath(rel);
    char err[ZM_ERR_LEN] = "";
    return zmPathExists(path.c_str()) ? zmFileReadAlloc(path.c_str(), err) : nullptr;
}

char *readStateOrPrev(const char *rel, const char *prevRel)
{
    char *text = readState(rel);
    return text ? text : readState(prevRel);
}

// The collection thread's profile step.
struct StepState {
    zmProfileRec rec{};
    bool made = false;
    time_t due = 0;
    int baseline = 0;
    int appsBaseline = 0;
    int sendNow = 0;
};

StepState &stepState()
{
    static StepState s;
    if (!s.made) {
        zmProfileInit(&s.rec);
        s.made = true;
    }
    return s;
}

// The change check works on the pass's copy of the disk list; the flags it
// consumed there go to the shared list too, so that each addition and
// removal counts once. A disk that came back meanwhile keeps its flags.
void consumeDiskFlags(zmProfileRec *rec, const std::vector<std::pair<int, int>> &before)
{
    if (!rec->disks || rec->disks == &g_zmDiskList)
        return;
    zmPollLock("zmProfileStep");
    size_t i = 0;
    eachDisk(rec, [&](zmDiskRec *d) {
        zmDiskRec *shared = i < before.size() ? zmDiskFind(&g_zmDiskList, d->mountPoint) : nullptr;
        if (shared) {
            if (before[i].first && !d->isNew)
                shared->isNew = 0;
            if (before[i].second && !d->present && !shared->active)
                shared->present = 0;
        }
        i++;
    });
    zmPollUnlock("zmProfileStep");
}

void inventoryStep(StepState &s, const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs,
                   time_t pollTime, const char *timeText)
{
    // A run that did not scan (apps switch off) or failed to read the key
    // knows nothing about what is installed: nothing counts as removed.
    if (g_zmProfileCfg.apps != 1 || zmAppsReadFailed())
        return;
    const zmAlarmCfgRec &a = g_zmAlarmCfg;
    if (a.alarmingEnabled && (a.alarmOnApps || a.alarmOnPubApps)) {
        if (s.appsBaseline) {
            zmCheckHeapAndAbort("Before Apps Change");
            int changed = zmProfileAppsChange(&s.rec.apps, trendCfg, trend, procs, pollTime, timeText,
                                              timeText, a.alarmOnApps, a.alarmOnPubApps);
            zmCheckHeapAndAbort("After Apps Change");
            if (changed) {
                zmCheckHeapAndAbort("Before zmProfileAppsState 1");
                zmProfileAppsState(&s.rec);
                zmCheckHeapAndAbort("After zmProfileAppsState 1");
            }
        } else {
            zmCheckHeapAndAbort("Before zmProfileAppsState 2");
            zmProfileAppsState(&s.rec);
            zmCheckHeapAndAbort("After zmProfileAppsState 2");
        }
    } else if (!s.appsBaseline) {
        zmCheckHeapAndAbort("Before zmProfileAppsState 3");
        zmProfileAppsState(&s.rec);
        zmCheckHeapAndAbort("After zmProfileAppsState 3");
    }
    s.appsBaseline = 1;
}

} // namespace

// --- the record ------------------------------------------------------------------

// --- the run -----------------------------------------------------------------------

int getProfileWin32(const zmProfileCfgRec *cfg, zmProfileRec *rec, int appsFirstFill)
{
    if (cfg->system == 1) {
        if (!getOSInfo(rec))
            zmDebugLogText(&zmDbgProfile, "Call to getOSInfo() returned failure.\n");
        if (!getSystemInfo(rec))
            zmDebugLogText(&zmDbgProfile, "Call to getSystemInfo() returned failure.\n");
        if (!getRegInfo(rec))
            zmDebugLogText(&zmDbgProfile, "Call to getRegInfo() returned failure.\n");
    }
    if (cfg->memory || cfg->system) {
        if (!getMemoryInfo(rec))
            zmDebugLogText(&zmDbgProfile, "Call to getMemoryInfo() returned failure.\n");
    }
    if (cfg->apps == 1) {
        if (!getAppsWin32(rec, appsFirstFill, zmAgentAppsScan()))
            zmDebugLogText(&zmDbgProfile, "Call to getAppsWin32() returned failure.\n");
    }
    return 1;
}

void zmGetProfile(const zmProfileCfgRec *cfg, zmProfileRec *rec)
{
    zmAppsReadFailedClear();
    reopenProfileLog();
    zmDebugLogText(&zmDbgProfile, "Start of profile.\n");
    zmDebugLogText(&zmDbgProfile, "Current profile configuration:\n");
    zmDebugLogText(&zmDbgProfile, cfg->memory ? "  Memory information is enabled.\n"
                                              : "  Memory information is disabled.\n");
    zmDebugLogText(&zmDbgProfile,
                   cfg->disk ? "  Disk information is enabled.\n" : "  Disk information is disabled.\n");
    zmDebugLogText(&zmDbgProfile, cfg->system ? "  System information is enabled.\n"
                                              : "  System information is disabled.\n");
    zmDebugLogText(&zmDbgProfile, cfg->apps ? "  Application information is enabled.\n"
                                            : "Application information is disabled.\n");
    for (size_t i = 0; i < ZM_PROFILE_ENTRIES; i++)
        entryOf(rec, i).seen = entryOf(rec, i).changed = 0;
    eachApp(rec, zmAppRecResetFlags);

    getProfileWin32(cfg, rec, rec->apps.head == nullptr);

    zmProfileEntry &ip = rec->ipAddress;
    if (ip.changed && ip.value && ip.prev) {
        std::vector<std::string> now = splitIps(ip.value), before = splitIps(ip.prev);
        bool same = now.size() == before.size();
        for (const std::string &a : now)
            same = same && std::find(before.begin(), before.end(), a) != before.end();
        if (same) {
            ip.changed = 0;
            zmDebugLogText(&zmDbgProfile,
                           "IP Address change canceled since same values, just in a different order.\n");
        }
    }
    zmProfileLog(rec);
    zmDebugLogText(&zmDbgProfile, "End of profile.\n");
    zmDebugClose(&zmDbgProfile, 1);
}

int zmProfileChange(zmProfileRec *rec, const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs,
                    time_t pollTime, const char *t1, const char *t2, int send)
{
    int counted = 0;
    for (size_t i = 0; i < ZM_PROFILE_ENTRIES; i++) {
        zmProfileEntry &e = entryOf(rec, i);
        if (!e.changed)
            continue;
        if (zmExcludeListMatch('H', g_zmProfileEntries[i].excludeObject, nullptr, nullptr, e.value, e.prev))
            e.changed = 0;
        else
            counted++;
    }
    std::vector<zmDiskRec *> added, removed;
    eachDisk(rec, [&](zmDiskRec *d) {
        bool isAdded = d->isNew, isRemoved = !d->active && d->present;
        if (!isAdded && !isRemoved)
            return;
        if (zmExcludeListMatch('H', d->mountPoint, nullptr, nullptr, nullptr, nullptr)) {
            (isAdded ? d->isNew : d->present) = 0;
            return;
        }
        (isAdded ? added : removed).push_back(d);
    });
    if (!counted && added.empty() && removed.empty())
        return 0;
    if (send) {
        char id[ZM_DP_ID_LEN];
        zmLogIdAlarm(pollTime, t1, id);
        std::string text = zmPacketHead(id, t1, t2);
        for (size_t i = 0; i < ZM_PROFILE_ENTRIES; i++) {
            const zmProfileEntry &e = entryOf(rec, i);
            if (e.changed && e.prev && e.value && std::strcmp(e.prev, e.value) != 0)
                text += std::string("H\n") + g_zmProfileEntries[i].name + "\n4" + e.prev + "\n5" + e.value +
                        "\n\n";
        }
        for (auto [list, line] : {std::pair{&added, "H\nDisk added\n2"}, {&removed, "H\nDisk removed\n3"}})
            for (zmDiskRec *d : *list)
                text += line + std::string(d->mountPoint) + " " + sizeText(d->size) + "\n\n\n";
        zmChangePktQueue(id, pollTime, text, trendCfg, trend, procs, t1, t2);
    }
    for (zmDiskRec *d : added)
        d->isNew = 0;
    for (zmDiskRec *d : removed)
        d->present = 0;
    return 1;
}

// --- state files -------------------------------------------------------------------

std::string zmStateFieldEscape(std::string_view text, const char *specials)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\r' && c != '\n' && !(c && std::strchr(specials, c)) && !isOctalEscape(text, i)) {
            out += text[i];
            continue;
        }
        char buf[8];
        snprintf(buf, sizeof buf, "\\%03o", c);
        out += buf;
    }
    return out;
}

std::string zmStateFieldUnescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (isOctalEscape(text, i)) {
            out +=
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> zmStateLines(const char *text)
{
    return zmLines(text ? text : "", zmLineEnd::OneCr);
}

int zmStateFileWrite(const char *rel, const char *prevRel, const std::string &text, char *err)
{
    std::string path = zmHomePath(rel), prev = zmHomePath(prevRel);
    zmPlatMakeDirs(zmHomePath("state"));
    if (zmPathExists(path.c_str()))
        zmFileReplace(path.c_str(), prev.c_str());
    return zmFileWriteText(path.c_str(), text.c_str(), 0, err);
}

void zmProfileState(zmProfileRec *rec)
{
    std::string text;
    for (size_t i = 0; i < ZM_PROFILE_ENTRIES; i++)
        if (const char *v = entryOf(rec, i).value)
            text += std::string(g_zmProfileEntries[i].name) + ": " + zmStateFieldEscape(v, "") + "\n";
    text += "Disks:\n";
    // Mount points without blanks: the disk lines are split at blanks.
    eachDisk(rec, [&](zmDiskRec *d) {
        text += zmStateFieldEscape(d->mountPoint, kDiskSpecials) + " " + sizeText(d->size) + " " +
                std::to_string(d->active) + "\n";
    });
    char err[ZM_ERR_LEN] = "";
    if (!zmStateFileWrite(ZM_SYSTEM_STATE, ZM_SYSTEM_PREV, text + "EOF", err))
        zmDebugLog(&zmDbgProfile,
                   "zmProfileState(): Failed to open profile state file for writing. Emsg: '%s'", err);
}

void zmProfileStateRead(zmProfileRec *rec, const char *text)
{
    bool disks = false;
    for (const std::string &line : zmStateLines(text)) {
        if (line.compare(0, 3, "EOF") == 0)
            continue;
        if (!disks) {
            if (line == "Disks:") {
                disks = true;
                continue;
            }
            size_t sep = line.find(": ");
            if (sep == std::string::npos)
                continue;
            for (size_t i = 0; i < ZM_PROFILE_ENTRIES; i++) {
                if (line.compare(0, sep, g_zmProfileEntries[i].name) != 0)
                    continue;
                zmStrAssign(&entryOf(rec, i).value, zmStateFieldUnescape(line.substr(sep + 2)).c_str());
                break;
            }
            continue;
        }
        std::vector<std::string> fields;
        for (size_t at = 0; at <= line.size();) {
            size_t sp = line.find(' ', at);
            std::string f = line.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
            if (!f.empty())
                fields.push_back(f);
            if (sp == std::string::npos)
                break;
            at = sp + 1;
        }
        if (fields.size() < 3 || !rec->disks)
            continue;
        std::string mount = zmStateFieldUnescape(fields[0]);
        if (mount.empty() || zmDiskFind(rec->disks, mount.c_str()))
            continue;
        zmDiskRec *d = diskAllocateRecord();
        if (!d || !zmStrAssign(&d->mountPoint, mount.c_str()) || !zmListAppend(rec->disks, d)) {
            zmDiskRecFree(&d);
            continue;
        }
        d->size = std::strtod(fields[1].c_str(), nullptr);
        d->present = std::atoi(fields[2].c_str()) ? 1 : 0;
    }
}

void zmProfileBaselineLoad(zmProfileRec *rec, int *systemLoaded, int *appsLoaded)
{
    *systemLoaded = *appsLoaded = 0;
    if (char *text = readStateOrPrev(ZM_SYSTEM_STATE, ZM_SYSTEM_PREV)) {
        zmProfileStateRead(rec, text);
        zmFreeMemory(text);
        *systemLoaded = 1;
    }
    if (char *text = readStateOrPrev(ZM_APPS_STATE, ZM_APPS_PREV)) {
        zmProfileAppsStateRead(&rec->apps, text);
        zmFreeMemory(text);
        *appsLoaded = 1;
    }
}

// --- packets -----------------------------------------------------------------------

int zmChangePktQueue(const char *id, time_t t, const std::string &text, const zmTrendCfgRec *trendCfg,
                     zmTrendRec trend, zmProcessList *procs, const char *t1, const char *t2)
{
    if (!zmLogDp(id, t, 'g', static_cast<int>(text.size()), text.c_str()))
        return 0;
    if (char *diag = buildTrendPkt(trendCfg, trend, id, t1, t2, 1, procs)) {
        zmLogDp(id, t, 'D', static_cast<int>(std::strlen(diag)), diag);
        zmDebugLog(&zmDbgAlarm, "INITIAL DIAG:\n%s", diag);
        zmFreeMemory(diag);
    }
    return 1;
}

char *zmPublishedAppsRead()
{
    std::string path = zmHomePath(ZM_PUBLISHED_APPS_STATE);
    if (!zmPathExists(path.c_str()))
        return nullptr;
    char err[ZM_ERR_LEN] = "";
    for (int attempt = 0; attempt < 3; attempt++) {
        if (attempt)
            zmPlatSleep(1000);
        if (char *text = zmFileReadAlloc(path.c_str(), err))
            return text;
    }
    return nullptr;
}

char *buildProfileSummaryPkt(zmProfileRec *rec)
{
    std::string text = "u\n\n1";
    if (rec->cpuCount.value)
        text += rec->cpuCount.value;
    std::string mounts;
    eachListedDisk(
        rec, [&](zmDiskRec *d) { mounts += (mounts.empty() ? "" : "\t") + std::string(d->mountPoint); });
    if (!mounts.empty())
        text += "\n2" + mounts;
    text += "\n4" + g_zmComRec.serverAddr;
    for (const zmAgentPingPeer &peer : zmAgentPingPeers())
        text += "\t" + peer.address;
    text += "\n";
    return heapText(text, "buildProfileSummaryPkt() failed to allocate space for it's buffer.\n");
}

char *buildProfilePkt(const zmProfileCfgRec *cfg, zmProfileRec *rec, const char *t1, const char *t2)
{
    std::string body;
    if (cfg->memory) {
        if (rec->physicalMemory.value)
            body += std::string("M\nPHYS\n7") + rec->physicalMemory.value + "\n\n";
        if (rec->virtualMemory.value)
            body += std::string("M\nVIRT\n7") + rec->virtualMemory.value + "\n\n";
    }
    if (cfg->disk)
        eachListedDisk(rec, [&](zmDiskRec *d) {
            body += std::string("D\n") + d->mountPoint + "\n7" + sizeText(d->size) + "\n\n";
        });
    if (cfg->system) {
        body += "S\n\n";
        for (int i : kPacketOrder)
            if (const char *v = entryOf(rec, static_cast<size_t>(i)).value)
                body += std::string("?") + g_zmProfileEntries[i].name + "\n" + v + "\n";
        if (char *published = zmPublishedAppsRead()) {
            body += published;
            zmFreeMemory(published);
        }
        body += "\n";
    }
    if (cfg->apps) {
        int scanFailed = zmAppsReadFailed();
        eachApp(rec, [&](zmAppRec *a) {
            if (zmAppListed(a, scanFailed))
                body += std::string("A\n") + a->name + "\n1" + a->version + "\n\n";
        });
    }
    if (body.empty())
        return nullptr;
    std::string text = zmPacketHead() + (t1 ? t1 : "") + "\n" + (t2 ? t2 : "") + "\n" + body;
    if (char *summary = buildProfileSummaryPkt(rec)) {
        text += summary;
        zmFreeMemory(summary);
    }
    return heapText(text, "buildProfilePkt() failed to allocate space for it's buffer.\n");
}

// --- logs --------------------------------------------------------------------------

void zmProfileLog(zmProfileRec *rec)
{
    for (const std::string &line : profileLines(rec))
        zmDebugLogText(&zmDbgProfile, line.c_str());
}

void zmProfilePrint(zmProfileRec *rec, const char *outFile)
{
    std::string text;
    for (const std::string &line : profileLines(rec))
        text += line;
    zmConsoleOut(text.c_str(), outFile);
}

void zmProfileDisabledLog()
{
    reopenProfileLog();
    zmDebugLogText(&zmDbgProfile, "Profiling is currently disabled.\n");
    zmDebugClose(&zmDbgProfile, 1);
}

// --- the step ----------------------------------------------------------------------

void zmProfileStepStart()
{
    StepState &s = stepState();
    zmProfileFree(&s.rec);
    s.due = zmDueTimeRead('F');
    s.sendNow = 0;
    // The disks of the baseline join the shared list before the first scan.
    zmPollLock("zmProfileStepStart");
    s.rec.disks = &g_zmDiskList;
    zmProfileBaselineLoad(&s.rec, &s.baseline, &s.appsBaseline);
    zmPollUnlock("zmProfileStepStart");
}

void zmProfileStep(time_t now, int clockBack, const char *timeText, const zmTrendCfgRec *trendCfg,
                   zmTrendRec trend, zmProcessList *procs, time_t pollTime)
{
    StepState &s = stepState();
    s.rec.disks = trend.disks;
    zmCheckHeapAndAbort("Before Get Profile");
    zmGetProfile(&g_zmProfileCfg, &s.rec);
    zmCheckHeapAndAbort("After Get Profile");

    int changed = 0;
    if (s.baseline) {
        std::vector<std::pair<int, int>> before;
        eachDisk(&s.rec, [&](zmDiskRec *d) { before.emplace_back(d->isNew, d->present); });
        zmCheckHeapAndAbort("Before Profile Change");
        const zmAlarmCfgRec &a = g_zmAlarmCfg;
        changed = zmProfileChange(&s.rec, trendCfg, trend, procs, pollTime, timeText, timeText,
                                  a.alarmingEnabled && a.alarmOnProfile);
        zmCheckHeapAndAbort("After Profile Change");
        consumeDiskFlags(&s.rec, before);
    }
    if (!s.baseline || changed) {
        zmProfileState(&s.rec);
        s.sendNow = 1;
        if (changed)
            zmDebugLogText(&zmDbgAgent, "collectionThread(): PROFILE HAS CHANGED.\n");
    }
    s.baseline = 1;

    inventoryStep(s, trendCfg, trend, procs, pollTime, timeText);

    int override = zmOverrideSendProfile();
    if (override)
        zmDebugLogText(&zmDbgCollection, "collectionThread(): PROFILE OVERRIDE SET FOR THIS RUN.\n");
    if (g_zmProfileCfg.rate <= 0 && !override) {
        zmProfileDisabledLog();
        return;
    }
    // The daily packet's due time, as its state file gave it, may stand
    // more than a day ahead only after the clock went back.
    s.due = zmDueTimeWithin(s.due, now, 86400);
    if (now >= s.due || override || clockBack || s.sendNow) {
        s.sendNow = 0;
        zmCheckHeapAndAbort("Before Build Profile");
        char *pkt = buildProfilePkt(&g_zmProfileCfg, &s.rec, timeText, timeText);
        zmCheckHeapAndAbort("After Build Profile");
        if (pkt) {
            zmLogDp(timeText, zmPlatNow(), 'F', static_cast<int>(std::strlen(pkt)), pkt);
            zmFreeMemory(pkt);
            zmStateStamp("sentprofile");
        }
        s.due = zmTimeAddSeconds(now, 86400);
        zmDueTimeWrite(s.due, 'F');
    }
}

void zmProfileStepReset()
{
    StepState &s = stepState();
    zmProfileFree(&s.rec);
    s.due = 0;
    s.baseline = s.appsBaseline = s.sendNow = 0;
}
