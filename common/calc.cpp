#include "common/calc.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/log.h"

int zmCalcRecReset(zmCalcRec *rec)
{
    if (!rec)
        return 0;
    *rec = zmCalcRec{};
    return 1;
}

int zmCalcRecAdd(zmCalcRec *rec, double x)
{
    if (!rec)
        return 0;
    rec->value = x;
    if (rec->samples == 0 || x < rec->min)
        rec->min = x;
    if (rec->samples == 0 || x > rec->max)
        rec->max = x;
    rec->samples += 1;
    rec->sum += x;
    rec->sqsum += x * x;
    rec->avg = rec->sum / rec->samples;
    // The absolute value keeps rounding from asking for the root of a tiny
    // negative number on a constant series.
    rec->stddev = std::sqrt(std::fabs(rec->sqsum / rec->samples - rec->avg * rec->avg));
    return 1;
}

int zmCalcRecLog(const zmCalcRec *rec, const char *title)
{
    if (!rec)
        return 0;
    // The record's nine entries go in one write: the trend update logs a
    // record for every counter on every poll. A line has room for any double
    // in %.2f (a sign and up to 309 digits before the point).
    char lines[9][384];
    std::string head = std::string(title ? title : "") + "\n";
    std::snprintf(lines[1], sizeof lines[1], "      value: %.2f\n", rec->value);
    std::snprintf(lines[2], sizeof lines[2], "        min: %.2f\n", rec->min);
    std::snprintf(lines[3], sizeof lines[3], "        max: %.2f\n", rec->max);
    std::snprintf(lines[4], sizeof lines[4], "        avg: %.2f\n", rec->avg);
    std::snprintf(lines[5], sizeof lines[5], "     stddev: %.2f\n", rec->stddev);
    std::snprintf(lines[6], sizeof lines[6], "    samples: %.2f\n", rec->samples);
    std::snprintf(lines[7], sizeof lines[7], "        sum: %.2f\n", rec->sum);
    std::snprintf(lines[8], sizeof lines[8], "      sqsum: %.2f\n", rec->sqsum);
    std::string_view entries[9] = {head};
    for (int i = 1; i < 9; i++)
        entries[i] = lines[i];
    zmDebugWriteEntries(&zmDbgTrend, entries, zmLogGetStyle(), "zmDebugLog");
    return 1;
}
