// The robot's keys, its id and secret, as the robot reads them and as the two
// local registrations (the robot's -reglocal, the desktop agent's) write
// them. A local registration's pair is the two lines of one file,
// override/tdwlkeys.txt (owner-only, written whole): a crash leaves the old
// pair or the new one, never a new id with an old secret.
//   ZM_ROBOT_KEY_MAX       the longest id or secret the robot takes
//   zmRobotKeysCheck       whether a registration's keys are ones it takes
//   zmRobotKeysWriteLocal  the pair file
//   zmRobotKeysRead        the keys the robot starts with
#pragma once

#include <cstddef>
#include <string>

constexpr size_t ZM_ROBOT_KEY_MAX = 99;

// 1 when the robot takes both keys as they are; else 0 and the reason, e.g.
// "RobotId is longer than 99 characters." (a key cut to its field would poll
// as another robot or prove with another secret).
int zmRobotKeysCheck(const std::string &id, const std::string &secret, std::string *reason);
// Checks the pair, removes the temporary files that ended writers left in
// the override folder, writes the pair file and then removes the two files
// of older registrations (override/tdwlaid.txt, tdwlsec.txt). 1, or 0 and
// the reason (nothing written).
int zmRobotKeysWriteLocal(const std::string &id, const std::string &secret, std::string *reason);
// The pair file (".txt", else without it); without one, as older
// registrations left them, the override tdwlaid, else the registry value
// AgentID, and tdwlsec, else AgentSS. 1 with both keys; 0 with them empty
// and why ("" when there are simply none; e.g. "The robot id is longer than
// 99 characters." for a key the robot does not take).
int zmRobotKeysRead(std::string *id, std::string *secret, std::string *why);
