#!/usr/bin/env bash
# Builds the release configuration and runs the benchmarks (arguments go to the benchmark binary).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
"$root/build/release/qv_bench" "$@"
