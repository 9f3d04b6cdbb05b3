#include "managers/agentmanager/serviceactions.h"

#include <set>

#include "managers/agentmanager/agenthome.h"
#include "zm/platform/clock.h"

ZmShownState zmServiceShownState(const ZmServicesForm &services, const std::string &name)
{
    std::string state = services.zmServiceStatus(name);
    if (state == "Running")
        return {state, ZmLabelColour::Running};
    if (state == "Stopped")
        return {services.zmServiceStartType(name) == "Disabled" ? "DISABLED" : state, ZmLabelColour::Stopped};
    return {state, ZmLabelColour::Placeholder};
}

void zmRunServiceSteps(const ZmServicesForm &services, ZmFunctionsForm &fn,
                       const std::vector<ZmServiceStep> &steps, int64_t restartPauseMs)
{
    std::set<std::string> stopped;
    for (const ZmServiceStep &step : steps) {
        // 500 ms after a stop request the service is often still stopping,
        // and a start then is refused and leaves it down.
        if (step.state == ZM_STEP_START && stopped.count(step.service)) {
            int64_t from = zmPlatMonoMs();
            services.zmServiceWaitStopped(step.service, ZM_MANAGER_STOP_WAIT_MS);
            int64_t left = restartPauseMs - (zmPlatMonoMs() - from);
            if (left > 0)
                fn.zmSleep(uint32_t(left));
        }
        services.zmServiceStateChange(step.service, step.state);
        if (step.state == ZM_STEP_STOP)
            stopped.insert(step.service);
        fn.zmSleep(500);
    }
}

const std::vector<ZmServicesMenuEntry> &zmServicesMenu()
{
    static const ZmServiceStep stopUpd{ZM_UPDATER_SERVICE, ZM_STEP_STOP},
        startUpd{ZM_UPDATER_SERVICE, ZM_STEP_START}, stopAg{ZM_AGENT_SERVICE, ZM_STEP_STOP},
        startAg{ZM_AGENT_SERVICE, ZM_STEP_START};
    static const std::vector<ZmServicesMenuEntry> menu = {
        {"MSAStop", "Stop Agent", "MSAgent", {stopUpd, stopAg}, false},
        {"MSAStart", "Start Agent", "MSAgent", {startAg}, false},
        {"MSARestart", "Restart Agent", "MSAgent", {stopUpd, stopAg, startAg, startUpd}, false},
        {"MSUStop", "Stop Agent Update", "MSUpdate", {stopUpd}, false},
        {"MSUStart", "Start Agent Update", "MSUpdate", {startUpd}, false},
        {"MSURestart", "Restart Agent Update", "MSUpdate", {stopUpd, startUpd}, false},
        {"MSStopBoth", "Stop Agent and Agent Update", "", {stopUpd, stopAg}, false},
        {"MSStartBoth", "Start Agent and Agent Update", "", {startAg, startUpd}, true},
        {"MSRestartBoth", "Restart Agent and Agent Update", "", {stopUpd, stopAg, startAg, startUpd}, true},
    };
    return menu;
}

bool zmRestartSteps(bool agent, bool updater, std::string *sentence, std::vector<ZmServiceStep> *steps)
{
    if (agent && updater) {
        *sentence = "The changes will not take affect until after the Kestrune Agent and the Kestrune Update "
                    "services are restarted.";
        // The updater, once started, starts the agent.
        *steps = {{ZM_UPDATER_SERVICE, ZM_STEP_STOP},
                  {ZM_AGENT_SERVICE, ZM_STEP_STOP},
                  {ZM_UPDATER_SERVICE, ZM_STEP_START}};
    } else if (agent) {
        *sentence = "The changes will not take affect until after the Kestrune Agent service is restarted.";
        *steps = {{ZM_AGENT_SERVICE, ZM_STEP_STOP}, {ZM_AGENT_SERVICE, ZM_STEP_START}};
    } else if (updater) {
        *sentence = "The changes will not take affect until after the Kestrune Update service is restarted.";
        *steps = {{ZM_UPDATER_SERVICE, ZM_STEP_STOP}, {ZM_UPDATER_SERVICE, ZM_STEP_START}};
    } else {
        return false;
    }
    return true;
}

std::string zmStampShown(ZmFunctionsForm &fn, const std::string &path, const std::string &fallback)
{
    std::string text = fn.zmGetFileContents(path, false);
    return text.size() >= 5 ? text : fallback;
}
