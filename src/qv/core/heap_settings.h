// The heap settings of a process that runs one command and exits.
#pragma once

#include <cstddef>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

// Allocations from this size up get a mapping of their own.
inline constexpr std::size_t kHeapMmapThreshold = std::size_t{4} << 20;
// The heap is handed back to the kernel only when this much at its top is free.
inline constexpr std::size_t kHeapTrimThreshold = std::size_t{256} << 20;
// Growing the heap asks the kernel for this much more than needed.
inline constexpr std::size_t kHeapTopPad = std::size_t{16} << 20;

// A command runs once and exits, so the heap it grows is best kept until then. With glibc's
// defaults, large index and tree buffers each get their own mapping and freed memory is handed back
// to the kernel as soon as the top of the heap is free, which makes a restack of a long stack spend
// a third of its time in page faults and unmapping.
inline void keep_heap_until_exit() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold));
  mallopt(M_TOP_PAD, static_cast<int>(kHeapTopPad));
#endif
}

// The same settings for another program, as the value of GLIBC_TUNABLES: what a peer such as
// `git` is run with when its speed is compared with ours.
inline std::string heap_settings_glibc_tunables() {
  return "glibc.malloc.mmap_threshold=" + std::to_string(kHeapMmapThreshold) +
         ":glibc.malloc.trim_threshold=" + std::to_string(kHeapTrimThreshold) +
         ":glibc.malloc.top_pad=" + std::to_string(kHeapTopPad);
}

}  // namespace qv
