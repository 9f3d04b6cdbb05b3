#!/usr/bin/env bash
# One gateway holding many agents, on a Release build, against haproxy (TCP mode) holding as many
# connections, side by side in the same rounds; behind both, peers that cost nothing
# (zm_benchpeer's null servlet and NetServer). Each agent (zm_benchpeer hold) logs in, sends a
# heartbeat, a ping and a data point, and stays connected while the relay's resident size,
# descriptors and threads are read; each round starts both relays afresh. Then, once, 5000 agents
# at once through one gateway under the default descriptor limit of 20000, and three times 1500
# agents through a gateway started under the installed unit's soft limit of 1024. And once, a
# gateway watching 4000 agents of 5 cc rows each (a ping monitor a row, to loopback addresses), its
# threads and RSS before and while it holds as many agents. Counts: ZM_BENCH_ROUNDS (5),
# ZM_BENCH_AGENTS (1000), ZM_BENCH_MANY_AGENTS (5000), ZM_BENCH_UNIT_AGENTS (1500),
# ZM_BENCH_MONITORED_AGENTS (4000). Not part of the CTest run.
#   bench/gateway_agents.sh
source "$(dirname "$0")/common.sh"
bench_run gateway_agents.py ksgateway -- "$@"
