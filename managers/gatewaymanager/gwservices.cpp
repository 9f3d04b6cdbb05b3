#include "managers/gatewaymanager/gwservices.h"

#include <set>

#include "managers/gatewaymanager/gwhome.h"

namespace
{
const ZmGwStep kStopGw{ZM_GW_SERVICE, ZmGwAction::Stop}, kStartGw{ZM_GW_SERVICE, ZmGwAction::Start},
    kStopUp{ZM_GWUP_SERVICE, ZmGwAction::Stop}, kStartUp{ZM_GWUP_SERVICE, ZmGwAction::Start},
    kPause{nullptr, ZmGwAction::Pause};
} // namespace

void zmGwRunSteps(const ZmServicesForm &services, ZmFunctionsForm &fn, const std::vector<ZmGwStep> &steps)
{
    std::set<std::string> stopped;
    for (const ZmGwStep &step : steps) {
        if (step.action == ZmGwAction::Pause) {
            fn.zmSleep(ZM_GW_PAUSE_MS);
            continue;
        }
        if (step.action == ZmGwAction::Start && stopped.count(step.service))
            services.zmServiceWaitStopped(step.service, ZM_GW_STOP_WAIT_MS);
        services.zmServiceStateChange(step.service, step.action == ZmGwAction::Start ? 1 : 0);
        if (step.action == ZmGwAction::Stop)
            stopped.insert(step.service);
    }
}

const std::vector<ZmGwMenuEntry> &zmGwServicesMenu()
{
    // Stopping the gateway stops its updater first, which would start it again.
    static const std::vector<ZmGwMenuEntry> menu = {
        {"MSGWStop", "Stop Gateway", "MSGW", {kStopUp, kStopGw}},
        {"MSGWStart", "Start Gateway", "MSGW", {kStartGw}},
        {"MSGWRestart", "Restart Gateway", "MSGW", {kStopGw, kPause, kStartGw}},
        {"MSGWUPStop", "Stop Gateway Update", "MSGWUP", {kStopUp}},
        {"MSGWUPStart", "Start Gateway Update", "MSGWUP", {kStartUp}},
        {"MSGWUPRestart", "Restart Gateway Update", "MSGWUP", {kStopUp, kPause, kStartUp}},
        {"MSStopBoth", "Stop Gateway and Gateway Update", "", {kStopUp, kStopGw}},
        {"MSStartBoth", "Start Gateway and Gateway Update", "", {kStartGw, kStartUp}},
        {"MSRestartBoth",
         "Restart Gateway and Gateway Update",
         "",
         {kStopUp, kStopGw, kPause, kStartGw, kStartUp}},
    };
    return menu;
}

bool zmGwRestartOffer(bool gateway, bool updater, std::string *line, std::vector<ZmGwStep> *steps)
{
    if (gateway && updater) {
        *line = "The changes require a restart of Kestrune Gateway and Kestrune Gateway Update.";
        *steps = {kStopUp, kStopGw, kStartGw, kStartUp};
    } else if (gateway) {
        *line = "The changes require a restart of Kestrune Gatway.";
        *steps = {kStopGw, kStartGw};
    } else if (updater) {
        *line = "The changes require a restart of Kestrune Gateway Update.";
        *steps = {kStopUp, kStartUp};
    } else {
        return false;
    }
    return true;
}

const std::vector<ZmGwStep> &zmGwUpdaterRestart()
{
    static const std::vector<ZmGwStep> steps = {kStopUp, kPause, kStartUp};
    return steps;
}

std::string zmGwStampShown(ZmFunctionsForm &fn, const std::string &path, const std::string &fallback)
{
    std::string text = fn.zmGetFileContents(path, false);
    return text.size() >= 5 ? text : fallback;
}
