#include "agent/core/comrec.h"

#include <climits>
#include <mutex>
#include <string>

#include "agent/core/agentmeta.h"
#include "agent/core/cfgbuf.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/strings.h"

zmComRec g_zmComRec;
zmAgentIdent g_zmAgent;

namespace
{
// Over the values of g_zmAgent that other threads read while the
// communication thread parses (zmAgentPoolsInForce).
std::mutex g_inForceLock;

// The values of one communication-section parse; keys that are absent keep
// the record's values, Pi and Si count as 0, NV as the one worker of its
// default (so that whether the virtual-agent thread starts never depends on
// whether the section was parsed before its turn came).
struct ComSection {
    int lanPingPort = 0;
    int lanPingThreads = 0;
    int vaThreads = 1;
    int64_t logCap = ZM_LOG_CAP_DEFAULT;
    int memCheck = -1;
    int transient = -1;
};

int clampInt(long v)
{
    return int(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

void applySetting(const std::string &line, bool firstParse, ComSection *s)
{
    std::string key = line.substr(0, 2);
    const char *value = line.c_str() + 3;
    if (key == "PR") {
        g_zmComRec.pingRate = zmCfgToInt(value);
    } else if (key == "HB") {
        g_zmComRec.hbRate = zmCfgToInt(value);
    } else if (key == "hb") {
        g_zmComRec.lanRate = zmCfgToInt(value);
    } else if (key == "CC") {
        g_zmComRec.cfgCheckRate = zmCfgToInt(value);
    } else if (key == "LS") {
        long mb = zmCfgToLong(value);
        int64_t bytes = mb >= 1 ? zmMbToBytes(clampInt(mb)) : 0;
        s->logCap = bytes > 0 ? bytes : ZM_LOG_CAP_DEFAULT;
    } else if (key == "MC") {
        if (firstParse)
            s->memCheck = zmCfgToBool(value);
    } else if (key == "CT") {
        s->transient = zmCfgToBool(value);
    } else if (key == "A8") {
        g_zmComRec.pingEnabled = value[0] == '0' ? 0 : 1;
    } else if (key == "Pi") {
        s->lanPingPort = zmCfgToInt(value);
    } else if (key == "Si") {
        int n = zmCfgToInt(value);
        s->lanPingThreads = n > 100 ? 100 : n;
    } else if (key == "RD") {
        g_zmAgent.rebootDelay = zmCfgToInt(value);
    } else if (key == "NV") {
        int n = zmCfgToInt(value);
        s->vaThreads = n > 100 ? 100 : n <= 0 ? 1 : n;
    }
}

// The dump lines shared by the log and the console form; built whole, so
// that a long identity text is never cut.
std::string dumpText(const zmComRec &rec)
{
    auto num = [](int v) { return std::to_string(v) + "\n"; };
    return "Communication Record:\n"
           "   ClientID:          " +
           rec.clientId +
           "\n"
           "   VarID:             " +
           g_zmAgent.varId +
           "\n"
           "   CustomerID:        " +
           g_zmAgent.customerId +
           "\n"
           "   Computer Name:     " +
           g_zmAgent.computerName +
           "\n"
           "   Gateway:           " +
           rec.server +
           "\n"
           "   Gateway Port:      " +
           num(rec.port) + "   Ping Enabled:      " + num(rec.pingEnabled) +
           "   Ping Rate:         " + num(rec.pingRate) + "   HB Rate:           " + num(rec.hbRate) +
           "   LAN Rate:          " + num(rec.lanRate) + "   Config Check Rate: " + num(rec.cfgCheckRate);
}
} // namespace

void zmComRecReset()
{
    g_zmComRec = zmComRec();
}

void zmAgentIdentReset()
{
    g_zmAgent = zmAgentIdent();
}

void zmCfgComParse(const char *text)
{
    bool first = g_zmAgent.firstParse != 0;
    ComSection s;
    if (text)
        zmCfgForEachSetting(text, [&](const std::string &line) { applySetting(line, first, &s); });

    if (s.memCheck >= 0)
        zmMemCheckSet(s.memCheck);
    if (s.transient >= 0 && s.transient != g_zmAgent.transient) {
        g_zmAgent.transient = s.transient;
        if (!first) {
            zmDebugLog(&zmDbgAgent, "zmCfgComParse(): Connection type changed.\n");
            zmAgentMetaInfo(g_zmComRec.server.c_str());
        }
    }

    if (g_zmAgent.transient && g_zmComRec.cfgCheckRate < 300) {
        zmDebugLog(&zmDbgAgent,
                   "zmCfgComParse(): Config check rate for a transient agent cannot be lower than 5 "
                   "minutes. Setting to 5 minutes.\n");
        g_zmComRec.cfgCheckRate = 300;
    } else if (!g_zmAgent.transient && g_zmComRec.cfgCheckRate < 180) {
        zmDebugLog(&zmDbgAgent,
                   "zmCfgComParse(): Config check rate for a non-transient agent cannot be lower "
                   "than 3 minutes. Setting to 3 minutes.\n");
        g_zmComRec.cfgCheckRate = 180;
    }

    if (!first) {
        if (s.lanPingThreads != g_zmAgent.lanPingThreads || s.lanPingPort != g_zmAgent.lanPingPort ||
            s.vaThreads != g_zmAgent.vaThreads) {
            zmDebugLog(&zmDbgAgent, "zmCfgComParse(): Major agent config changed. Need to restart agent.\n");
            zmOverrideCreate("restartagent");
        }
    } else if (zmOverrideExists("memchk", 0)) {
        zmDebugLog(&zmDbgAgent, "zmCfgComParse(): Memory Check Override is enabled.\n");
        zmMemCheckSet(1);
    }

    char maxLog[ZM_OVERRIDE_LEN];
    zmOverrideRead("maxlogsize", maxLog);
    long mb = zmCfgToLong(maxLog);
    int64_t cap = mb > 0 ? zmMbToBytes(clampInt(mb)) : s.logCap;
    zmLogSetCap(cap > 0 ? cap : ZM_LOG_CAP_DEFAULT);

    {
        std::lock_guard<std::mutex> lock(g_inForceLock);
        g_zmAgent.lanPingThreads = s.lanPingThreads;
        g_zmAgent.lanPingPort = s.lanPingPort;
        g_zmAgent.vaThreads = s.vaThreads;
    }

    zmComRecDump(g_zmComRec, &zmDbgAgent);
    zmComRecDump(g_zmComRec, &zmDbgCommunication);
    g_zmAgent.firstParse = 0;
}

zmAgentPools zmAgentPoolsInForce()
{
    std::lock_guard<std::mutex> lock(g_inForceLock);
    return {g_zmAgent.lanPingPort, g_zmAgent.lanPingThreads, g_zmAgent.vaThreads};
}

void zmComRecDump(zmComRec rec, zmDebugRec **log)
{
    // One log entry per line, as each line has its own time prefix.
    for (const std::string &line : zmLines(dumpText(rec), zmLineEnd::None))
        zmDebugLogText(log, (line + "\n").c_str());
    zmDebugLog(log, "Max Log Size: %ld\n", (long)zmLogGetCap());
}

void zmComRecPrint(zmComRec rec, const char *outFile)
{
    zmConsoleOut(dumpText(rec).c_str(), outFile);
}

int zmComGeneratePwd(int scramble, zmComRec *rec)
{
    if (rec->clientId.empty()) {
        rec->errText = "zmComGeneratePwd(): ID is empty.\n";
        return 0;
    }
    rec->password = zmPasswordFromId(rec->clientId, scramble);
    return 1;
}
