#include "updaters/agentUpdate/components.h"

#include <cstdlib>
#include <unordered_map>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{
// An entry's name becomes a file name in production/ and tmp/.
bool nameOk(const std::string &name)
{
    return !name.empty() && name.find_first_of("/\\:") == std::string::npos &&
           name.find("..") == std::string::npos;
}

// The list's entries by name for one build: exts.sta may name many
// extensions, and each line must not walk the list.
using zmComponentIndex = std::unordered_map<std::string, size_t>;

// 1 when the entry is new or was not active in the previous build.
int markActive(zmComponentList *list, zmComponentIndex *index, const std::string &name)
{
    if (!nameOk(name))
        return 0;
    auto [at, added] = index->emplace(name, list->size());
    if (!added) {
        zmComponent &c = (*list)[at->second];
        c.active = 1;
        return c.prevActive ? 0 : 1;
    }
    zmComponent c;
    c.name = name;
    list->push_back(c);
    return 1;
}

// The first TAB-separated field of every non-empty line; up to four tries to
// open the file, the agent may be rewriting it.
std::vector<std::string> extensionNames()
{
    const std::string path = zmHomePath("state" ZM_PATH_SEP_STR "exts.sta");
    std::vector<std::string> names;
    for (int attempt = 0; attempt < ZM_EXTS_OPEN_TRIES; attempt++) {
        if (attempt > 0)
            zmPlatSleep(1000);
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f)
            continue;
        std::fclose(f);
        char err[256] = "";
        char *data = zmFileReadAlloc(path.c_str(), err);
        for (const std::string &line : zmLines(data ? data : "", zmLineEnd::OneCr))
            if (!line.empty())
                names.push_back(line.substr(0, line.find('\t')));
        std::free(data);
        break;
    }
    return names;
}
} // namespace

zmComponent *zmComponentFind(zmComponentList *list, const std::string &name)
{
    for (zmComponent &c : *list)
        if (c.name == name)
            return &c;
    return nullptr;
}

int buildComponentList(zmComponentList *list, const std::string &osId, const std::string &agentType,
                       zmDebugRec **log)
{
    zmComponentIndex index;
    for (size_t i = 0; i < list->size(); ++i) {
        zmComponent &c = (*list)[i];
        c.prevActive = c.active;
        c.active = 0;
        index.emplace(c.name, i);
    }
    int changed = markActive(list, &index, "agent-" + osId);
    if (agentType == "GatewayServer")
        changed |= markActive(list, &index, "gateway-" + osId);
    for (const std::string &ext : extensionNames())
        changed |= markActive(list, &index, ext + "-" + osId);

    for (zmComponent &c : *list) {
        if (c.prevActive && !c.active)
            changed = 1;
        if (!c.active)
            continue;
        const std::string prod = zmHomePath("production" ZM_PATH_SEP_STR + c.name + ".zip");
        time_t mt = zmFileMTime(prod.c_str());
        if (mt == c.mt)
            continue;
        c.mt = mt;
        uint32_t cs = zmFileCrc32(prod.c_str());
        if (cs != c.cs) {
            c.cs = cs;
            changed = 1;
        }
    }
    zmDebugLog(log, changed ? "buildComponentList(): Active Component List Changed:"
                            : "buildComponentList(): Active Component List Test:");
    zmComponentLogActive(*list, false, log);
    return changed;
}

void zmComponentLogActive(const zmComponentList &list, bool onlyDownloads, zmDebugRec **log)
{
    int shown = 0;
    for (const zmComponent &c : list) {
        if (!c.active || (onlyDownloads && c.dlcs == 0))
            continue;
        if (onlyDownloads)
            zmDebugLog(log, "   '%s', dlcs=%lu\n", c.name.c_str(), static_cast<unsigned long>(c.dlcs));
        else
            zmDebugLog(log, "   '%s', cs=%lu, mt=%ld\n", c.name.c_str(), static_cast<unsigned long>(c.cs),
                       static_cast<long>(c.mt));
        shown++;
    }
    if (!shown)
        zmDebugLog(log, "   None");
}
