#!/usr/bin/env bash
# `stack submit` of a stack of 20 bookmarks with nothing to change, from start-up to finished
# output, beside its peer on the same workspace: `git push --porcelain` of the same refspecs (every
# bookmark already where it is; the same git wrapper and bare remote the program pushes to) plus
# the forge requests the program sends, replayed byte for byte by one curl (the GraphQL look-up of
# every state in one request and the stack-comment updates, at most 8 at a time like the
# program). Runs inside the forge test namespace against the fake GitHub, which the program-level
# test binary serves (tests/stack_submit_bench_fixture_test.cpp) together with the workspace and
# the bare remote. The optimised build with tests goes to build/bench-stack (the flags of
# scripts/build.sh's build/release). Prints the median wall time of each side over QV_BENCH_RUNS
# runs (default 10), the ratio (ours / peer; below 1 means faster) and the forge requests per run.
# QV_BENCH_BOOKMARKS changes the number of bookmarks.
source "$(dirname "$0")/forge_bench_start.sh" "$@"
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-submit-bench.XXXXXX")
trap 'touch "$work/done"; rm -rf "$work"' EXIT

QV_BENCH_READY_DIR="$work" serve_fixture 'StackSubmitBenchFixture.DISABLED_ServeSubmittedStack' \
  "$work/ready"
{ read -r ws; read -r home; read -r git_dir; read -r git_wrapper; } <"$work/workspace"
mapfile -t push_args <"$work/push"

# The curl arguments of the forge requests, one transfer each.
requests=()
while read -r method url body; do
  [ ${#requests[@]} -gt 0 ] && requests+=(--next)
  requests+=(-s -o /dev/null -X "$method" -H "Expect:" -H "Authorization: Bearer gh-secret"
    -H "Content-Type: application/json" --data-binary "@$body" "$url")
done <"$work/requests"

# Nanoseconds of one run of the command given as arguments.
time_one() {
  local start
  start=$(now)
  "$@" >/dev/null 2>&1
  echo $(($(now) - start))
}

# The median, in seconds, of the nanosecond counts on standard input.
median_seconds() { median | awk '{ printf "%.4f\n", $1 / 1e9 }'; }

program() {
  (cd "$ws" && env -u XDG_CONFIG_HOME -u QV_CONFIG HOME="$home" GH_TOKEN=gh-secret \
    "$build/qv-vanto" stack submit --auto-accept --no-draft)
}
push_peer() { "$git_wrapper" --git-dir "$git_dir" "${push_args[@]}"; }
# One curl for all of them, 8 at a time: its start-up is paid once, and the look-up does not wait
# for anything (the program's comment updates wait for the look-up, whose answer they show).
forge_peer() { curl -s --parallel --parallel-immediate --parallel-max 8 "${requests[@]}"; }
peer() {
  push_peer
  forge_peer
}

# Both sides must work before they are timed.
out=$(program 2>"$work/err") || { echo "stack submit failed:"; cat "$work/err"; exit 1; }
[ -z "$out" ] || { echo "stack submit changed something: $out"; exit 1; }
push_peer >/dev/null || { echo "git push failed"; exit 1; }
forge_peer >/dev/null 2>&1 || { echo "the forge requests failed"; exit 1; }

# The sides take turns, so that both meet the same load of a shared machine; medians, since
# that load comes in bursts.
: >"$work/ours"
: >"$work/peer"
: >"$work/push_peer"
: >"$work/forge_peer"
: >"$work/curl"
for _ in $(seq "$runs"); do
  time_one program >>"$work/ours"
  time_one peer >>"$work/peer"
  time_one push_peer >>"$work/push_peer"
  time_one forge_peer >>"$work/forge_peer"
  time_one curl --version >>"$work/curl"
done
ours=$(median_seconds <"$work/ours")
theirs=$(median_seconds <"$work/peer")
bookmarks=$(grep -c '^--force-with-lease' "$work/push")
echo "stack submit, nothing to change ($bookmarks bookmarks): ours ${ours}s, peer ${theirs}s," \
  "ratio $(echo "scale=2; $ours / $theirs" | bc) ($peer_heap_label)"
echo "  of the peer: git push --porcelain $(median_seconds <"$work/push_peer")s," \
  "the forge requests $(median_seconds <"$work/forge_peer")s (of which curl's own start-up," \
  "curl --version: $(median_seconds <"$work/curl")s)"
echo "  forge requests per run:"
cut -d' ' -f1-2 "$work/requests" | sed -E 's#https://[^/]+##; s#/[0-9]+($|/)#/N\1#g' | sort |
  uniq -c | sed -E 's/^ */    /'
