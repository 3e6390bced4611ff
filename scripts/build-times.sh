#!/usr/bin/env bash
# Shows where a build spent its time, from Ninja's own log: the slowest compile units, the links
# and archives, and the compile time summed per target.
#   scripts/build-times.sh [BUILD_DIR] [COUNT]     (defaults: build/test, 15)
# Times are per step as Ninja saw them, so a ccache hit shows as a short compile. For a step that
# was built more than once, the latest time counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/test}
count=${2:-15}
log=$dir/.ninja_log
if [ ! -f "$log" ]; then
  echo "build-times: no $log (build first)" >&2
  exit 1
fi

# .ninja_log v5 lines: start_ms end_ms mtime output hash, written as steps finish. Each run
# starts its clock at zero again, which is how the last run is told apart.
steps=$(awk -F '\t' '
  /^#/ { next }
  {
    if ($2 < last_end) { run_start = $1; run_end = 0 }
    if (NR == 2 || $1 < run_start) run_start = $1
    if ($2 > run_end) run_end = $2
    last_end = $2
    ms[$4] = $2 - $1
  }
  END {
    printf "span\t%.2f\tlast run, first start to last end\n", (run_end - run_start) / 1000
    for (out in ms) {
      kind = "other"
      if (out ~ /\.o$/) kind = "compile"
      else if (out ~ /\.a$/) kind = "archive"
      else if (out !~ /\./ && out !~ /^(all|clean|install|test)$/) kind = "link"
      printf "%s\t%.2f\t%s\n", kind, ms[out] / 1000, out
    }
  }' "$log" | sort -t $'\t' -k2,2gr)

span=$(awk -F '\t' '$1 == "span" { print $2 }' <<<"$steps")
echo "last run took $span s (wall)"
awk -F '\t' '$1 != "span" { total[$1] += $2; n[$1]++ }
  END { for (k in total) printf "%-8s %5d steps %9.1f s summed\n", k, n[k], total[k] }' <<<"$steps" |
  sort
echo "compile time per target:"
awk -F '\t' '$1 == "compile" { t = $3; sub(/\.dir\/.*/, "", t); sub(/.*CMakeFiles\//, "", t)
    per[t] += $2; n[t]++ }
  END { for (t in per) printf "  %-24s %4d units %8.1f s\n", t, n[t], per[t] }' <<<"$steps" |
  sort -k4,4gr
echo "slowest compile units:"
awk -F '\t' -v c="$count" '$1 == "compile" && n++ < c { printf "  %7.2f s  %s\n", $2, $3 }' <<<"$steps"
echo "links and archives:"
awk -F '\t' -v c="$count" '($1 == "link" || $1 == "archive") && n++ < c { printf "  %7.2f s  %s\n", $2, $3 }' \
  <<<"$steps"
