# Sourced by the benchmark scripts of bench/: the anchors installed (scripts/setup.sh bench), the
# targets built in a Release build folder (ZM_BENCH_BUILD, default build-release) and the
# script's Python half run. The build speaks only when it fails.
#   bench_run SCRIPT.py TARGET... -- ARGS...
# BENCH_WRAP: a command the Python half runs under (e.g. unshare).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bench_run() {
    local script="$1" targets=() launcher=()
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift
    local build="${ZM_BENCH_BUILD:-build-release}" log
    scripts/setup.sh bench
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
