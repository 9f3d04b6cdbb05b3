// The command line of ksgwupdater: no argument, or a first word without '-'
// or '/', runs the service dispatcher; otherwise the option is the row of
// the table named exactly by the rest of the first argument, and any other
// word prints the usage text. Every console run ends with code 0.
//   zmGwUpdaterMain   main's body
//   zmGwOptionRun     a console option's row, run with its output to out
//   zmGwPrintUsage    the usage text
#pragma once

#include <cstdio>

int zmGwUpdaterMain(int argc, char **argv);
void zmGwOptionRun(int argc, char **argv, FILE *out);
void zmGwPrintUsage(FILE *out);
