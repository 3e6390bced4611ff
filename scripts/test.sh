#!/usr/bin/env bash
# Bootstraps, builds with AddressSanitizer and UndefinedBehaviorSanitizer in build/test, and runs
# every test. Forge tests run inside a private network and mount namespace that CTest sets up
# through tests/support/forge_netns.sh (as root, or in a user namespace otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs=${QV_JOBS:-$(nproc)}
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_BUILD_BENCH=OFF
cmake --build "$root/build/test" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/support/lsan.supp
cd "$root/build/test"
ctest --output-on-failure -j "$jobs" --timeout 300 "$@"
