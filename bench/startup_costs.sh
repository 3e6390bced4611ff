#!/usr/bin/env bash
# Where a start goes, beside git on the same data: `qv-vanto --version`, `qv-vanto` alone and
# `qv-vanto stack untrack` loading the repository of BM_StartupLoadRepositoryAndResolveTrunk and
# resolving `trunk()` at each history size of SIZES (default "10000 100000 1000000" commits),
# beside `git --version` and `git rev-parse main` on the same history; git runs with the heap
# settings of our main(). For each: instructions (callgrind, the dynamic loader included), page
# faults and task-clock, medians of RUNS (default 41) interleaved runs pinned to one core
# (QV_BENCH_CORE, default the last), then the task-clock ratios of the goals and, per size,
# load + trunk() beside its git in instructions and task-clock. Page faults and instructions are
# the steady numbers on a busy machine. Usage: bench/startup_costs.sh [qv-vanto binary] (default
# build/release/qv-vanto, built by scripts/build.sh); needs perf and valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/peer_heap.sh"
binary=$(realpath "${1:-$root/build/release/qv-vanto}")
bench=$(dirname "$binary")/qv_bench
core=${QV_BENCH_CORE:-$(($(nproc) - 1))}
runs=${RUNS:-41}
sizes=${SIZES:-10000 100000 1000000}
tmp=${TMPDIR:-/tmp}
for size in $sizes; do
  if [ ! -e "$tmp/qv-bench-cli-workspace-$size/.done" ]; then
    # The benchmark makes the repository and the workspace over it.
    "$bench" --benchmark_filter="BM_StartupLoadRepositoryAndResolveTrunk/$size/" \
      --benchmark_min_time=0.01 >/dev/null
  fi
done

# shellcheck disable=SC2086 # one argument per size
exec env PYTHONPATH="$root/bench" python3 - "$binary" "$core" "$runs" "$tmp" $sizes <<'EOF'
import sys
from process_costs import PEER, PEER_HEAP_LABEL, PLAIN, measure, ratios
binary, core, runs, tmp, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:]
trunk = ["--ignore-working-copy", "--config=revset-aliases.'trunk()'='main'", "stack", "untrack"]
cases = [
    ("git --version", ["git", "--version"], None, PEER, 0),
    ("qv-vanto --version", [binary, "--version"], None, PLAIN, 0),
    ("qv-vanto (no arguments)", [binary], None, PLAIN, 2),
]
for size in sizes:
    workspace = f"{tmp}/qv-bench-cli-workspace-{size}"
    cases += [
        (f"git rev-parse main {size}", ["git", "rev-parse", "main"], f"{tmp}/qv-bench-cli-{size}",
         PEER, 0),
        (f"qv-vanto load + trunk() {size}", [binary] + trunk, workspace + "/ws",
         dict(PLAIN, HOME=workspace + "/home"), 0),
    ]
results = measure(cases, core, runs)
ratio = lambda a, b: ratios(results, a, b)[1]
print(f"task-clock vs git: --version {ratio('qv-vanto --version', 'git --version'):.2f}x, "
      f"no arguments {ratio('qv-vanto (no arguments)', 'git --version'):.2f}x "
      f"(medians of {runs} runs on core {core}; {PEER_HEAP_LABEL})")
for size in sizes:
    count, clock = ratios(results, f"qv-vanto load + trunk() {size}", f"git rev-parse main {size}")
    print(f"load + trunk() at {size} commits vs git rev-parse main: instructions "
          f"{count:.2f}x, task-clock {clock:.2f}x")
EOF
