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
exec python3 - "$binary" "$core" "$runs" "$tmp" $sizes <<'EOF'
import os, re, statistics, subprocess, sys, tempfile
binary, core, runs, tmp, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:]
plain = {k: v for k, v in os.environ.items()
         if k not in ("COMPLETE", "QV_CONFIG", "XDG_CONFIG_HOME", "GLIBC_TUNABLES")}
# git runs with the heap settings our main() sets (bench/peer_heap.sh).
peer = dict(plain, GLIBC_TUNABLES=os.environ["GLIBC_TUNABLES"])
trunk = ["--ignore-working-copy", "--config=revset-aliases.'trunk()'='main'", "stack", "untrack"]
cases = [
    ("git --version", ["git", "--version"], None, peer, 0),
    ("qv-vanto --version", [binary, "--version"], None, plain, 0),
    ("qv-vanto (no arguments)", [binary], None, plain, 2),
]
for size in sizes:
    workspace = f"{tmp}/qv-bench-cli-workspace-{size}"
    cases += [
        (f"git rev-parse main {size}", ["git", "rev-parse", "main"], f"{tmp}/qv-bench-cli-{size}",
         peer, 0),
        (f"qv-vanto load + trunk() {size}", [binary] + trunk, workspace + "/ws",
         dict(plain, HOME=workspace + "/home"), 0),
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
counts = {}
print(f"{'':32s} {'instructions':>13s} {'page faults':>12s} {'task-clock ms':>14s}")
for name, argv, cwd, env, _ in cases:
    counts[name] = instructions(argv, cwd, env)
    print(f"{name:32s} {counts[name]:13,d} {med(faults[name]):12.0f} {med(clock[name]):14.2f}")
ratio = lambda a, b: med(clock[a]) / med(clock[b])
print(f"task-clock vs git: --version {ratio('qv-vanto --version', 'git --version'):.2f}x, "
      f"no arguments {ratio('qv-vanto (no arguments)', 'git --version'):.2f}x "
      f"(medians of {runs} runs on core {core}; {os.environ['peer_heap_label']})")
for size in sizes:
    ours, git = f"qv-vanto load + trunk() {size}", f"git rev-parse main {size}"
    print(f"load + trunk() at {size} commits vs git rev-parse main: instructions "
          f"{counts[ours] / counts[git]:.2f}x, task-clock {ratio(ours, git):.2f}x")
EOF
