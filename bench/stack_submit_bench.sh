#!/usr/bin/env bash
# `stack submit` of a stack of 20 bookmarks with nothing to change, from start-up to finished
# output, beside its peer on the same workspace: `git push --porcelain` of the same refspecs (every
# bookmark already where it is; the same git wrapper and bare remote the program pushes to) plus
# the forge requests the program sends, replayed byte for byte with curl (the one GraphQL look-up
# of the states in one request, then the stack-comment updates, at most 8 at a time like the
# program). Runs inside the forge test namespace against the fake GitHub, which the program-level
# test binary serves (tests/stack_submit_bench_fixture_test.cpp) together with the workspace and
# the bare remote. The optimised build with tests goes to build/bench-stack (the flags of
# scripts/build.sh's build/release). Prints the mean wall time of each side over QV_BENCH_RUNS runs
# (default 10), the ratio (ours / peer; below 1 means faster) and the forge requests per run.
# QV_BENCH_BOOKMARKS changes the number of bookmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --inner ]; then
  build=${QV_BENCH_BUILD:-$root/build/bench-stack}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=ON \
    -DQV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "${QV_JOBS:-3}" --target qv-vanto e2e_tests
  exec "$root/tests/support/forge_netns.sh" bash "$0" --inner "$build"
fi

build=$2
runs=${QV_BENCH_RUNS:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-submit-bench.XXXXXX")
trap 'touch "$work/done"; rm -rf "$work"' EXIT

QV_BENCH_READY_DIR="$work" "$build/e2e_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='StackSubmitBenchFixture.DISABLED_ServeSubmittedStack' >"$work/fixture.log" 2>&1 &
fixture=$!
until [ -e "$work/ready" ]; do
  if ! kill -0 "$fixture" 2>/dev/null; then cat "$work/fixture.log"; exit 1; fi
  sleep 0.2
done
{ read -r ws; read -r home; read -r git_dir; read -r git_wrapper; } <"$work/workspace"
mapfile -t push_args <"$work/push"

# The curl arguments of the forge requests: the first alone (the look-up of the states), the
# others (the comment updates) together.
lookup=()
updates=()
while read -r method url body; do
  args=(-s -o /dev/null -X "$method" -H "Expect:" -H "Authorization: Bearer gh-secret"
    -H "Content-Type: application/json" --data-binary "@$body" "$url")
  if [ ${#lookup[@]} -eq 0 ]; then
    lookup=("${args[@]}")
  else
    [ ${#updates[@]} -gt 0 ] && updates+=(--next)
    updates+=("${args[@]}")
  fi
done <"$work/requests"

now() { date +%s%N; }

# Mean seconds of `runs` runs of the command given as arguments.
mean() {
  local start end
  start=$(now)
  for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1; done
  end=$(now)
  echo "scale=4; ($end - $start) / $runs / 1000000000" | bc
}

program() {
  (cd "$ws" && env -u XDG_CONFIG_HOME -u QV_CONFIG HOME="$home" GH_TOKEN=gh-secret \
    "$build/qv-vanto" stack submit --auto-accept --no-draft)
}
push_peer() { "$git_wrapper" --git-dir "$git_dir" "${push_args[@]}"; }
forge_peer() {
  curl "${lookup[@]}"
  if [ ${#updates[@]} -gt 0 ]; then curl -s --parallel --parallel-max 8 "${updates[@]}"; fi
}
peer() {
  push_peer
  forge_peer
}

# Both sides must work before they are timed.
out=$(program 2>"$work/err") || { echo "stack submit failed:"; cat "$work/err"; exit 1; }
[ -z "$out" ] || { echo "stack submit changed something: $out"; exit 1; }
push_peer >/dev/null || { echo "git push failed"; exit 1; }
forge_peer || { echo "the forge requests failed"; exit 1; }

ours=$(mean program)
theirs=$(mean peer)
bookmarks=$(grep -c '^--force-with-lease' "$work/push")
echo "stack submit, nothing to change ($bookmarks bookmarks): ours ${ours}s, peer ${theirs}s," \
  "ratio $(echo "scale=2; $ours / $theirs" | bc)"
echo "  of the peer: git push --porcelain $(mean push_peer)s, the forge requests $(mean forge_peer)s"
echo "  forge requests per run: $(cut -d' ' -f1-2 "$work/requests" |
  sed -E 's#https://[^/]+##; s#/[0-9]+($|/)#/N\1#g' | sort | uniq -c | sed 's/^ */    /')"
