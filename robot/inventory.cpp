#include "robot/inventory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/xml.h"
#include "robot/handlers.h"
#include "robot/resulttext.h"
#include "sysinfo/apps.h"
#include "sysinfo/disks.h"
#include "sysinfo/profilefacts.h"
#include "sysinfo/profilerec.h"

namespace
{

zmMutex g_profileMutex, g_appsMutex;
zmProfileRec g_profile;
zmList g_profileDisks;
bool g_ready = false;

// The order the attribute table is reported in.
const char *const kReportOrder[] = {
    "Physical Memory",  "Virtual Memory",     "CPU ID",
    "CPU Mhz",          "CPU Count",          "CPU Type",
    "CPU Vendor ID",    "IP Address",         "OS Manufacturer",
    "OS Name",          "OS Version",         "Page File Total",
    "Page Size",        "Page File Location", "System Name",
    "System Directory", "Time Zone",          "Windows Directory",
    "Host ID",          "Kernel Bits",        "Kernel Version",
    "Architecture",     "Platform",
};

const char *valueOf(const char *attribute)
{
    for (const zmProfileEntryInfo &e : g_zmProfileEntries)
        if (std::strcmp(e.name, attribute) == 0)
            return (g_profile.*e.field).value;
    return nullptr;
}

void ensure()
{
    if (g_ready)
        return;
    zmProfileInit(&g_profile);
    zmListInit(&g_profileDisks);
    g_profile.disks = &g_profileDisks;
    g_ready = true;
}

} // namespace

void zmRobotProfileInit()
{
    zmMutexInit(&g_profileMutex, "profile");
    zmMutexInit(&g_appsMutex, "apps");
    zmMutexLock(&g_profileMutex, "zmProfileInit");
    zmMutexLock(&g_appsMutex, "zmProfileInit");
    if (g_ready) {
        zmProfileFree(&g_profile);
        zmDiskListFree(&g_profileDisks);
        g_ready = false;
    }
    ensure();
    zmMutexUnlock(&g_appsMutex, "zmProfileInit");
    zmMutexUnlock(&g_profileMutex, "zmProfileInit");
}

void zmProfileRefresh()
{
    ensure();
    getOSInfo(&g_profile);
    getSystemInfo(&g_profile);
    getRegInfo(&g_profile);
    getMemoryInfo(&g_profile);
    zmDiskListRefresh(&g_profileDisks);
}

int zmAppsRefresh()
{
    ensure();
    for (zmListNode *n = g_profile.apps.head; n; n = n->next) {
        auto *a = static_cast<zmAppRec *>(n->data);
        a->prevPresent = a->active;
        a->active = a->added = 0;
    }
    return getAppsWin32(&g_profile, 0);
}

std::string zmProfileResult(const zmRegEx *re)
{
    std::string rows;
    for (const char *name : kReportOrder) {
        const char *value = valueOf(name);
        if (value && (!re || zmRegExMatch(re, name)))
            rows += std::string(name) + "\t" + zmShownText(value) + "\n";
    }
    if (!re || zmRegExMatch(re, "Disk"))
        for (zmListNode *n = g_profileDisks.head; n; n = n->next) {
            auto *d = static_cast<zmDiskRec *>(n->data);
            if (!d->present || !d->active)
                continue;
            char row[64];
            std::snprintf(row, sizeof row, " %.0f %.2f\n", d->size, d->used);
            rows += std::string("Disk\t") + zmShownText(d->mountPoint) + row;
        }
    return rows.empty() ? "" : "^~^T,2,Attribute,Value\n" + rows;
}

void zmAppsSortByName()
{
    std::vector<void *> data;
    for (zmListNode *n = g_profile.apps.head; n; n = n->next)
        data.push_back(n->data);
    std::stable_sort(data.begin(), data.end(), [](void *a, void *b) {
        return std::strcmp(static_cast<zmAppRec *>(a)->name, static_cast<zmAppRec *>(b)->name) < 0;
    });
    size_t i = 0;
    for (zmListNode *n = g_profile.apps.head; n; n = n->next)
        n->data = data[i++];
}

std::string zmAppsResult(const zmRegEx *re, int max, int iPhone)
{
    ensure();
    zmAppsSortByName();
    std::string rows;
    int selected = 0;
    for (zmListNode *n = g_profile.apps.head; n && selected < max; n = n->next) {
        auto *a = static_cast<zmAppRec *>(n->data);
        if (!a->active || (re && !zmRegExMatch(re, a->name)))
            continue;
        ++selected;
        // The registry's texts as cells of the table or fields of the mobile list.
        auto shown = iPhone ? zmFieldText : zmShownText;
        rows += zmXmlEscaped(shown(a->name)) + (iPhone ? "|" : "\t") +
                zmXmlEscaped(shown(a->version ? a->version : "")) + "\n";
    }
    if (rows.empty())
        return "";
    return (iPhone ? "iPhone Apps\n" : "^~^T,2,Application,Version\n") + rows;
}

namespace
{

// Regex and the case switch; a pattern that does not compile is dropped.
// false (the result set) when the pattern is longer than its field.
bool patternOf(zmCmd *cmd, const char *logName, const char *regexWord, int byDefault,
               std::unique_ptr<zmRegEx, zmRegExDeleter> *re)
{
    std::string pattern;
    if (!zmHandlerParam(cmd, logName, "Regex", &pattern))
        return false;
    if (!pattern.empty())
        zmDebugLog2(cmd->log, "%s(): %s = '%s'\n", logName, regexWord, pattern.c_str());
    int withCase = zmHandlerCaseSwitch(cmd, logName, byDefault);
    re->reset();
    if (!pattern.empty()) {
        char err[ZM_ERR_LEN] = "";
        re->reset(zmRegExCompile(pattern.c_str(), withCase, err));
    }
    return true;
}

void apps(zmCmd *cmd, const char *handler, int iPhone)
{
    zmHandlerStart(cmd, handler);
    std::unique_ptr<zmRegEx, zmRegExDeleter> re;
    std::string value;
    if (!patternOf(cmd, handler, "Regex", 0, &re) || !zmHandlerParam(cmd, handler, "max", &value))
        return zmHandlerEnd(cmd, handler);
    int max = 0;
    if (value.empty() || std::sscanf(value.c_str(), "%d", &max) != 1 || max <= 0)
        max = 10000;
    zmMutexLock(&g_appsMutex, handler);
    if (!zmAppsRefresh()) {
        zmDebugLog2(cmd->log, "Failed to get application list.\n");
        zmCmdSetResult(cmd, "Failed to get application list.");
    } else {
        std::string text = zmAppsResult(re.get(), max, iPhone);
        if (text.empty())
            zmCmdSetResult(cmd, "No applications were found.");
        else
            zmCmdSetDynamic(cmd, text);
    }
    zmMutexUnlock(&g_appsMutex, handler);
    zmHandlerEnd(cmd, handler);
}

} // namespace

void zmCmdProfile(zmCmd *cmd)
{
    zmHandlerStart(cmd, "zmCmdProfile");
    std::unique_ptr<zmRegEx, zmRegExDeleter> re;
    if (!patternOf(cmd, "zmCmdApps", "RegEx", 1, &re))
        return zmHandlerEnd(cmd, "zmCmdProfile");
    zmMutexLock(&g_profileMutex, "zmCmdProfile");
    zmProfileRefresh();
    std::string text = zmProfileResult(re.get());
    zmMutexUnlock(&g_profileMutex, "zmCmdProfile");
    if (text.empty())
        zmCmdSetResult(cmd, "No profile information found.");
    else
        zmCmdSetDynamic(cmd, text);
    zmHandlerEnd(cmd, "zmCmdProfile");
}

void zmCmdApps(zmCmd *cmd)
{
    apps(cmd, "zmCmdApps", 0);
}

void zmCmdIPhoneApps(zmCmd *cmd)
{
    apps(cmd, "zmCmdIPhoneApps", 1);
}
