// The agent updater's two runs against the update server, each on a
// connection of its own that it closes at its end:
//   zmAgUpdState              what the main loop keeps for them
//   zmUpdateCheckProto8       '8' with the active components and every
//                             answer: in sync, out of sync, a list to fetch
//   doUpdateCheckWrapper      the update check when due (P8, `sendupdatechk`)
//   doUpdateGetWrapper        the download run when due (P5, `sendgetfiles`,
//                             or soon after a list): bundles into
//                             tmp/download, then copies into tmp/install
//   zmAgDue                   the due rule of both
#pragma once

#include <ctime>
#include <string>

#include "updaters/agentUpdate/components.h"
#include "updaters/agentUpdate/link.h"

struct zmAgUpdState {
    zmUpdaterComRec rec;
    zmComponentList components;
    std::string osId;
    std::string agentType = "StandardServer";
    time_t nextCheck = -1, nextGet = -1;
    time_t prevCheck = 0, prevGet = 0; // the clock at the previous look
    int inSync = 0;
    int firstAnswer = 1; // no answer yet since the start
    int answered = 0;    // an update check was acknowledged
    int getSoon = 0;     // the last check asked for downloads
};

// A pause of 5 to 29 s before the next attempt after a failure.
constexpr int ZM_AG_RETRY_LOW = 5, ZM_AG_RETRY_SPAN = 25;

// 1 when the check was answered and acknowledged; else 0 and *err.
int zmUpdateCheckProto8(zmAgUpdState *st, std::string *err);
// Due when next is -1 or has come, when the clock went back since *prev
// (which is then the current time), or when the one-shot override oneShot
// exists (deleted).
int zmAgDue(time_t now, time_t next, time_t *prev, const char *oneShot);
void doUpdateCheckWrapper(zmAgUpdState *st);
void doUpdateGetWrapper(zmAgUpdState *st);
