#include "agent/collect/apps.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/collect/packets.h"
#include "agent/collect/profile.h"
#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "common/strings.h"

zmAppsScan zmAgentAppsScan()
{
    zmAppsScan scan;
    scan.wow64 = g_zmProc.wow64;
    if (g_zmRun.gateway) {
        scan.ownName = ZM_AGENT_SERVICE;
        scan.ownVersion = zmGetAgentVersion();
    }
    return scan;
}

int zmProfileAppsChange(zmList *apps, const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs,
                        time_t pollTime, const char *t1, const char *t2, int alarmOnApps,
                        int /*alarmOnPubApps*/)
{
    if (!alarmOnApps)
        return 0;
    int seen = 0;
    std::vector<zmAppRec *> counted;
    std::string lines;
    for (zmListNode *n = apps->head; n; n = n->next) {
        auto *rec = static_cast<zmAppRec *>(n->data);
        int added = rec->added;
        if (!added && (rec->active || !rec->prevPresent))
            continue;
        seen = 1;
        if (added ? zmExcludeListMatch('A', rec->name, nullptr, nullptr, rec->version, nullptr)
                  : zmExcludeListMatch('A', rec->name, nullptr, nullptr, nullptr, rec->version)) {
            (added ? rec->added : rec->prevPresent) = 0;
            continue;
        }
        // The registry's texts, one line each.
        lines += "A\n" + zmOneLine(rec->name) + (added ? "\n2" : "\n3") + zmOneLine(rec->version) + "\n\n";
        counted.push_back(rec);
    }
    if (counted.empty())
        return seen;
    char id[ZM_DP_ID_LEN];
    zmLogIdAlarm(pollTime, t1, id);
    // A packet that could not be written keeps its flags: it is counted again.
    if (!zmChangePktQueue(id, pollTime, zmPacketHead(id, t1, t2) + lines, trendCfg, trend, procs, t1, t2))
        return seen;
    for (zmAppRec *rec : counted)
        (rec->added ? rec->added : rec->prevPresent) = 0;
    return 1;
}

void zmProfileAppsState(zmProfileRec *rec)
{
    std::string text;
    for (zmListNode *n = rec->apps.head; n; n = n->next) {
        auto *app = static_cast<zmAppRec *>(n->data);
        if (app->active)
            text += zmStateFieldEscape(app->name, ">") + " -> " + zmStateFieldEscape(app->version, "") + "\n";
    }
    char err[ZM_ERR_LEN] = "";
    if (!zmStateFileWrite(ZM_APPS_STATE, ZM_APPS_PREV, text + "EOF", err))
        zmDebugLog(&zmDbgProfile,
                   "zmProfileAppsState(): Failed to write the application state file. Emsg: '%s'\n", err);
}

namespace
{

// An application by its name and version, the texts its record holds.
struct AppKey {
    const char *name;
    const char *version;
    bool operator==(const AppKey &o) const
    {
        return std::strcmp(name, o.name) == 0 && std::strcmp(version, o.version) == 0;
    }
};

struct AppKeyHash {
    size_t operator()(const AppKey &k) const
    {
        std::hash<std::string_view> h;
        return h(k.name) * 31 + h(k.version);
    }
};

} // namespace

void zmProfileAppsStateRead(zmList *apps, const char *text)
{
    // The applications listed so far, so that a long file costs one look-up
    // a line.
    std::vector<std::string> lines = zmStateLines(text);
    std::unordered_set<AppKey, AppKeyHash> listed(lines.size());
    for (zmListNode *n = apps->head; n; n = n->next)
        if (auto *app = static_cast<zmAppRec *>(n->data))
            listed.insert({app->name, app->version});
    for (const std::string &line : lines) {
        if (line.empty() || line.compare(0, 3, "EOF") == 0)
            continue;
        size_t sep = line.find(" -> ");
        std::string name = zmStateFieldUnescape(line.substr(0, sep));
        std::string version = sep == std::string::npos ? "" : zmStateFieldUnescape(line.substr(sep + 4));
        if (listed.count({name.c_str(), version.c_str()}))
            continue;
        zmAppRec *rec = zmAppAppend(apps, name, version);
        if (!rec)
            return;
        rec->active = 1;
        rec->prevPresent = 1;
        listed.insert({rec->name, rec->version});
    }
}

int zmAppListed(const zmAppRec *app, int scanFailed)
{
    return app->active || (scanFailed && app->prevPresent);
}
