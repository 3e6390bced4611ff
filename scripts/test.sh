#!/usr/bin/env bash
# Bootstraps, builds with AddressSanitizer and UndefinedBehaviorSanitizer in build/test, and runs
# every test. Forge tests run inside a private network and mount namespace that CTest sets up
# through tests/support/forge_netns.sh (as root, or in a user namespace otherwise).
# The build is a unity build (QV_UNITY_BUILD); for quick rebuilds of a few files use a build directory
# with -DQV_UNITY_BUILD=OFF. The benchmarks are compiled and linked here too (not run: scripts/bench.sh
# runs them, optimised), so that a change that breaks one fails the tests and not only
# scripts/build.sh; they cost about two CPU-minutes of a clean build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
jobs=${QV_JOBS:-$(nproc)}
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_UNITY_BUILD=ON -DQV_BUILD_BENCH=ON
cmake --build "$root/build/test" -j "$jobs"
cd "$root/build/test"
# Each entry has its own limit (QV_TEST_TIMEOUT in CMakeLists.txt); --timeout is for any without.
status=0
ctest --output-on-failure -j "$jobs" --timeout 300 "$@" || status=$?
# The slowest shards and tests, so that one nearing its limit is seen before it fails a run.
"$root/scripts/test-times.py" "$root/build/test" 10 || true
exit $status
