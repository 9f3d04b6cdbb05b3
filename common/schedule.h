// Cron-like schedules of the extensions: five space-separated fields (minute,
// hour, day of month, month, day of week), parsed into flags once per change
// of their text, and asked each minute or so whether the local time is due.
//
//   zmSchedInit       empty schedule, never due
//   zmSchedParse      text into flags (unchanged text: nothing to do)
//   zmSchedTimeSplit  epoch seconds into the local fields the check takes
//   zmSchedIsDue      1 once per matching minute
//
// Months count from 0 (January) and days of the week from 0 (Sunday).
#pragma once

#include <ctime>
#include <string>

struct zmSchedule {
    int minute[60];
    int hour[24];
    int dayOfMonth[32]; // 1 to 31; index 0 is never set
    int month[12];
    int dayOfWeek[7];
    std::string lastDueKey; // "%d %d %d %d %d" of the minute last reported due
    std::string text;       // the text last parsed
};

struct zmSchedTime {
    int second, minute, hour, dayOfMonth, month, dayOfWeek;
};

void zmSchedInit(zmSchedule *sched);
// 1 when the text is in force afterwards (parsed now or already), 0 when it
// has fewer than five fields: that is logged and the schedule stays as it was.
int zmSchedParse(const char *text, zmSchedule *sched);
// 0 when the local time cannot be formed.
int zmSchedTimeSplit(time_t t, zmSchedTime *out);
int zmSchedIsDue(int second, int minute, int hour, int dayOfMonth, int month, int dayOfWeek,
                 zmSchedule *sched);
