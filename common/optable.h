// The command-line pattern of the console programs: the first argument
// names an option when it begins with '-' or '/', and the option is the row
// of a table whose name equals the rest of that argument exactly (case
// counts); no argument, or a bare first word, selects the program's default
// run.
//   zmOptionRow      one row: name, action and the program's own flags
//   zmOptionIsNone   no option given
//   zmOptionFind     the row of the first argument, NULL when none matches
//   zmOptionSelect   the default run's row without an option, else zmOptionFind
//   zmOptionSelectName   the selected row's name, else what the program
//                    does for an option it does not know
#pragma once

#include <cstddef>
#include <cstdio>

using zmOptionAction = void (*)(int argc, char **argv, FILE *out);

struct zmOptionRow {
    const char *name;
    zmOptionAction action;
    unsigned flags = 0; // what the program sets up before the action runs
};

int zmOptionIsNone(int argc, char **argv);
const zmOptionRow *zmOptionFind(const zmOptionRow *rows, size_t count, const char *arg);
const zmOptionRow *zmOptionSelect(const zmOptionRow *rows, size_t count, const zmOptionRow *byDefault,
                                  int argc, char **argv);
const char *zmOptionSelectName(const zmOptionRow *rows, size_t count, const zmOptionRow *byDefault,
                               const char *unknown, int argc, char **argv);
