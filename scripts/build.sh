#!/usr/bin/env bash
# Bootstraps and makes an optimised build in build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=ON
cmake --build "$root/build/release" -j "${QV_JOBS:-$(nproc)}"
# The program's main job as far as it exists: its command line.
"$root/build/release/qv-vanto" --help
