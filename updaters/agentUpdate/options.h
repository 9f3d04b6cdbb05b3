// The command line of ksagupdater: no argument, or a first word without '-'
// or '/', is the service path; otherwise the option is the row of the table
// named exactly by the rest of the first argument, and any other word prints
// the usage text. Every console run ends with code 0.
//   zmAgUpdaterMain   main's body
//   zmAgOptionRun     a console option's row, run with its output to out
//   zmAgPrintUsage    the usage text
#pragma once

#include <cstdio>

constexpr const char *ZM_AGUPDATE_VERSION = "2.1.1046";

int zmAgUpdaterMain(int argc, char **argv);
void zmAgOptionRun(int argc, char **argv, FILE *out);
void zmAgPrintUsage(FILE *out);
