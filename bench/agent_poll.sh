#!/usr/bin/env bash
# The agent's collection on a Release build, against node_exporter and zabbix_agentd run side by
# side in the same rounds, with about 130 processes on the machine: as root the script runs in a
# PID namespace of its own (unshare) filled up with sleepers, so every contender sees the same
# process table; elsewhere the machine's table, whatever its size.
# Figures, what a user meets first: the CPU per poll of a running ksagent -n polling each second
# (CR:1; its process, and its busiest thread, the collection thread) over a window of polls each
# round, against node_exporter's CPU per scrape scraped each second over the same window; the
# system calls of one poll of that collection thread (strace) against the floor of the reads the
# poll needs (one a file it reads, one descriptor count a process, one listing of /proc). Then CPU
# of one full poll in a loop, warm caches (zm_bench BM_PollFull/130/0) against one node_exporter
# scrape and one zabbix_agentd cycle of the equivalent items (processor, load, memory, swap, disk,
# process table), back to back; CPU per process of the snapshot (zm_bench BM_ProcSnapshot/130)
# against a floor of plain open/read/close (zm_benchpeer procfloor); CPU per uploaded data point
# (zm_bench BM_UploadDataPoint/1) against a floor of its system calls in a plain loop
# (BM_UploadFloor); the PSS of ksagent -n idle with a 10 s poll (bench/footprint.sh) against
# zabbix_agentd's (all its processes). Counts: ZM_BENCH_ROUNDS (5), ZM_BENCH_WINDOW_SECONDS (20),
# ZM_BENCH_TRACE_SECONDS (10), ZM_BENCH_SCRAPES (20), ZM_BENCH_CYCLES (100),
# ZM_BENCH_IDLE_SECONDS (30). ZM_BENCH_BIN=DIR times the programs of that bin folder as they are
# (a Release build of the code to time), building nothing. Not part of the CTest run.
#   bench/agent_poll.sh
#   ZM_BENCH_BIN=/path/to/build-release/bin bench/agent_poll.sh
source "$(dirname "$0")/common.sh"
if [ "$(id -u)" -eq 0 ] && unshare -pf --mount-proc true 2>/dev/null; then
    BENCH_WRAP="unshare -pf --mount-proc"
fi
bench_run agent_poll.py zm_bench ksagent zmreg -- "$@"
