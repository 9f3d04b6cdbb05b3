#include "agent/netcheck/updlist.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "agent/collect/collection.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/startup.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

namespace
{

constexpr int kSyncSeconds = 5;

uint32_t gCfgCrc = 0;
time_t gNextSync = 0;
std::string gListPath, gGatewayPath;

} // namespace

std::string zmUpdateListText(const std::string &cfg)
{
    std::string out;
    for (std::string line : zmCfgSplitLines(cfg)) {
        // A line of a CR LF text must not carry its CR into a client id.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line == ZM_CFG_EXT_SEPARATOR || line == ZM_CFG_PATCH_SEPARATOR)
            break;
        if (line.size() <= 3 || line[2] != ':' || line.compare(0, 2, "UP") != 0)
            continue;
        // Written as a text-mode writer does: every line feed, also one an
        // escape kept inside the value, ends its line with CR LF.
        for (char c : line.substr(3))
            if (c == '\n')
                out += "\r\n";
            else if (c != '\r')
                out += c;
        out += "\r\n";
    }
    return out;
}

void zmUpdateThreadParseCfg(const char *cfg, const char *listPath, const char *gatewayPath)
{
    if (!cfg)
        return;
    std::string text = zmUpdateListText(cfg);
    bool failed = false;
    char err[ZM_ERR_LEN] = "";
    // Only this thread waits: nothing else needs the list before it is written.
    while (!zmFileWriteText(listPath, text.c_str(), 0, err)) {
        if (!failed) {
            zmDebugLogText(&zmDbgAgent, "zmUpdateThreadParseCfg(): File open failed. Still trying!!!\n");
            zmDebugLog(&zmDbgAgent, "zmUpdateThreadParseCfg(): %s\n", err);
        }
        failed = true;
        zmPlatSleep(1000);
    }
    if (failed)
        zmDebugLogText(&zmDbgAgent, "zmUpdateThreadParseCfg(): File opened successfully.\n");
    zmUpdateListSync(listPath, gatewayPath);
}

void zmUpdateListSync(const char *listPath, const char *gatewayPath)
{
    uint32_t listCrc = 0, gatewayCrc = 0;
    bool haveList = zmFileCrc32Ex(listPath, &listCrc, nullptr);
    bool haveGateway = zmFileCrc32Ex(gatewayPath, &gatewayCrc, nullptr);
    if (haveList == haveGateway && (!haveList || listCrc == gatewayCrc))
        return;
    zmDebugLogText(&zmDbgAgent, "zmUpdateThreadParseCfg(): Copying new update list into production.\n");
    // No delete first: the gateway updater reads this file at its own times
    // and must never find it missing.
    if (!zmFileCopyChecked(listPath, gatewayPath, 0))
        zmDebugLog(&zmDbgAgent, "zmUpdateListSync(): Failed to copy '%s' to '%s'.\n", listPath, gatewayPath);
}

void zmUpdateThreadStart()
{
    gListPath = zmHomePath("tmp" ZM_PATH_SEP_STR "updatelist.sta");
    gGatewayPath =
        zmHomePath(".." ZM_PATH_SEP_STR "gateway" ZM_PATH_SEP_STR "state" ZM_PATH_SEP_STR "updatelist.sta");
    while (!zmCollectWarmupDone())
        zmPlatSleep(1000);
}

void zmUpdateThreadPass()
{
    std::optional<std::string> text;
    if (zmCfgBufGet(&text, &gCfgCrc)) {
        if (text)
            zmUpdateThreadParseCfg(text->c_str(), gListPath.c_str(), gGatewayPath.c_str());
        return;
    }
    time_t now = zmPlatNow();
    // A clock set back must not put the next look far away.
    if (now < gNextSync && gNextSync - now <= kSyncSeconds)
        return;
    if (!zmOverrideExists("noupsync", 0))
        zmUpdateListSync(gListPath.c_str(), gGatewayPath.c_str());
    gNextSync = zmTimeAddSeconds(now, kSyncSeconds);
}

void updateThread()
{
    zmUpdateThreadStart();
    for (;;) {
        zmUpdateThreadPass();
        zmPlatSleep(1000);
    }
}

std::string zmUpdateListPath()
{
    return gListPath;
}

std::string zmUpdateListGatewayPath()
{
    return gGatewayPath;
}

void zmUpdateThreadReset()
{
    gCfgCrc = 0;
    gNextSync = 0;
}

void zmUpdateListConnect()
{
    zmAgentSetThreadBody(ZM_THR_UPDATE, updateThread);
}
