#!/usr/bin/env bash
# The program's main job on this machine, without a forge account: builds qv-vanto and the demo
# harness in build/demo, then, inside a private network namespace with a fake GitHub on
# 127.0.0.1:443 (tests/support/forge_netns.sh), makes a sample workspace with a stack of three
# bookmarks and a bare Git remote in a temporary directory and runs `qv-vanto stack submit` and
# `qv-vanto stack log` there. Everything it makes is removed when it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
# Neither optimised nor with debug information: the demo runs for seconds, and such a build takes
# about half the compile time of an optimised one.
cmake -S "$root" -B "$root/build/demo" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/demo" -j "${QV_JOBS:-$(nproc)}" --target qv-vanto submit_demo
exec "$root/tests/support/forge_netns.sh" "$root/build/demo/submit_demo" \
  "$root/build/demo/qv-vanto"
