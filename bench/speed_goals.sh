#!/usr/bin/env bash
# The speed goals of start-up, checkout, commit writing, ref import and colour-words diffs, each
# beside its git peer on the same data, in one command: builds build/release (scripts/build.sh)
# and runs those benchmarks pinned to one core (QV_BENCH_CORE, default the last). Read the
# counters vs_git_cpu (user and system time, ours / git's: the steadier one on a busy machine) and
# vs_git (wall time); checkout names its two peers instead (vs_read_tree_u, vs_checkout_index,
# and the same with _cpu). BM_WriteSmallCommits gives our processor time per commit at 1,000 and
# 10,000 commits (us_per_commit). Every peer runs with our heap settings. Extra arguments go to
# the benchmark binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
core=${QV_BENCH_CORE:-$(($(nproc) - 1))}
filter='BM_Startup|BM_WriteSmallCommits|BM_RebaseStackAfterRewritingItsBottom'
filter+='|BM_ImportTenThousand|BM_ColorWordsInColor|BM_CheckoutIntoEmptyDirectory'
exec taskset -c "$core" "$root/build/release/qv_bench" --benchmark_filter="$filter" "$@"
