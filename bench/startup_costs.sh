#!/usr/bin/env bash
# Where a start goes, beside git on the same data: `qv-vanto --version`, `qv-vanto` alone and
# `qv-vanto stack untrack` loading the repository of BM_StartupLoadRepositoryAndResolveTrunk and
# resolving `trunk()`, beside `git --version` and `git rev-parse main`. For each: instructions
# (callgrind, the dynamic loader included), page faults and task-clock, medians of RUNS (default
# 41) interleaved runs pinned to one core (QV_BENCH_CORE, default the last), then the task-clock
# ratios of the three goals. Page faults and instructions are the steady numbers on a busy
# machine. Usage: bench/startup_costs.sh [qv-vanto binary] (default build/release/qv-vanto, built
# by scripts/build.sh); needs perf and valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/peer_heap.sh"
binary=$(realpath "${1:-$root/build/release/qv-vanto}")
bench=$(dirname "$binary")/qv_bench
core=${QV_BENCH_CORE:-$(($(nproc) - 1))}
runs=${RUNS:-41}
tmp=${TMPDIR:-/tmp}
workspace=$tmp/qv-bench-cli-workspace
history=$tmp/qv-bench-cli-10000
if [ ! -e "$workspace/.done" ]; then
  # The benchmark makes the repository and the workspace over it.
  "$bench" --benchmark_filter=BM_StartupLoadRepositoryAndResolveTrunk --benchmark_min_time=0.01 \
    >/dev/null
fi

exec python3 - "$binary" "$core" "$runs" "$workspace" "$history" <<'EOF'
import os, re, statistics, subprocess, sys, tempfile
binary, core, runs, workspace, history = sys.argv[1], sys.argv[2], int(sys.argv[3]), *sys.argv[4:]
plain = {k: v for k, v in os.environ.items() if k not in ("COMPLETE", "QV_CONFIG", "XDG_CONFIG_HOME")}
in_workspace = dict(plain, HOME=workspace + "/home")
trunk = ["--ignore-working-copy", "--config=revset-aliases.'trunk()'='main'", "stack", "untrack"]
cases = [
    ("git --version", ["git", "--version"], None, plain, 0),
    ("qv-vanto --version", [binary, "--version"], None, plain, 0),
    ("qv-vanto (no arguments)", [binary], None, plain, 2),
    ("git rev-parse main", ["git", "rev-parse", "main"], history, plain, 0),
    ("qv-vanto load + trunk()", [binary] + trunk, workspace + "/ws", in_workspace, 0),
]

def instructions(argv, cwd, env):
    with tempfile.NamedTemporaryFile() as out:
        p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name] + argv,
                           cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(re.search(r"refs:\s*([\d,]+)", p.stderr).group(1).replace(",", ""))

clock = {name: [] for name, *_ in cases}
faults = {name: [] for name, *_ in cases}
for _ in range(runs):
    for name, argv, cwd, env, status in cases:
        p = subprocess.run(["taskset", "-c", core, "perf", "stat", "-x,", "-e", "task-clock,page-faults",
                            "--"] + argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        if p.returncode != status:
            sys.exit(f"{name}: exit status {p.returncode}\n{p.stderr}")
        for line in p.stderr.splitlines():
            f = line.split(",")
            if len(f) > 2 and f[2] == "task-clock": clock[name].append(float(f[0]))
            if len(f) > 2 and f[2] == "page-faults": faults[name].append(int(f[0]))
med = statistics.median
print(f"{'':26s} {'instructions':>13s} {'page faults':>12s} {'task-clock ms':>14s}")
for name, argv, cwd, env, _ in cases:
    print(f"{name:26s} {instructions(argv, cwd, env):13,d} {med(faults[name]):12.0f} {med(clock[name]):14.2f}")
ratio = lambda a, b: med(clock[a]) / med(clock[b])
print(f"task-clock vs git: --version {ratio('qv-vanto --version', 'git --version'):.2f}x, "
      f"no arguments {ratio('qv-vanto (no arguments)', 'git --version'):.2f}x, "
      f"load + trunk() {ratio('qv-vanto load + trunk()', 'git rev-parse main'):.2f}x "
      f"(medians of {runs} runs on core {core}; {os.environ['peer_heap_label']})")
EOF
