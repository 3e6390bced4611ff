#!/usr/bin/env bash
# Importing packed refs and committing the view (BM_ImportPackedRefsAndCommit,
# bench/git_refs_bench.cpp) beside `git for-each-ref` on the same refs, at 10,000, 40,000 and
# 160,000 refs, plain (branches and tags) and as a clone's (every branch name also under
# "origin"). For each: the instructions of one import and commit (callgrind, counting only
# import_colocated_git_refs and commit_transaction; 4 runs in the benchmark's process) beside
# git's whole process, and the medians of REPS (default 7) repetitions of the benchmark pinned to
# one core (QV_BENCH_CORE, default the last) of its processor-time ratio to git (vs_git_cpu; git
# in a process of its own, with the heap settings of our main(), its start included). Usage:
# bench/ref_import_costs.sh [qv_bench binary] (default build/release/qv_bench, built by
# scripts/build.sh); needs valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/peer_heap.sh"
bench=$(realpath "${1:-$root/build/release/qv_bench}")
core=${QV_BENCH_CORE:-$(($(nproc) - 1))}
reps=${REPS:-7}
tmp=${TMPDIR:-/tmp}
out=$(mktemp -d "$tmp/qv-ref-import-costs.XXXXXX")
trap 'rm -rf "$out"' EXIT

# The instructions of `valgrind --tool=callgrind` on the arguments, from its summary.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*refs: *//p' | tr -d ,
}

echo "instructions of one import and commit beside git for-each-ref ($peer_heap_label):"
for per_kind in 5000 20000 80000; do
  for cloned in 0 1; do
    case=$per_kind/$cloned
    # The benchmark makes its repository on the first run; the toggles count each import and its
    # commit: a warm-up and 3 timed runs in the process itself, and one more in the child the
    # memory probe forks, whose counts start from the parent's. The smaller total is the parent's.
    valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" --collect-atstart=no \
      --toggle-collect='qv::import_colocated_git_refs*' --toggle-collect='qv::commit_transaction*' \
      "$bench" --benchmark_filter="BM_ImportPackedRefsAndCommit/$case/" >/dev/null 2>&1
    parent=$(for f in "$out"/cg.*; do
      callgrind_annotate "$f" | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,
    done | sort -n | head -1)
    ours=$((parent / 4))
    rm -f "$out"/cg.*
    suffix=$([ "$cloned" = 1 ] && echo "cloned-" || true)
    git_dir="$tmp/qv-git-refs-import-commit-bench-$suffix$per_kind/history.git"
    git=$(instructions git --git-dir "$git_dir" for-each-ref)
    refs=$(git --git-dir "$git_dir" for-each-ref | wc -l)
    echo "  $refs refs$([ "$cloned" = 1 ] && echo ", a clone's"): ours $ours, git $git," \
      "$(echo "scale=2; $ours / $git" | bc)x"
  done
done

echo "processor time beside git, medians of $reps repetitions on core $core:"
taskset -c "$core" "$bench" --benchmark_filter='BM_ImportPackedRefsAndCommit' \
  --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true 2>/dev/null |
  sed -n 's/^BM_ImportPackedRefsAndCommit\/\([0-9]*\/[01]\)\/iterations:3_median .*git_cpu_ms=\([0-9.k]*\).*vs_git_cpu=\([0-9.]*\).*/  \1: git \2 ms, vs_git_cpu \3/p'
