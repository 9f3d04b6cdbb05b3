// The command line of ksagent: no option (or a bare word) runs the service
// dispatcher; "-x" and "/x" select one row of the option table by exact,
// case-sensitive name; anything else prints the usage text.
//   zmAgentMain      main's body: process facts, then the selected action
//   zmOptionSelect   what an argument vector selects, without running it
//   zmOptionRun      runs the row of argv[1] with its texts going to out
//   zmOptionSetNetstatShow      the collection's port table for `-netstat`
//   printUsage, printExtUsage   the usage texts
#pragma once

#include <cstdio>

int zmAgentMain(int argc, char **argv);

// "service" for the dispatcher, the option's name for a row of the table,
// "usage" when no row matches.
const char *zmOptionSelect(int argc, char **argv);
// Runs argv[1]'s row (or prints the usage text); console runs do not return.
void zmOptionRun(int argc, char **argv, FILE *out);
// Settles the process facts that every action may use (locale, version,
// agent type, run flags at their start values).
void zmAgentProcSettle();

// The port table of `-netstat` (into outFile, or to standard output when
// NULL); without it the option prints the usage text.
void zmOptionSetNetstatShow(void (*show)(const char *outFile));

void printUsage(const char *program, FILE *out = stdout);
void printExtUsage(FILE *out = stdout);
