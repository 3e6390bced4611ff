#!/usr/bin/env bash
# `stack sync --restack` from start-up to finished output, beside git on the same stack: a stack of
# 100 commits (ten bookmarks, each tracked with a pull request) whose trunk moved on by one commit
# on the remote. Ours fetches the trunk, moves the 101 commits (with the working-copy commit) onto
# it, and asks the forge for the states of the ten records in one batch; the peer is
# `git fetch origin main` plus `git rebase --onto origin/main <old trunk> stack` in a clone holding
# the same commits.
# It runs inside the forge test namespace against the fake GitHub, which the program-level test
# binary serves (tests/stack_sync_bench_fixture_test.cpp) with the workspace and the bare remote.
# The release build with tests goes to build/bench-stack (bench/forge_bench_start.sh). Both sides
# start every run from the same state (the workspace copied back, the clone's branch reset),
# outside the timed part, and take turns, so that a change in the machine's load hits both. Prints
# the median wall time of each side over QV_BENCH_RUNS runs (default 10) and the ratio (ours /
# peer; below 1 means faster). QV_BENCH_STACK sets the number of commits.
source "$(dirname "$0")/forge_bench_start.sh" "$@"
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-sync-bench.XXXXXX")
trap 'touch "$work/done"; rm -rf "$work"' EXIT

QV_BENCH_READY="$work/ready" QV_BENCH_DONE="$work/done" \
  serve_fixture 'StackSyncBenchFixture.DISABLED_ServeStackBehindTrunk' "$work/ready"
{ read -r ws; read -r git_dir; read -r home; read -r remote; read -r trunk; read -r top; } \
  <"$work/ready"
git --git-dir "$git_dir" pack-refs --all
cp -a "$ws/.qv" "$work/pristine-qv"

# The used copy is moved aside, not deleted: files deleted just before a run slow down the
# creation of new ones (the file system skips recently freed inodes), which would be timed.
mkdir "$work/used"
reset_ours() {
  mv "$ws/.qv" "$(mktemp -d "$work/used/XXXXXX")/"
  cp -a "$work/pristine-qv" "$ws/.qv"
  sync
}
ours() {
  (cd "$ws" && env -u XDG_CONFIG_HOME -u QV_CONFIG HOME="$home" GH_TOKEN=gh-secret \
    "$build/qv-vanto" stack sync --restack)
}

peer=$work/peer
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com GIT_COMMITTER_NAME=Bench \
  GIT_COMMITTER_EMAIL=bench@example.com GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
git init -q -b main "$peer"
git -C "$peer" fetch -q "$git_dir" "refs/heads/bench-stack:refs/heads/stack"
git -C "$peer" remote add origin "$remote"
reset_peer() {
  git -C "$peer" checkout -q -f --detach "$top"
  git -C "$peer" branch -q -f stack "$top"
  git -C "$peer" checkout -q stack
  git -C "$peer" update-ref refs/remotes/origin/main "$trunk"
  sync
}
peer_run() {
  git -C "$peer" fetch -q origin main
  git -C "$peer" rebase -q --onto origin/main "$trunk" stack
}

# Milliseconds one run of the command given after the reset function takes.
timed() {
  local reset=$1 start end
  shift
  "$reset"
  start=$(now)
  "$@" >/dev/null 2>&1
  end=$(now)
  echo $(((end - start) / 1000000))
}

# One checked run of each side first: both must really move the stack.
reset_ours
ours >"$work/ours.out" 2>"$work/ours.err" || { cat "$work/ours.err"; exit 1; }
grep -q "Rebased" "$work/ours.err" || { cat "$work/ours.err"; exit 1; }
reset_peer
peer_run
[ "$(git -C "$peer" rev-list --count "origin/main..stack")" -gt 0 ] || exit 1

: >"$work/ours.ms"
: >"$work/peer.ms"
for _ in $(seq "$runs"); do
  timed reset_ours ours >>"$work/ours.ms"
  timed reset_peer peer_run >>"$work/peer.ms"
done
ours_ms=$(median <"$work/ours.ms")
peer_ms=$(median <"$work/peer.ms")
echo "stack sync --restack ($(git -C "$peer" rev-list --count "origin/main..stack") commits," \
  "trunk moved by one): ours ${ours_ms} ms, peer ${peer_ms} ms (medians of $runs), ratio" \
  "$(echo "scale=2; $ours_ms / $peer_ms" | bc) ($peer_heap_label)"
touch "$work/done"
wait "$fixture"
