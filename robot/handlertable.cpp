// Connects the command names to their handlers and the sampler to the run.
#include "agent/collect/netstat.h"
#include "robot/handlers.h"
#include "robot/inventory.h"
#include "robot/netcmds.h"
#include "robot/perfcmds.h"
#include "robot/procsvc.h"
#include "robot/remote.h"
#include "robot/robotrun.h"
#include "robot/robotthread.h"
#include "robot/sampler.h"
#include "robot/sessioncmds.h"
#include "robot/workers.h"

namespace
{

void pollAndProfileInit()
{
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
        {"application list", zmCmdApps},
        {"capture screen", zmCmdVellum},
        {"chart cpu", zmCmdPastHour},
        {"chart cpu (past hour)", zmCmdPastHour},
        {"chart disk usage", zmCmdPastHour},
        {"chart disk usage (past hour)", zmCmdPastHour},
        {"chart memory", zmCmdPastHour},
        {"chart memory (past hour)", zmCmdPastHour},
        {"iphone_apps", zmCmdIPhoneApps},
        {"iphone_eventlog", zmCmdIPhoneEventLog},
        {"iphone_perf", zmCmdIPhonePerf},
        {"iphone_procs", zmIPhoneProcs},
        {"iphone_services", zmCmdService},
        {"iphone_task_manager", zmCmdIPhoneTaskManager},
        {"iphone_users", zmCmdIPhoneUsers},
        {"launch internet explorer", zmCmdVellum},
        {"ping", zmCmdPing},
        {"port listening", zmCmdPortListening},
        {"power off", zmCmdShutdown},
        {"process detail", zmCmdProcess},
        {"process kill", zmCmdProcess},
        {"process kill pid", zmCmdProcess},
        {"process list", zmCmdProcess},
        {"rc-reset", zmCmdRemoteControl},
        {"rc-start", zmCmdRemoteControl},
        {"rc-stop", zmCmdRemoteControl},
        {"reboot", zmCmdShutdown},
        {"send notification", zmCmdSendNotification},
        {"service list", zmCmdService},
        {"service restart", zmCmdService},
        {"service start", zmCmdService},
        {"service stop", zmCmdService},
        {"system profile", zmCmdProfile},
        {"tcp port check", zmCmdPortCheck},
        {"top", zmCmdTop},
        {"top io", zmCmdTop},
        {"traceroute", zmCmdTraceRoute},
        {"url check", zmCmdUrl},
        {"vitals", zmCmdVitals},
        {"wake on lan", zmCmdWakeOnLan},
    };
    for (const auto &row : kTable)
        zmRobotSetHandler(row.name, row.handler);
    zmRobotSetMainStep(zmRobotStep::PollInit, pollAndProfileInit);
    zmRobotSetThread(zmRobotThreadName::Poll, pollThread);
    zmRobotSetReadyHook(zmCmdRemoteControlInit);
    zmRobotSetMainStep(zmRobotStep::RemoteControl, zmRemoteControl);
}
