#include "common/optable.h"

#include <cstring>

int zmOptionIsNone(int argc, char **argv)
{
    return argc < 2 || (argv[1][0] != '-' && argv[1][0] != '/');
}

const zmOptionRow *zmOptionFind(const zmOptionRow *rows, size_t count, const char *arg)
{
    if (!arg || !*arg)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(arg + 1, rows[i].name) == 0)
            return &rows[i];
    return nullptr;
}

const zmOptionRow *zmOptionSelect(const zmOptionRow *rows, size_t count, const zmOptionRow *byDefault,
                                  int argc, char **argv)
{
    return zmOptionIsNone(argc, argv) ? byDefault : zmOptionFind(rows, count, argv[1]);
}

const char *zmOptionSelectName(const zmOptionRow *rows, size_t count, const zmOptionRow *byDefault,
                               const char *unknown, int argc, char **argv)
{
    const zmOptionRow *row = zmOptionSelect(rows, count, byDefault, argc, argv);
    return row ? row->name : unknown;
}
