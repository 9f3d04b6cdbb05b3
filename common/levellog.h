// The level logger of the sister programs (desktop agent, sister updater):
// a line is written only when its level is within the process-wide log
// level; lines of level 0 are always written.
//   zmLog                     one line at a level (rotation after the write
//                             that passed the cap, as zmDebugLog2)
//   zmLogSetLevel, zmLogGetLevel   the process-wide level (0 at start)
//   zmLogLevelFromOverride    the level of the override `loglevel`
#pragma once

#include "common/log.h"

void zmLog(zmDebugRec **rec, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));

void zmLogSetLevel(int level);
int zmLogGetLevel();
// The first line of `loglevel` as a number; 0 when it is absent, not a
// number or negative.
int zmLogLevelFromOverride();
