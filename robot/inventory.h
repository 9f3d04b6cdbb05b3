// The robot's inventory commands on the machine readers of sysinfo/: the
// system profile (attributes and disks) under "profile" and the installed
// applications under "apps".
//   zmRobotProfileInit        both mutexes, an empty record and list
//   zmProfileRefresh          the system facts and the disk list afresh
//   zmAppsRefresh             the uninstall entries afresh
//   zmProfileResult           the attribute table, filtered
//   zmAppsResult              the application table, filtered and capped
//   zmAppsSortByName          the list by name (byte order)
//   zmCmdProfile, zmCmdApps, zmCmdIPhoneApps   the handlers
#pragma once

#include <string>

#include "common/regex.h"
#include "robot/cmdlist.h"

void zmRobotProfileInit();
void zmProfileRefresh();
// 0 when the uninstall entries could not be read.
int zmAppsRefresh();
// "" when no row is selected.
std::string zmProfileResult(const zmRegEx *re);
// Rows "name\tversion" (iPhone: "name|version"), escaped; "" when none.
std::string zmAppsResult(const zmRegEx *re, int max, int iPhone);
void zmAppsSortByName();
void zmCmdProfile(zmCmd *cmd);
void zmCmdApps(zmCmd *cmd);
void zmCmdIPhoneApps(zmCmd *cmd);
