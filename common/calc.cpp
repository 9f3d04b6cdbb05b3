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
    const struct {
        const char *label;
        double value;
    } rows[] = {{"      value", rec->value}, {"        min", rec->min},    {"        max", rec->max},
                {"        avg", rec->avg},   {"     stddev", rec->stddev}, {"    samples", rec->samples},
                {"        sum", rec->sum},   {"      sqsum", rec->sqsum}};
    constexpr size_t kRows = sizeof rows / sizeof rows[0];
    char lines[kRows][384];
    std::string head = std::string(title ? title : "") + "\n";
    std::string_view entries[kRows + 1] = {head};
    for (size_t i = 0; i < kRows; i++) {
        std::snprintf(lines[i], sizeof lines[i], "%s: %.2f\n", rows[i].label, rows[i].value);
        entries[i + 1] = lines[i];
    }
    zmDebugWriteEntries(&zmDbgTrend, entries, zmLogGetStyle(), "zmDebugLog");
    return 1;
}
