#!/usr/bin/env bash
# Builds the libFuzzer binaries of tests/fuzz (clang, AddressSanitizer and
# UBSan) into build-fuzz/ and runs every target for SECONDS each (default 60),
# a few at a time. Each target starts from a scratch copy of its corpus
# (build-fuzz/fuzz/<target>/corpus), never from the tracked one, with its
# dictionary (tests/fuzz/dict/<target>.dict) when it has one.
#
#   scripts/fuzz.sh [SECONDS] [--merge] [--jobs N] [--build-only] [TARGET...]
#
#   --merge       afterwards, adds the scratch inputs that reach new coverage
#                 to tests/fuzz/corpus/<target>, which CTest replays
#   --jobs N      targets fuzzed at once (default 3)
#   --build-only  builds the targets and runs none
#   TARGET...     only these targets (names as in tests/fuzz, e.g. xml_fuzz)
#
# Prints per target the executions, the coverage reached and any crash with
# its reproducer; exits 1 when a target crashed (or leaked, timed out, ran
# out of memory). Replay a reproducer with: build-fuzz/bin/<target> <file>
# BUILD_DIR and CMAKE_BUILD_PARALLEL_LEVEL (default: every core) are honoured.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=60
MERGE=0
JOBS=3
BUILD_ONLY=0
TARGETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --merge) MERGE=1 ;;
    --jobs) JOBS="$2"; shift ;;
    --build-only) BUILD_ONLY=1 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    [0-9]*) SECONDS_EACH="$1" ;;
    *) TARGETS+=("$1") ;;
  esac
  shift
done
if [ ${#TARGETS[@]} -eq 0 ]; then
  for src in tests/fuzz/*_fuzz.cpp; do TARGETS+=("$(basename "$src" .cpp)"); done
fi

# Longest input per target: the largest the parser meets, with room for the
# chained frames and the split meta payloads that matter.
max_len() {
  case "$1" in
    frame_reader_fuzz) echo 20000 ;;
    icmp_fuzz) echo 1600 ;;
    exclude_fuzz) echo 1024 ;;
    metainput_fuzz) echo 16384 ;;
    collectsection_fuzz|dpfile_fuzz|regtext_fuzz) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

bash scripts/setup.sh

BUILD_DIR="${BUILD_DIR:-build-fuzz}"
# -O1 with line tables: readable stack traces, quick to build. NDEBUG stays
# off, so that every assert is a check too.
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DZM_FUZZ=ON -DZM_BUILD_TESTS=OFF -DZM_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --build "$BUILD_DIR" --target "${TARGETS[@]}"
[ "$BUILD_ONLY" = 1 ] && exit 0

BIN="$(pwd)/$BUILD_DIR/bin"
# The targets' private homes go to memory when it can be had (the agent's
# writers sync every file, which on a disk would take most of the time), in
# one folder of this run that goes with it, also when a crash left a home.
tmp_base="${TMPDIR:-/tmp}"
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_base=/dev/shm; fi
FUZZ_TMP="$(mktemp -d "$tmp_base/zmfuzz-XXXXXX")"
trap 'rm -rf "$FUZZ_TMP"' EXIT
export TMPDIR="$FUZZ_TMP"
# A quarantine of 16 MB still holds every block that one input frees (none
# frees nearly as much); the default of 256 MB handed nearly every allocation
# fresh pages, whose faults took most of an allocating target's time.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:quarantine_size_mb=16}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_target() {
  local t="$1" work="$BUILD_DIR/fuzz/$1"
  mkdir -p "$work/corpus" "$work/crashes"
  cp -n "tests/fuzz/corpus/$t"/* "$work/corpus/" 2>/dev/null || true
  local args=(-max_total_time="$SECONDS_EACH" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 -artifact_prefix="$(pwd)/$work/crashes/")
  if [ -f "tests/fuzz/dict/$t.dict" ]; then args+=(-dict="$(pwd)/tests/fuzz/dict/$t.dict"); fi
  local rc=0
  (cd "$work" && "$BIN/$t" "${args[@]}" corpus) >"$work/fuzz.log" 2>&1 || rc=$?
  echo "$rc" >"$work/rc"
}

# A few targets at a time; each leaves its log and exit code in its folder.
running=0
for t in "${TARGETS[@]}"; do
  rm -f "$BUILD_DIR/fuzz/$t/rc"
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-22s %12s %7s %7s %7s  %s\n' target executions cov ft corpus result
for t in "${TARGETS[@]}"; do
  work="$BUILD_DIR/fuzz/$t"
  log="$work/fuzz.log"
  rc="$(cat "$work/rc" 2>/dev/null || echo 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  # The last status line: "#N  DONE  cov: C ft: F corp: U/S ..."
  last="$(grep -aE ' cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")"
  if [ "$rc" = 0 ]; then
    result=ok
  else
    status=1
    repro="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)"
    result="FAILED (exit $rc) ${repro:-no reproducer}; log $log"
  fi
  printf '%-22s %12s %7s %7s %7s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
done

if [ "$MERGE" = 1 ]; then
  for t in "${TARGETS[@]}"; do
    tracked="tests/fuzz/corpus/$t"
    mkdir -p "$tracked"
    before="$(ls "$tracked" | wc -l)"
    "$BIN/$t" -merge=1 -max_len="$(max_len "$t")" -timeout=10 "$tracked" "$BUILD_DIR/fuzz/$t/corpus" \
      >"$BUILD_DIR/fuzz/$t/merge.log" 2>&1 || { echo "$t: merge failed, see $BUILD_DIR/fuzz/$t/merge.log"; status=1; }
    echo "$t: $(($(ls "$tracked" | wc -l) - before)) inputs merged into $tracked"
  done
fi
exit "$status"
