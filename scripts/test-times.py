#!/usr/bin/env python3
"""Shows where a test run spent its time, slowest first, so that a test that grows slow is seen
before it runs past its shard's limit.

    scripts/test-times.py [BUILD_DIR] [COUNT]     (defaults: build/test, 25)
    scripts/test-times.py --update [BUILD_DIR]    (rewrites tests/test_times.tsv)

It shows the CTest entries of the last ctest run (Testing/Temporary/LastTest.log) with their
limits, marking those that took more than a quarter of theirs, and then every test case by the
gtest reports the shards leave in BUILD_DIR/test-times (for a test run more than once, the latest
run counts; a shard that was killed leaves no report, its passed tests are in LastTest.log).
Times measured on a busy machine are longer: compare them on a quiet one (taskset -c 0,1 for two
cores) before you move a test.

--update writes the times the shards are balanced by (scripts/test-shard.py) for the binaries the
reports cover, and keeps the lines of the others. Only their ratios count, so a run on any machine
will do, as long as all of a binary's shards ran in it.
"""

import argparse
import json
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TIMES_FILE = ROOT / "tests" / "test_times.tsv"
TIMES_HEADER = """\
# The time of each test case, by which scripts/test-shard.py balances a binary's CTest shards; a
# test not named here counts as the mean of its binary's. Written by scripts/test-times.py --update
# from a test run, to two significant digits: only the ratios count.
# binary\ttest\tmilliseconds
"""


def gtest_reports(build):
    """{binary: {test: (seconds, status)}} from the shards' gtest reports; the latest run counts."""
    tests = {}
    for path in sorted((build / "test-times").glob("*.json"), key=lambda p: p.stat().st_mtime):
        binary = path.name.split(".")[0]
        try:
            report = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError) as e:
            print(f"test-times: skipping {path}: {e}", file=sys.stderr)
            continue
        for suite in report.get("testsuites", []):
            for case in suite.get("testsuite", []):
                if case.get("status") != "RUN" or case.get("result") == "SUPPRESSED":
                    continue
                seconds = float(case.get("time", "0s").rstrip("s"))
                status = "failed" if case.get("failures") else case.get("result", "").lower()
                tests.setdefault(binary, {})[suite["name"] + "." + case["name"]] = (seconds, status)
    return tests


def last_ctest_run(build):
    """[(entry, seconds, outcome)] of the last ctest run, from LastTest.log."""
    log = build / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        return []
    entries, name = [], None
    for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
        if m := re.match(r"^\d+/\d+ Test: (.+)$", line):
            name = m.group(1)
        elif name and (m := re.match(r"^Test time =\s*([0-9.]+) sec$", line)):
            entries.append([name, float(m.group(1)), "?"])
        elif name and entries and entries[-1][0] == name and line.startswith("Test "):
            entries[-1][2] = line.removeprefix("Test ").rstrip(".").lower()
            name = None
    return entries


def limits(build):
    """{entry: seconds it may take} as CTest was told (TIMEOUT), None where it has none."""
    try:
        out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    found = {}
    for test in json.loads(out).get("tests", []):
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        found[test["name"]] = float(props["TIMEOUT"]) if "TIMEOUT" in props else None
    return found


def show(build, count):
    entries = last_ctest_run(build)
    if entries:
        limit_of = limits(build)
        print(f"CTest entries of the last run, slowest first ({len(entries)} entries; "
              "'!' took more than a quarter of its limit):")
        over = [name for name, seconds, _ in entries
                if limit_of.get(name) and seconds > limit_of[name] / 4]
        for name, seconds, outcome in sorted(entries, key=lambda e: -e[1])[:count]:
            limit = limit_of.get(name)
            share = f"{100 * seconds / limit:3.0f}% of {limit:.0f} s" if limit else "no limit"
            mark = "!" if name in over else " "
            shown = "" if outcome == "passed" else f"  ({outcome})"
            print(f" {mark}{seconds:8.1f} s  {share:>14}  {name}{shown}")
        if over:
            print(f"  {len(over)} entries took more than a quarter of their limit")
    else:
        print(f"test-times: no ctest run in {build} (Testing/Temporary/LastTest.log)")
    tests = gtest_reports(build)
    if not tests:
        print(f"test-times: no gtest reports in {build / 'test-times'}")
        return 0 if entries else 1
    print("test time per binary:")
    for binary, cases in sorted(tests.items(), key=lambda b: -sum(t for t, _ in b[1].values())):
        total = sum(t for t, _ in cases.values())
        slowest = max(t for t, _ in cases.values())
        print(f"  {binary:<16} {len(cases):5d} tests {total:9.1f} s summed, "
              f"slowest {slowest:.1f} s")
    everything = [(t, binary, name, status) for binary, cases in tests.items()
                  for name, (t, status) in cases.items()]
    print("slowest tests:")
    for seconds, binary, name, status in sorted(everything, key=lambda e: -e[0])[:count]:
        shown = "" if status == "completed" else f"  ({status})"
        print(f"  {seconds:8.2f} s  {binary}  {name}{shown}")
    return 0


def two_digits(ms):
    """`ms` to two significant digits (at least 1), so that a new run moves few lines."""
    return max(1, round(ms, 2 - len(str(ms))))


def update(build):
    tests = gtest_reports(build)
    if not tests:
        sys.exit(f"test-times: no gtest reports in {build / 'test-times'} (run the tests first)")
    kept = []
    if TIMES_FILE.exists():
        kept = [line for line in TIMES_FILE.read_text(encoding="utf-8").splitlines()
                if line and not line.startswith("#") and line.split("\t")[0] not in tests]
    lines = [f"{binary}\t{name}\t{two_digits(round(t * 1000))}"
             for binary, cases in tests.items() for name, (t, _) in cases.items()]
    TIMES_FILE.write_text(TIMES_HEADER + "\n".join(sorted(kept + lines)) + "\n", encoding="utf-8")
    print(f"test-times: wrote {TIMES_FILE} ({', '.join(sorted(tests))})")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--update", action="store_true", help=f"rewrite {TIMES_FILE.name}")
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "test"))
    parser.add_argument("count", nargs="?", type=int, default=25)
    args = parser.parse_args()
    build = Path(args.build)
    return update(build) if args.update else show(build, args.count)


if __name__ == "__main__":
    sys.exit(main())
