#include "common/calc.h"

#include <cmath>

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
    zmDebugLog(&zmDbgTrend, "%s\n", title ? title : "");
    zmDebugLog(&zmDbgTrend, "      value: %.2f\n", rec->value);
    zmDebugLog(&zmDbgTrend, "        min: %.2f\n", rec->min);
    zmDebugLog(&zmDbgTrend, "        max: %.2f\n", rec->max);
    zmDebugLog(&zmDbgTrend, "        avg: %.2f\n", rec->avg);
    zmDebugLog(&zmDbgTrend, "     stddev: %.2f\n", rec->stddev);
    zmDebugLog(&zmDbgTrend, "    samples: %.2f\n", rec->samples);
    zmDebugLog(&zmDbgTrend, "        sum: %.2f\n", rec->sum);
    zmDebugLog(&zmDbgTrend, "      sqsum: %.2f\n", rec->sqsum);
    return 1;
}
