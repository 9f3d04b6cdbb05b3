// The agent manager's service control, without widgets:
//   zmServiceShownState  the state caption and colour of one service row
//   zmRunServiceSteps    stops and starts in order, 500 ms apart; a start of
//                        a service that the same action stopped waits
//                        (bounded) until it reads Stopped, and at least the
//                        pause given
//   zmServicesMenu       the Services menu: entries, steps, refresh pause
//   zmRestartSteps       the restart that the connection file's save offers
//   zmStampShown         a time-stamp state file's text, or a fallback
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "managers/lib/actionlabel.h"
#include "managers/lib/functionsform.h"
#include "managers/lib/servicesform.h"

struct ZmShownState {
    std::string text;
    ZmLabelColour colour;
};

// "Running" green; "Stopped" red, "DISABLED" when its start type is Disabled;
// anything else (the empty text too) in the placeholder colour.
ZmShownState zmServiceShownState(const ZmServicesForm &services, const std::string &name);

enum : uint32_t { ZM_STEP_STOP = 0, ZM_STEP_START = 1 };
struct ZmServiceStep {
    const char *service;
    uint32_t state;
};
// The longest wait for a stopped service before its start.
constexpr int64_t ZM_MANAGER_STOP_WAIT_MS = 30000;
// The pause between stopping the agent and starting it again after an
// override that the agent reads only at its start.
constexpr int64_t ZM_AGENT_RESTART_PAUSE_MS = 1000;
void zmRunServiceSteps(const ZmServicesForm &services, ZmFunctionsForm &fn,
                       const std::vector<ZmServiceStep> &steps, int64_t restartPauseMs = 0);

struct ZmServicesMenuEntry {
    const char *name;    // the control's name
    const char *caption; // "" for the two submenus' own entries
    const char *submenu; // "MSAgent", "MSUpdate" or "" (the menu itself)
    std::vector<ZmServiceStep> steps;
    bool refreshWithPause;
};
const std::vector<ZmServicesMenuEntry> &zmServicesMenu();

// The offer after a save: its sentence and steps by the restart flags;
// false when neither flag is set.
bool zmRestartSteps(bool agent, bool updater, std::string *sentence, std::vector<ZmServiceStep> *steps);

// The whole file when it holds 5 characters or more, else the fallback.
std::string zmStampShown(ZmFunctionsForm &fn, const std::string &path, const std::string &fallback);
