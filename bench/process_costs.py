"""What whole processes cost, for the benchmark scripts that set a program beside its git peer:
instructions (callgrind, the dynamic loader included), page faults and task-clock, the last two
medians of interleaved runs pinned to one core. Instructions and page faults are the steady
numbers on a busy machine. Needs valgrind and perf."""
import os, re, statistics, subprocess, sys, tempfile

# The environment of our program (no user configuration, no completion request, the heap settings
# its main() makes) and of the git peers, which get our heap settings (bench/peer_heap.sh).
PLAIN = {k: v for k, v in os.environ.items()
         if k not in ("COMPLETE", "QV_CONFIG", "XDG_CONFIG_HOME", "GLIBC_TUNABLES")}
PEER = dict(PLAIN, GLIBC_TUNABLES=os.environ.get("GLIBC_TUNABLES", ""))
PEER_HEAP_LABEL = os.environ.get("peer_heap_label", "peer with our heap settings")


def instructions(argv, cwd, env):
    with tempfile.NamedTemporaryFile() as out:
        p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name] + argv,
                           cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(re.search(r"refs:\s*([\d,]+)", p.stderr).group(1).replace(",", ""))


def measure(cases, core, runs):
    """`cases`: (name, argv, cwd, env, expected exit status). Prints a table and gives, by name,
    (instructions, median page faults, median task-clock in ms)."""
    clock = {name: [] for name, *_ in cases}
    faults = {name: [] for name, *_ in cases}
    for _ in range(runs):
        for name, argv, cwd, env, status in cases:
            p = subprocess.run(["taskset", "-c", str(core), "perf", "stat", "-x,", "-e",
                                "task-clock,page-faults", "--"] + argv, cwd=cwd, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if p.returncode != status:
                sys.exit(f"{name}: exit status {p.returncode}\n{p.stderr}")
            for line in p.stderr.splitlines():
                f = line.split(",")
                if len(f) > 2 and f[2] == "task-clock": clock[name].append(float(f[0]))
                if len(f) > 2 and f[2] == "page-faults": faults[name].append(int(f[0]))
    med = statistics.median
    results = {}
    width = max(32, max(len(name) for name, *_ in cases))
    print(f"{'':{width}s} {'instructions':>13s} {'page faults':>12s} {'task-clock ms':>14s}")
    for name, argv, cwd, env, _ in cases:
        results[name] = (instructions(argv, cwd, env), med(faults[name]), med(clock[name]))
        count, fault, ms = results[name]
        print(f"{name:{width}s} {count:13,d} {fault:12.0f} {ms:14.2f}")
    return results


def ratios(results, ours, peer):
    """Ours beside the peer: (instructions ratio, task-clock ratio)."""
    return results[ours][0] / results[peer][0], results[ours][2] / results[peer][2]
