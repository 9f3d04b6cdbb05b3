#!/usr/bin/env bash
# Every benchmark script of bench/ in turn, each on the Release build, each with its anchors, each
# ending with its ratios and goals (see README.md, "Benchmarks"). The scripts report and exit 0
# whatever a figure is; a script that cannot build or start its peers stops this run.
#   bench/run_all.sh
set -euo pipefail
cd "$(dirname "$0")"
for script in gateway_relay.sh gateway_agents.sh gwupdater_sessions.sh agent_poll.sh; do
    echo "== bench/$script"
    "./$script"
    echo
done
