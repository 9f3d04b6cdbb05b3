"""Each InputCost row of zm_bench at N and 4N records; see input_cost.sh."""

import json
import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

GOAL = 5.0
SCALE = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def runs():
    """{(row, records): [milliseconds of each round]}, the two sizes of a row run in turn."""
    rows = os.environ.get("ZM_INPUT_COST_FILTER", ".")
    p = subprocess.run([os.path.join(b.BIN, "zm_bench"), "--benchmark_filter=^InputCost/.*(%s)" % rows,
                        "--benchmark_repetitions=%d" % b.ROUNDS, "--benchmark_enable_random_interleaving=true",
                        "--benchmark_format=json"], capture_output=True, text=True, timeout=3600)
    if p.returncode != 0:
        raise SystemExit("bench: zm_bench failed:\n" + p.stderr[-2000:])
    got = {}
    for r in json.loads(p.stdout)["benchmarks"]:
        if r.get("run_type") != "iteration":
            continue
        m = re.match(r"InputCost/(.+)/(\d+)$", r["run_name"])
        if m:
            got.setdefault((m.group(1), int(m.group(2))), []).append(r["real_time"] * SCALE[r["time_unit"]])
    return got


def main():
    got = runs()
    b.header("Input cost: each parser of outside input at N and 4N records (Release, zm_bench)")
    print("  %-44s %9s %12s %9s %12s %7s %5s" % ("row", "N", "ms", "4N", "ms", "ratio", "goal"))
    for row in sorted({row for row, _ in got}):
        sizes = sorted(n for r, n in got if r == row)
        if len(sizes) != 2:
            continue
        small, large = (statistics.median(got[(row, n)]) for n in sizes)
        ratio = large / small if small > 0 else float("inf")
        print("  %-44s %9d %12.3f %9d %12.3f %6.1fx %5s" % (row, sizes[0], small, sizes[1], large, ratio,
                                                            "ok" if ratio <= GOAL else "FAR"))
    print("  (medians of %d rounds; goal: 4N at most %.0fx N)" % (b.ROUNDS, GOAL))


if __name__ == "__main__":
    main()
