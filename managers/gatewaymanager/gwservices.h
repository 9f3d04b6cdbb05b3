// The gateway manager's service control, without widgets:
//   ZmGwStep            a stop, a start or a pause of the Services menu
//   zmGwRunSteps        the requests in order; a start of a service that the
//                       same action stopped waits (bounded) until it reads
//                       Stopped, since a start while it stops is refused
//   zmGwServicesMenu    the Services menu: entries and their steps
//   zmGwRestartOffer    the restart a save offers: its line and steps
//   zmGwStampShown      a time-stamp state file's text, or a fallback
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "managers/lib/functionsform.h"
#include "managers/lib/servicesform.h"

enum class ZmGwAction { Stop, Start, Pause };
struct ZmGwStep {
    const char *service; // nullptr for a pause
    ZmGwAction action;
};
constexpr int64_t ZM_GW_PAUSE_MS = 1000;
// The longest wait for a stopped service before its start.
constexpr int64_t ZM_GW_STOP_WAIT_MS = 30000;
void zmGwRunSteps(const ZmServicesForm &services, ZmFunctionsForm &fn, const std::vector<ZmGwStep> &steps);

struct ZmGwMenuEntry {
    const char *name; // the control's name
    const char *caption;
    const char *submenu; // "MSGW", "MSGWUP" or "" (the menu itself)
    std::vector<ZmGwStep> steps;
};
const std::vector<ZmGwMenuEntry> &zmGwServicesMenu();

// false when neither flag is set.
bool zmGwRestartOffer(bool gateway, bool updater, std::string *line, std::vector<ZmGwStep> *steps);
// Stop the updater, pause, start it (the size limit's restart).
const std::vector<ZmGwStep> &zmGwUpdaterRestart();

// The whole file when it holds 5 characters or more, else the fallback.
std::string zmGwStampShown(ZmFunctionsForm &fn, const std::string &path, const std::string &fallback);
