#!/usr/bin/env bash
# The parsers of outside input (server replies and lists, peers' frames, configuration and state
# files) at N and 4N records of valid input, in one run on a Release build: the time of each and
# their ratio. Linear is the goal: 4N costs at most 5 times N. The rows are the zm_bench
# benchmarks named InputCost/... (bench/input_cost*_bench.cpp and beside them); each is run
# ZM_BENCH_ROUNDS times (5), N and 4N in turn. ZM_BENCH_BIN=DIR times the zm_bench of that bin
# folder as it is, building nothing; ZM_INPUT_COST_FILTER narrows the rows (a regular
# expression on the row name). Not part of the CTest run.
#   bench/input_cost.sh
source "$(dirname "$0")/common.sh"
bench_run input_cost.py zm_bench -- "$@"
