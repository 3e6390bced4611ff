// The heap settings of a process that runs one command and exits.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

// A command runs once and exits, so the heap it grows is best kept until then. With glibc's
// defaults, large index and tree buffers each get their own mapping and freed memory is handed back
// to the kernel as soon as the top of the heap is free, which makes a restack of a long stack spend
// a third of its time in page faults and unmapping.
inline void keep_heap_until_exit() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TOP_PAD, 16 * 1024 * 1024);
#endif
}

}  // namespace qv
