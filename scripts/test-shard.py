#!/usr/bin/env python3
"""Runs one CTest shard of a gtest binary, or checks that the shards cover its tests.

    test-shard.py run   --times FILE --shards N --shard I [--json DIR] BINARY [ARG...]
    test-shard.py check --times FILE --shards N BINARY

The shards are balanced by measured times, not by test index: gtest's own sharding deals tests
out round-robin, which put the slow program-level tests of one file into one shard. Every shard
asks the binary for its tests (--gtest_list_tests) and makes the same assignment: longest first,
each to the shard with the least time so far. A test the times file does not name counts as the
mean of its binary's tests there, so a new test always lands in some shard; `check` proves that
each test is dealt to one shard and that the shards' filters, asked of the binary itself, select
all of its tests.

`run` writes gtest's JSON report to DIR/<binary>.<shard>.json; scripts/test-times.py reads those
and rewrites the times file.
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path

# Linux refuses a single argument longer than this (MAX_ARG_STRLEN), "--gtest_filter=" included.
MAX_FILTER = 128 * 1024 - 1 - len("--gtest_filter=")


def list_tests(binary, gtest_filter=None):
    """The tests the binary has (or those the filter selects), as Suite.Name in its order."""
    args = [binary, "--gtest_list_tests"]
    if gtest_filter is not None:
        args.append("--gtest_filter=" + gtest_filter)
    out = subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True).stdout
    tests, suite = [], None
    for line in out.splitlines():
        # Parameterised suites and tests carry a comment ("  # GetParam() = ...").
        name = line.split("  # ", 1)[0].rstrip()
        if not name:
            continue
        if not line.startswith(" "):
            suite = name
        elif suite is not None:
            tests.append(suite + name.strip())
    return tests


def read_times(path, binary):
    """{test: ms} of the binary from the times file, and the time of a test it does not name."""
    times = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3:
                sys.exit(f"test-shard: {path}: not 'binary<TAB>test<TAB>milliseconds': {line!r}")
            if fields[0] != binary:
                continue
            times[fields[1]] = int(fields[2])
    # A binary the file does not know yet: every test the same, which deals them out in turn.
    return times, sum(times.values()) // len(times) if times else 1000


def assign(tests, times, rest, shards):
    """The tests of each shard: longest first, each to the shard with the least time so far."""

    def cost(test):
        # gtest lists disabled tests but does not run them.
        if test.startswith("DISABLED_") or ".DISABLED_" in test or "/DISABLED_" in test:
            return 0
        return times.get(test, rest)

    load = [0] * shards
    members = [[] for _ in range(shards)]
    for test in sorted(tests, key=lambda t: (-cost(t), t)):
        i = min(range(shards), key=lambda s: (load[s], s))
        load[i] += cost(test)
        members[i].append(test)
    return members, load


def filter_of(tests):
    # Test names hold no ':' (gtest's separator); '*', '?' and a leading '-' cannot occur in them.
    return ":".join(tests)


def shard_tests(args):
    tests = list_tests(args.binary)
    if len(set(tests)) != len(tests):
        sys.exit(f"test-shard: {args.binary} lists a test twice")
    times, rest = read_times(args.times, Path(args.binary).name)
    members, load = assign(tests, times, rest, args.shards)
    return tests, members, load


def run(args):
    _, members, load = shard_tests(args)
    mine = members[args.shard]
    name = Path(args.binary).name
    print(f"{name} shard {args.shard} of {args.shards}: {len(mine)} tests, "
          f"about {load[args.shard] / 1000:.0f} s by the times in {args.times}", flush=True)
    if not mine:
        return 0
    gtest_filter = filter_of(mine)
    if len(gtest_filter) > MAX_FILTER:
        sys.exit(f"test-shard: the filter of {name} shard {args.shard} is too long for one "
                 "argument: give the binary more shards")
    command = [args.binary, "--gtest_filter=" + gtest_filter] + args.args
    if args.json:
        os.makedirs(args.json, exist_ok=True)
        report = Path(args.json) / f"{name}.{args.shard}.json"
        # A shard that fails before gtest writes its report leaves no stale one behind, and the
        # reports of shards the binary no longer has go.
        report.unlink(missing_ok=True)
        for old in Path(args.json).glob(f"{name}.*.json"):
            index = old.name[len(name) + 1:-len(".json")]
            if not index.isdigit() or int(index) >= args.shards:
                old.unlink(missing_ok=True)
        command.append(f"--gtest_output=json:{report}")
    env = dict(os.environ)
    # The assignment is the sharding; gtest's own would split each shard again. (GTEST_FILTER stays:
    # it narrowed the listing above, so the shards deal out the tests it selects.)
    for var in ("GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"):
        env.pop(var, None)
    os.execvpe(command[0], command, env)


def check(args):
    tests, members, _ = shard_tests(args)
    failures = []
    # A pattern without wildcards selects the test of that name alone, so no shard's filter can
    # select a test dealt to another.
    for test in tests:
        if any(c in test for c in "*?:") or test.startswith("-"):
            failures.append(f"{test}: a name gtest would read as a pattern")
    dealt = [test for mine in members for test in mine]
    if sorted(dealt) != sorted(tests):
        failures.append("the shards do not hold every test exactly once")
    # What the shards' filters select together, asked of the binary itself: as many shards at a
    # time as one argument holds.
    selected, batch = [], []
    for mine in [m for m in members if m] + [None]:
        if batch and (mine is None or len(":".join(batch + [filter_of(mine)])) > MAX_FILTER):
            selected += list_tests(args.binary, ":".join(batch))
            batch = []
        if mine is not None:
            batch.append(filter_of(mine))
    if sorted(selected) != sorted(tests):
        failures.append(f"in no shard: {sorted(set(tests) - set(selected))}")
    for failure in failures:
        print("test-shard:", failure, file=sys.stderr)
    sizes = ", ".join(str(len(mine)) for mine in members)
    print(f"{Path(args.binary).name}: {len(tests)} tests, {len(selected)} selected by the filters "
          f"of its {args.shards} shards ({sizes} tests)")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=["run", "check"])
    parser.add_argument("--times", required=True, help="the times file (tests/test_times.tsv)")
    parser.add_argument("--shards", type=int, required=True)
    parser.add_argument("--shard", type=int)
    parser.add_argument("--json", help="directory for gtest's JSON report (run)")
    parser.add_argument("binary")
    parser.add_argument("args", nargs=argparse.REMAINDER, help="more arguments for the binary")
    args = parser.parse_args()
    if args.shards < 1:
        parser.error("--shards must be at least 1")
    if args.mode == "run":
        if args.shard is None or not 0 <= args.shard < args.shards:
            parser.error("run needs --shard between 0 and --shards - 1")
        return run(args)
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
