// Process-wide run state of the agent:
//   - g_zmRun: the run flags of the console variants (packets to stdout,
//     store only, no queue flush, QA mode, ...) and the agent type's flags;
//   - zmRunFlagsForOption: the flags of one console run option ("n", "nd", ...);
//   - zmAgentTypeApply: the server / gateway / standalone flags of a type text;
//   - zmFirstCheckDoneSet / zmFirstCheckDone: the first-check-done gate.
// The link keeps two of these flags beside its state (g_zmPacketsToStdout and
// g_zmFirstCheckDone, netlink.h); the functions here set them too.
#pragma once

#include <atomic>
#include <string>

struct zmRunFlags {
    std::atomic<int> serviceMode{0};
    std::atomic<int> storeOnly{0};    // never connect; data points stay
    std::atomic<int> noQueueFlush{0}; // never flush the spool folders
    std::atomic<int> qaMode{0};       // qa.cfg instead of ks.cfg, no checks
    std::atomic<int> firstCheckPreset{0};
    std::atomic<int> bytesLog{0};
    std::atomic<int> stopping{0};
    // From the agent type text.
    std::atomic<int> serverType{1};
    std::atomic<int> gateway{0};
    std::atomic<int> standalone{0};
};

extern zmRunFlags g_zmRun;

// Back to the start values: every flag 0, the type flags of "StandardServer",
// the gate closed.
void zmRunFlagsReset();
// Sets the flags of a console run option (the text after '-' or '/'); 0 when
// the option is not a run variant.
int zmRunFlagsForOption(const char *option);
// Derives serverType, gateway and standalone from the agent type text.
void zmAgentTypeApply(const std::string &agentType);

// The first-check-done gate: the communication thread opens it after its
// first connection and configuration check attempts; the collection thread
// and the heartbeat wait on it.
void zmFirstCheckDoneSet();
int zmFirstCheckDone();
