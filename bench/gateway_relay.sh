#!/usr/bin/env bash
# The gateway's relay on loopback, on a Release build, against a proxy hop (haproxy in TCP mode)
# run side by side in the same rounds. An agent of our own (zm_benchpeer) speaks the frame
# protocol to three roads, each before the bundled stand-ins (NetServer and tunnel servlet, in
# Python) and before peers that cost nothing (zm_benchpeer's null NetServer and servlet):
#   direct   the server itself
#   gateway  ksgateway -n, relaying over the HTTP tunnel
#   haproxy  one TCP proxy hop
# Figures: a login (connect to the reply with its payload) and a data point of 100 bytes (to its
# 'O'), each as the extra over direct; the relay's CPU per data point exchange; then the ratios to
# haproxy and the goals. Counts: ZM_BENCH_ROUNDS (5), ZM_BENCH_LOGINS (30), ZM_BENCH_DATA_POINTS
# (3000, on the null roads), ZM_BENCH_STANDIN_DATA_POINTS (300). Not part of the CTest run.
#   bench/gateway_relay.sh
source "$(dirname "$0")/common.sh"
bench_run gateway_relay.py ksgateway -- "$@"
