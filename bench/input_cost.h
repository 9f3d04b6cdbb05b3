// The cost of a parser of outside input against the size of that input: a
// row of bench/input_cost.sh is a benchmark that parses state.range(0)
// records of valid input each iteration, registered at N and 4N records, so
// the script can print the time of each and their ratio (linear: about 4x).
#pragma once

#include <benchmark/benchmark.h>

// Registers FN, a void(benchmark::State &), as the row "InputCost/FN" at N
// and 4N records.
#define ZM_INPUT_COST(fn, n)                                                                                  \
    BENCHMARK(fn)->Name("InputCost/" #fn)->Arg(n)->Arg(4 * (n))->Unit(benchmark::kMillisecond)
