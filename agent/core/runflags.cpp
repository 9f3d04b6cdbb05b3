#include "agent/core/runflags.h"

#include <cstring>

#include "agent/core/netlink.h"
#include "sysinfo/pdh.h"

zmRunFlags g_zmRun;

void zmRunFlagsReset()
{
    g_zmRun.serviceMode = 0;
    g_zmPacketsToStdout = 0;
    g_zmRun.storeOnly = 0;
    g_zmRun.noQueueFlush = 0;
    g_zmRun.qaMode = 0;
    g_zmRun.firstCheckPreset = 0;
    g_zmRun.bytesLog = 0;
    g_zmRun.stopping = 0;
    zmAgentTypeApply("StandardServer");
    g_zmFirstCheckDone = 0;
}

int zmRunFlagsForOption(const char *option)
{
    struct Variant {
        const char *name;
        int stdoutPkts, store, noFlush, qa, firstCheck, bytes;
    };
    static const Variant kVariants[] = {
        {"n", 0, 0, 0, 0, 0, 0},   {"nd", 0, 1, 0, 0, 1, 0},   {"nc", 0, 0, 0, 0, 0, 1},
        {"ns", 1, 0, 0, 0, 0, 0},  {"nsd", 1, 0, 1, 0, 0, 0},  {"qa", 0, 0, 0, 1, 0, 0},
        {"qad", 0, 0, 1, 1, 0, 0}, {"qand", 0, 1, 1, 1, 0, 0},
    };
    if (!option)
        return 0;
    for (const Variant &v : kVariants) {
        if (std::strcmp(option, v.name) != 0)
            continue;
        g_zmRun.serviceMode = 0;
        g_zmPacketsToStdout = v.stdoutPkts;
        g_zmRun.storeOnly = v.store;
        g_zmRun.noQueueFlush = v.noFlush;
        g_zmRun.qaMode = v.qa;
        g_zmRun.firstCheckPreset = v.firstCheck;
        g_zmRun.bytesLog = v.bytes;
        if (v.firstCheck)
            zmFirstCheckDoneSet();
        return 1;
    }
    return 0;
}

void zmAgentTypeApply(const std::string &agentType)
{
    // Exact, case-sensitive texts; any other text is a standard server.
    g_zmRun.serverType = agentType != "StandardClient" && agentType != "StandaloneClient";
    g_zmRun.gateway = agentType == "GatewayServer";
    g_zmRun.standalone = agentType == "StandaloneClient";
    zmPdhSetServerType(g_zmRun.serverType);
}

void zmFirstCheckDoneSet()
{
    g_zmFirstCheckDone = 1;
}

int zmFirstCheckDone()
{
    return g_zmFirstCheckDone.load();
}
