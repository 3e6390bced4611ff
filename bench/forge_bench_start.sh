# Sourced first by the scripts that time the program against the fake forge, with their
# arguments. Outside the forge test namespace it builds the optimised program and the
# program-level test binary (whose disabled fixture tests serve the workspaces) in $QV_BENCH_BUILD
# (default build/bench-stack, with the flags of scripts/build.sh's build/release), then runs the
# sourcing script again inside the namespace with "--inner <build>". Inside, it sets `root`,
# `build` and `runs` (QV_BENCH_RUNS, default 10), and gives the timing helpers below.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/peer_heap.sh"

if [ "${1:-}" != --inner ]; then
  build=${QV_BENCH_BUILD:-$root/build/bench-stack}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=ON \
    -DQV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "${QV_JOBS:-3}" --target qv-vanto e2e_tests
  exec "$root/tests/support/forge_netns.sh" bash "$0" --inner "$build"
fi

build=$2
runs=${QV_BENCH_RUNS:-10}

# Starts the program-level test binary's disabled fixture test named by the gtest filter $1 in the
# background, with the caller's environment, its output in $work/fixture.log, and waits until the
# fixture has written the file $2 (not empty). Sets `fixture` to its process id.
serve_fixture() {
  "$build/e2e_tests" --gtest_also_run_disabled_tests --gtest_filter="$1" >"$work/fixture.log" 2>&1 &
  fixture=$!
  until [ -s "$2" ]; do
    if ! kill -0 "$fixture" 2>/dev/null; then cat "$work/fixture.log"; exit 1; fi
    sleep 0.2
  done
}

# Nanoseconds since the epoch.
now() { date +%s%N; }

# The median of the numbers on standard input, one a line.
median() {
  sort -n | awk '{ v[NR] = $1 } END {
    printf "%.10g\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
