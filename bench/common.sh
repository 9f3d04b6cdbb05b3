# Sourced by the benchmark scripts of bench/: the anchors installed (scripts/setup.sh bench), the
# targets built in a Release build folder (ZM_BENCH_BUILD, default build-release) and the
# script's Python half run. The build speaks only when it fails.
#   bench_run SCRIPT.py TARGET... -- ARGS...
# BENCH_WRAP: a command the Python half runs under (e.g. unshare).
# ZM_BENCH_BIN: the bin folder of a build to time as it is (the code before a change, say; a
# Release build with the targets and zm_benchpeer); nothing is built then.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bench_run() {
    local script="$1" targets=() launcher=()
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift
    local build="${ZM_BENCH_BUILD:-build-release}" log
    scripts/setup.sh bench
    if [ -n "${ZM_BENCH_BIN:-}" ]; then
        local t
        for t in zm_benchpeer "${targets[@]}"; do
            [ -x "$ZM_BENCH_BIN/$t" ] || { echo "bench: no $t in ZM_BENCH_BIN=$ZM_BENCH_BIN" >&2; exit 1; }
        done
        ZM_BENCH_BIN="$(cd "$ZM_BENCH_BIN" && pwd)" exec ${BENCH_WRAP:-} python3 "bench/$script" "$@"
    fi
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    log="$(mktemp /tmp/zmbench-build-XXXXXX)"
    { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" &&
        cmake --build "$build" -j4 --target zm_benchpeer "${targets[@]}"; } >"$log" 2>&1 ||
        { cat "$log" >&2; rm -f "$log"; exit 1; }
    rm -f "$log"
    ZM_BENCH_BUILD="$(cd "$build" && pwd)" exec ${BENCH_WRAP:-} python3 "bench/$script" "$@"
}
