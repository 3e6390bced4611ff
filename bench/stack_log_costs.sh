#!/usr/bin/env bash
# `stack log` beside `git for-each-ref --no-contains main refs/heads/` on the workspaces of
# BM_StackLog (bench/stack_ancestry_bench.cpp): 200 stacks over a history of each size of SIZES
# (default "10000 100000 1000000" commits), with `@` at each of its three places (on the commit on
# the root the workspace started with, at the trunk, at the top of a stack). For each: instructions
# (callgrind), page faults and task-clock, medians of RUNS (default 21) interleaved runs pinned to
# one core (QV_BENCH_CORE, default the last), then each ratio to git. git runs with the heap
# settings of our main(). Usage: bench/stack_log_costs.sh [qv-vanto binary] (default
# build/release/qv-vanto, built by scripts/build.sh); needs perf and valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/peer_heap.sh"
binary=$(realpath "${1:-$root/build/release/qv-vanto}")
bench=$(dirname "$binary")/qv_bench
core=${QV_BENCH_CORE:-$(($(nproc) - 1))}
runs=${RUNS:-21}
sizes=${SIZES:-10000 100000 1000000}
tmp=${TMPDIR:-/tmp}
for size in $sizes; do
  if [ ! -e "$tmp/qv-bench-stack-log-workspace-$size/.done" ]; then
    # The benchmark makes the history, the workspace over it and the operations placing `@`.
    "$bench" --benchmark_filter="BM_StackLog/$size/0/" >/dev/null
  fi
done

# shellcheck disable=SC2086 # one argument per size
exec env PYTHONPATH="$root/bench" python3 - "$binary" "$core" "$runs" "$tmp" $sizes <<'EOF'
import sys
from process_costs import PEER, PEER_HEAP_LABEL, PLAIN, measure, ratios
binary, core, runs, tmp, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:]
places = ["root", "trunk", "stack"]
cases = []
for size in sizes:
    workspace = f"{tmp}/qv-bench-stack-log-workspace-{size}"
    cases.append((f"git --no-contains {size}",
                  ["git", "for-each-ref", "--no-contains", "main", "refs/heads/"],
                  f"{tmp}/qv-bench-cli-{size}", PEER, 0))
    for place in places:
        with open(f"{workspace}/op-{place}") as f:
            op = f.read().strip()
        cases.append((f"stack log @ {place} {size}",
                      [binary, f"--at-op={op}", "--config=revset-aliases.'trunk()'='main'",
                       "stack", "log"],
                      workspace + "/ws", dict(PLAIN, HOME=workspace + "/home"), 0))
results = measure(cases, core, runs)
print(f"(medians of {runs} runs on core {core}; {PEER_HEAP_LABEL})")
for size in sizes:
    for place in places:
        count, clock = ratios(results, f"stack log @ {place} {size}", f"git --no-contains {size}")
        print(f"stack log, @ at {place}, {size} commits vs git for-each-ref --no-contains: "
              f"instructions {count:.2f}x, task-clock {clock:.2f}x")
EOF
