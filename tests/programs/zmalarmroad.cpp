// Drives the road of one event through the agent's libraries, for the
// end-to-end tests while the agent's collection thread is not wired into
// ksagent: the collect section of ks.cfg, real polls of the machine whose
// CPU value a test collector replaces with the values given, the alarm
// check after each, then the communication thread's passes that upload the
// spool to the server of remote.cfg.
//
// Options: --home DIR (required), --cpu V1,V2,... (the CPU percent each
// poll reports; default one real poll), --passes N (default 3).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "agent/collect/agentping.h"
#include "agent/collect/alarm.h"
#include "agent/collect/collectcfg.h"
#include "agent/collect/poll.h"
#include "agent/collect/trend.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/cfgcheck.h"
#include "agent/core/comrec.h"
#include "agent/core/comthread.h"
#include "agent/core/netlink.h"
#include "agent/core/remotecfg.h"
#include "agent/core/runflags.h"
#include "agent/core/valist.h"
#include "common/exclude.h"
#include "common/home.h"
#include "common/log.h"
#include "common/spool.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "sysinfo/processes.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    std::string home, cpu;
    int passes = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--home")
            home = argv[i + 1];
        else if (k == "--cpu")
            cpu = argv[i + 1];
        else if (k == "--passes")
            passes = std::atoi(argv[i + 1]);
    }
    if (home.empty() || chdir(home.c_str()) != 0) {
        std::fprintf(stderr, "zmalarmroad: --home DIR is required\n");
        return 2;
    }
    std::vector<std::optional<double>> values;
    std::stringstream list(cpu);
    for (std::string v; std::getline(list, v, ',');)
        values.push_back(v.empty() ? std::nullopt : std::optional<double>(std::atof(v.c_str())));
    if (values.empty())
        values.push_back(std::nullopt);

    zmHomeSet(home.c_str());
    for (const char *d : {"tmp", "tmp/saveCfg", "data", "log", "state", "override", "virtualAgents/data"})
        zmPlatMakeDirs(zmHomePath(d));
    zmDebugMutexInit();
    zmLogSetAdvanced(1);
    for (auto [name, rec] : {std::pair{"agent.dbg", &zmDbgAgent},
                             {"communication.dbg", &zmDbgCommunication},
                             {"alarm.dbg", &zmDbgAlarm},
                             {"trend.dbg", &zmDbgTrend},
                             {"collection.dbg", &zmDbgCollection}}) {
        zmDebugRecAllocate(name, rec);
        zmDebugOpen(rec, 1);
    }
    zmRunFlagsReset();
    zmCfgBufInit();
    zmDpQueueInit();
    zmLogIdInit();
    zmLinkInit();
    zmVaListInit();
    zmSocketStartup();
    zmExcludeListInit();
    zmAlarmInit();
    zmAgentPingInit();
    zmPollInit();
    zmDiagCacheInit();
    if (!zmComRemoteCfgRead(ZM_REMOTE_CFG)) {
        std::fprintf(stderr, "zmalarmroad: no %s\n", ZM_REMOTE_CFG);
        return 2;
    }
    zmRunFlagsForOption("n");
    zmAgentTypeApply("StandardClient");
    zmLoginSetAgent("1.0.0", "StandardClient");
    g_zmComRec.serverAddr = g_zmComRec.server;
    zmComGeneratePwd(1);
    g_zmAgent.clientId = g_zmComRec.clientId;
    g_zmServerStats = 0;

    // The collection thread's start: defaults, lists, the collect section.
    zmCollectCfgReset();
    zmPollRecClear(&g_zmPollRec);
    zmTrendInit(&g_zmTrendRec);
    zmListInit(&g_zmDiskList);
    g_zmPollRec.disks = g_zmTrendRec.disks = &g_zmDiskList;
    zmCfgLoad(ZM_CFG_FILE);
    std::optional<std::string> text;
    uint32_t crc = 0;
    if (!zmCfgBufGet(&text, &crc) || !text) {
        std::fprintf(stderr, "zmalarmroad: no %s\n", ZM_CFG_FILE);
        return 2;
    }
    zmCollectCfgParse(text->c_str());

    for (const std::optional<double> &v : values) {
        zmPollWrapper(0, nullptr, nullptr, nullptr, 0);
        if (v)
            g_zmPollRec.cpu = *v;
        std::printf("poll cpu %.2f\n", g_zmPollRec.cpu);
        if (g_zmAlarmCfg.alarmingEnabled)
            zmAlarmCheck(&g_zmPollRec, &g_zmAlarmCfg, &g_zmTrendCfg, g_zmTrendRec, &g_zmProcessList);
        zmPlatSleep(1000);
    }

    zmComSchedule s;
    if (zmComStart(&s))
        for (int i = 0; i < passes; i++)
            zmComPass(&s);
    if (g_zmComRec.sock != -1)
        zmSendCloseNotice(g_zmComRec.sock);
    std::printf("zmalarmroad: done\n");
    std::fflush(stdout);
    _exit(0);
}
