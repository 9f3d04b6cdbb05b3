// Running statistics of one measured quantity between two trend reports.
#pragma once

struct zmCalcRec {
    double value; // the last sample
    double min;
    double max;
    double avg;
    double stddev; // population standard deviation
    double samples;
    double sum;
    double sqsum;
};

int zmCalcRecReset(zmCalcRec *rec);
int zmCalcRecAdd(zmCalcRec *rec, double sample);
// Writes the title and the eight values to trend.dbg.
int zmCalcRecLog(const zmCalcRec *rec, const char *title);
