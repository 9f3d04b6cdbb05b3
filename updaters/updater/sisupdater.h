// tdwlupdater, the sister line's updater beside the desktop agent:
//   zmSisUpdaterMain        the command line: the service, or one option
//   zmSisUpdaterLocale      the English-locale check of the entry
//   zmUpdaterMainLoop       start-up, then the 3-s loop (service or -n)
//   zmUpdaterStartUp        start-up up to the main loop
//   zmUpdaterPass           one pass of the loop
//   zmDownloadCheck         tmp/download/list.txt: fetch, check, hand over
//   zmDownloadOne           one list line
//   zmAgentReplaceCheck     `updateagent`: the agent's new executable
//   zmForceAgentRestart     `forceagentrestart`
//   zmMigration, zmMigrationCleanupService   the older robot edition removed
//   zmRunInterpreter        a Windows command line through the command
//                           interpreter's stand-in (no shell)
// Every line goes to log/updaterMain.dbg through the level logger.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct zmDebugRec;
struct zmDownloadItem;

#define ZM_SISUPD_SERVICE "Tidewell Updater"
#define ZM_SISUPD_AGENT "Tidewell Agent"
#define ZM_SISUPD_VERSION "2.0.0021"
#define ZM_SISUPD_OLD_ROBOT "Tidewell Robot"
#define ZM_SISUPD_OLD_UPDATER "Tidewell Robot Updater"
// The older edition's installer product code: value `OldProductCode` of
// HKLM\SOFTWARE\Tidewell\Settings, else this one.
#define ZM_SISUPD_OLD_CODE "{6B1F3A52-90C4-4D7E-B2A8-5E0C71D94F13}"

extern zmDebugRec *zmDbgUpdaterMain;

int zmSisUpdaterMain(int argc, char **argv);
// 1 to go on; else the text printed, written into log/tdwlupdateError.dbg.
int zmSisUpdaterLocale();

void zmUpdaterMainLoop();
void zmUpdaterStartUp();
void zmUpdaterPass();

// What one list line came to.
enum class zmDownloadOutcome { Current, Copied, CopyFailed, BadCrc, Failed };
// meanwhile runs while a download waits on its host (at least every 50 ms):
// the main loop's watch step, so that a slow host does not keep the agent
// down.
void zmDownloadCheck(const std::function<void()> &meanwhile = {});
zmDownloadOutcome zmDownloadOne(const zmDownloadItem &item, const std::function<void()> &meanwhile = {});
void zmAgentReplaceCheck();
void zmForceAgentRestart();
void zmMigration();
void zmMigrationCleanupService(const char *service, const char *image);
std::string zmOldProductCode();

// "cmd /c msiexec ..." is answered as Windows does for a product that is not
// installed (1605) and recorded in <platform root>/msiexec.log; any other
// program is run from the layer's table with its arguments. The exit code,
// or -1 with err.
int zmRunInterpreter(const std::vector<std::string> &argv, std::string *err);
// -cleanup
void zmCleanup();

// Tests: the timers and the last log level as at start.
void zmUpdaterReset();
void zmUpdaterTimersReset();
void zmDownloadTimerReset();
