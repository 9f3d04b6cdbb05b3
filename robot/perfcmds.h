// The robot's commands on the sampler's figures: charts of the past hour
// and of the next N samples, top lists, vitals and the mobile views.
//   zmChartText            a chart of ring slots, sized in a first pass
//   zmCmdPastHour          the six chart commands
//   zmTopResult, zmCmdTop  top and top io
//   zmVitalsResult, zmCmdVitals
//   zmIPhonePerfResults, zmIPhoneProcsResult, zmIPhoneUsersRun
//   zmCmdIPhonePerf, zmIPhoneProcs, zmCmdIPhoneUsers, zmCmdIPhoneTaskManager,
//   zmCmdIPhoneEventLog, zmDotNet2Present
// Every reader holds "poll" while it reads; a sample chart waits outside it.
#pragma once

#include <string>

#include "robot/cmdlist.h"

// Rows "label\tvalue" of count slots from first on (wrapping), -1 skipped;
// "" when no slot has a value.
std::string zmChartText(const char *title, const double *values, int first, int count);
void zmCmdPastHour(zmCmd *cmd);
// "" when there is nothing to list. Sections: all (top) or IO only.
std::string zmTopResult(int top, int ioOnly);
void zmCmdTop(zmCmd *cmd);
std::string zmVitalsResult();
void zmCmdVitals(zmCmd *cmd);
// Caller holds "poll".
std::string zmIPhonePerfResults(int history);
// 1 and the text, or 0 and the error text.
int zmIPhoneProcsResult(std::string *text, std::string *err);
int zmIPhoneUsersRun(zmCmd *cmd, int timeoutSeconds, std::string *text);
int zmDotNet2Present();
void zmCmdIPhonePerf(zmCmd *cmd);
void zmIPhoneProcs(zmCmd *cmd);
void zmCmdIPhoneUsers(zmCmd *cmd);
void zmCmdIPhoneTaskManager(zmCmd *cmd);
void zmCmdIPhoneEventLog(zmCmd *cmd);
