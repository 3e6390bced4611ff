# Sourced by the benchmark scripts: the heap settings that qv-vanto's main() makes
# (src/qv/core/heap_settings.h, keep_heap_until_exit) for every program the script starts, the
# git peers above all, so that a ratio compares the programs and not their heaps. The benchmark
# binary does the same for its peers (bench/bench_support.h).
export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4194304:glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=16777216
# Printed beside every ratio.
export peer_heap_label="peer with our heap settings"
