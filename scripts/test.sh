#!/usr/bin/env bash
# Bootstraps, builds with AddressSanitizer and UndefinedBehaviorSanitizer in build/test, and runs
# every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs=${QV_JOBS:-$(nproc)}
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_BUILD_BENCH=OFF
cmake --build "$root/build/test" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$root/build/test"
ctest --output-on-failure -j "$jobs" --timeout 300 "$@"
