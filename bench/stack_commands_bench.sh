#!/usr/bin/env bash
# The stack commands from start-up to finished output, beside git on the same repository:
#   stack clean --dry-run   10,000 commits, 100 tracked bookmarks; peer: git for-each-ref plus
#                           one round trip to the forge (the same GraphQL look-up of 100 pull
#                           requests, sent by curl)
#   stack log               100,000 commits, 200 bookmarks, their states fetched from the forge;
#                           peer: git log --oneline -1 plus git for-each-ref
# Both run inside the forge test namespace against the fake GitHub, which the program-level test
# binary serves (tests/stack_bench_fixture_test.cpp) together with the generated workspace. The
# release build with tests goes to build/bench-stack. Prints the mean wall time of each side over
# QV_BENCH_RUNS runs (default 10) and the ratio (ours / peer; below 1 means faster).
# QV_BENCH_ONLY=clean or QV_BENCH_ONLY=log runs one of the two.
source "$(dirname "$0")/forge_bench_start.sh" "$@"
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-stack-bench.XXXXXX")
trap 'touch "$work/done"; rm -rf "$work"' EXIT


# Mean seconds of `runs` runs of the command given as arguments.
mean() {
  local start end
  start=$(now)
  for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1; done
  end=$(now)
  echo "scale=4; ($end - $start) / $runs / 1000000000" | bc
}

# Starts the fixture for `$1` commits and `$2` bookmarks and waits until it serves.
serve() {
  rm -f "$work/ready" "$work/done"
  QV_BENCH_COMMITS=$1 QV_BENCH_BOOKMARKS=$2 QV_BENCH_READY="$work/ready" \
    QV_BENCH_DONE="$work/done" serve_fixture 'StackBenchFixture.DISABLED_ServeLargeWorkspace' \
    "$work/ready"
  { read -r ws; read -r git_dir; read -r home; } <"$work/ready"
  # The store keeps a ref per commit it wrote; packed, as git gc leaves them, git reads them fast.
  git --git-dir "$git_dir" pack-refs --all
}

stop() {
  touch "$work/done"
  wait "$fixture"
}

program() {
  (cd "$ws" && env -u XDG_CONFIG_HOME -u QV_CONFIG HOME="$home" GH_TOKEN=gh-token \
    "$build/qv-vanto" "$@")
}

graphql_round_trip() {
  local selections="" i
  for i in $(seq 1 "$1"); do selections+="pr$i: pullRequest(number: $i) { number state } "; done
  printf '{"query": "query { repository(owner: \\"owner\\", name: \\"repo\\") { %s} }"}' \
    "$selections" >"$work/query.json"
}

report() {
  echo "$1: ours ${2}s, peer ${3}s, ratio $(echo "scale=2; $2 / $3" | bc) ($peer_heap_label)"
}

refs_peer() { git --git-dir "$git_dir" for-each-ref >/dev/null; }
forge_peer() {
  curl -sf -X POST -H "Expect:" -H "Authorization: bearer gh-token" --data @"$work/query.json" \
    https://api.github.com/graphql >/dev/null
}
clean_peer() {
  refs_peer
  forge_peer
}

only=${QV_BENCH_ONLY:-}

if [ "$only" != log ]; then
serve 10000 100
graphql_round_trip 100
program stack clean --dry-run >/dev/null 2>&1
ours=$(mean program stack clean --dry-run)
peer=$(mean clean_peer)
report "stack clean --dry-run (10,000 commits, 100 tracked bookmarks)" "$ours" "$peer"
echo "  of the peer: git for-each-ref $(mean refs_peer)s ($(git --git-dir "$git_dir" \
  for-each-ref | wc -l) refs), the forge round trip $(mean forge_peer)s"
stop
fi

log_peer() {
  git --git-dir "$git_dir" log --oneline -1 main >/dev/null
  git --git-dir "$git_dir" for-each-ref >/dev/null
}

[ "$only" = clean ] && exit 0
serve 100000 200
program stack log >/dev/null 2>&1
ours=$(mean program stack log)
peer=$(mean log_peer)
report "stack log (100,000 commits, 200 bookmarks)" "$ours" "$peer"
stop
