// Connects the command names to their handlers and the sampler to the run.
#include "robot/addon.h"
#include "robot/admincmds.h"
#include "robot/bmppng.h"
#include "robot/handlers.h"
#include "robot/inventory.h"
#include "robot/netcmds.h"
#include "robot/perfcmds.h"
#include "robot/procsvc.h"
#include "robot/remote.h"
#include "robot/robotcmds.h"
#include "robot/robotrun.h"
#include "robot/robotstate.h"
#include "robot/robotthread.h"
#include "robot/sampler.h"
#include "robot/scriptcmds.h"
#include "robot/sessioncmds.h"
#include "robot/workers.h"
#include "sysinfo/collectlog.h"
#include "sysinfo/netstat.h"

namespace
{

void pollAndProfileInit()
{
    // The shared collectors report their failures in the robot's main log.
    zmCollectSetLog(zmRobotMainLog());
    zmRobotPollInit();
    zmRobotProfileInit();
    zmNetstatInit();
}

} // namespace

void zmRobotHandlersConnect()
{
    static const struct {
        const char *name;
        zmCmdHandler handler;
    } kTable[] = {
        {"account disable", zmCmdAccounts},
        {"account enable", zmCmdAccounts},
        {"account list", zmCmdAccounts},
        {"addon script", zmCmdAddon},
        {"application list", zmCmdApps},
        {"beta off", zmCmdBeta},
        {"beta on", zmCmdBeta},
        {"beta summary", zmCmdBeta},
        {"capture screen", zmCmdVellum},
        {"chart cpu", zmCmdPastHour},
        {"chart cpu (past hour)", zmCmdPastHour},
        {"chart disk usage", zmCmdPastHour},
        {"chart disk usage (past hour)", zmCmdPastHour},
        {"chart memory", zmCmdPastHour},
        {"chart memory (past hour)", zmCmdPastHour},
        {"citrix apps", zmCmdCitrix},
        {"citrix qfarm", zmCmdOsCmd},
        {"citrix servers", zmCmdCitrix},
        {"citrix sessions", zmCmdCitrix},
        {"citrix zones", zmCmdCitrix},
        {"custom script", zmCmdCustomScript},
        {"eventlog", zmCmdEventLog},
        {"file/folder size", zmCmdSize},
        {"ipconfig", zmCmdOsCmd},
        {"iphone_apps", zmCmdIPhoneApps},
        {"iphone_eventlog", zmCmdIPhoneEventLog},
        {"iphone_perf", zmCmdIPhonePerf},
        {"iphone_procs", zmIPhoneProcs},
        {"iphone_services", zmCmdService},
        {"iphone_task_manager", zmCmdIPhoneTaskManager},
        {"iphone_users", zmCmdIPhoneUsers},
        {"ks gwupurl", zmCmdKs},
        {"ks summary", zmCmdKs},
        {"launch internet explorer", zmCmdVellum},
        {"netstat", zmCmdOsCmd},
        {"ping", zmCmdPing},
        {"port listening", zmCmdPortListening},
        {"power off", zmCmdShutdown},
        {"process detail", zmCmdProcess},
        {"process kill", zmCmdProcess},
        {"process kill pid", zmCmdProcess},
        {"process list", zmCmdProcess},
        {"product script", zmCmdProductScript},
        {"rc-reset", zmCmdRemoteControl},
        {"rc-start", zmCmdRemoteControl},
        {"rc-stop", zmCmdRemoteControl},
        {"reboot", zmCmdShutdown},
        {"robot restart", zmCmdRobotRestart},
        {"robot summary", zmCmdRobotSummary},
        {"send notification", zmCmdSendNotification},
        {"service list", zmCmdService},
        {"service restart", zmCmdService},
        {"service start", zmCmdService},
        {"service stop", zmCmdService},
        {"system profile", zmCmdProfile},
        {"tcp port check", zmCmdPortCheck},
        {"terminal server reset session", zmCmdTermServer},
        {"terminal server sessions", zmCmdTermServer},
        {"text log", zmCmdTextLog},
        {"top", zmCmdTop},
        {"top io", zmCmdTop},
        {"traceroute", zmCmdTraceRoute},
        {"url check", zmCmdUrl},
        {"vitals", zmCmdVitals},
        {"wake on lan", zmCmdWakeOnLan},
        {"who", zmCmdOsCmd},
        {"windows firewall disable", zmCmdScriptGeneric},
        {"windows firewall enable", zmCmdScriptGeneric},
        {"windows firewall summary", zmCmdScriptGeneric},
    };
    for (const auto &row : kTable)
        zmRobotSetHandler(row.name, row.handler);
    zmRobotSetMainStep(zmRobotStep::PollInit, pollAndProfileInit);
    zmRobotSetThread(zmRobotThreadName::Poll, pollThread);
    zmRobotSetReadyHook(zmCmdRemoteControlInit);
    zmRobotSetMainStep(zmRobotStep::RemoteControl, zmRemoteControl);
    zmRobotSetThread(zmRobotThreadName::Addon, addonThread);
    zmCmdSetBmpConverter(BmpToPng);
}
