#include "agent/collect/collectwire.h"

#include "agent/collect/agentping.h"
#include "agent/collect/alarm.h"
#include "agent/collect/autostart.h"
#include "agent/collect/collection.h"
#include "agent/collect/drwatson.h"
#include "agent/collect/eventlog.h"
#include "agent/collect/packets.h"
#include "agent/collect/poll.h"
#include "agent/collect/ports.h"
#include "agent/collect/profile.h"
#include "agent/collect/services.h"
#include "agent/collect/trend.h"
#include "agent/core/comthread.h"
#include "agent/core/lanping.h"
#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "common/hostfacts.h"
#include "sysinfo/netstat.h"
#include "sysinfo/processes.h"
#include "zm/platform/clock.h"

namespace
{

void collectInit(int typeKnown)
{
    if (!typeKnown) {
        zmProcessesInit();
        zmNetstatInit();
        zmAgentPingInit();
        zmDiagCacheInit();
        zmPollInit();
        zmAlarmInit();
        zmDrWtsnInit();
        zmServicesInit();
        zmServicesConnect();
        zmPortMonitorsConnect();
        zmCollectWarmupSet(0);
        return;
    }
    zmServerStatsApply();
}

void agentPingBody()
{
    zmAgentPingHooks hooks;
    zmAgentPingHooksSet(&hooks);
    hooks.warmUpDone = zmCollectWarmupDone;
    hooks.rebootHoldOff = [] { return zmRebootHoldOffUntil() > zmPlatNow() ? 1 : 0; };
    agentPingThread(hooks);
}

} // namespace

void zmCollectConnect()
{
    zmAgentSetThreadBody(ZM_THR_COLLECTION, collectionThread);
    zmAgentSetThreadBody(ZM_THR_AGENT_PING, agentPingBody);
    zmAgentSetWarmUpFn(zmCollectWarmupDone);
    zmAgentAddSubsystemInit(collectInit);
    zmHostFactsSetAlertHook(zmInternalAlert);
    zmComSetAlarmStatusFn(zmAlarmStatusUpdateDP);
    g_zmCollectionSteps.eventLog = [](const zmTrendCfgRec *trendCfg, const zmAlarmCfgRec *alarmCfg,
                                      const char *t1, const char *t2, zmTrendRec trend, zmProcessList *procs,
                                      int trendDue) {
        zmWin32EventLog(trendCfg, alarmCfg, t1, t2, trend, procs, trendDue);
    };
    g_zmCollectionSteps.rebootReason = zmRebootReasonStep;
    g_zmAlarmMonitors.crashLog = zmDrWtsn;
    g_zmCollectionSteps.profileStart = zmProfileStepStart;
    g_zmCollectionSteps.profile = zmProfileStep;
    g_zmAlarmMonitors.registry = zmWin32Registry;
}
