#!/usr/bin/env bash
# The gateway updater's update server (ksgwupdater -n), on a Release build, against nginx serving
# the same file, both as a share of loopback TCP (zm_benchpeer sending the file by sendfile(2)),
# side by side in the same rounds. 1 and 10 clients at once (zm_benchpeer fetch) each fetch a
# 10 MB and a 100 MB bundle of random bytes in a session of its own: the update protocol's login
# and bundle request, an HTTP GET, or a plain read to EOF. A session's throughput is its bytes over
# its time from connect to the last byte; a round's figure is the mean of its sessions. Sizes and
# counts: ZM_BENCH_BUNDLE_MB (10,100), ZM_BENCH_CLIENTS (1,10), ZM_BENCH_ROUNDS (5). Not part of
# the CTest run.
#   bench/gwupdater_sessions.sh
source "$(dirname "$0")/common.sh"
bench_run gwupdater_sessions.py ksgwupdater -- "$@"
