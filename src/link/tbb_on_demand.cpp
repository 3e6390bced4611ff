// oneTBB's scheduler, loaded when a parallel loop first runs instead of at every start. Loading the
// library and running its initialisers costs a start some fifty page faults, and most commands
// never run a parallel loop (the working-copy walk and file fixing do).
//
// The templates in oneTBB's headers reach the library only through the entry points defined here,
// with the same names and types; each opens the library on its first call (`QV_TBB_SONAME`, the
// name the development package links against) and forwards to the library's own definition. The
// program must not link the library itself, or these definitions would shadow nothing and be
// unused. A library that cannot be opened ends the process as the dynamic loader would have at
// start: a message naming the library and exit status 127.
#include <dlfcn.h>
#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/detail/_assert.h>
#include <oneapi/tbb/detail/_exception.h>
#include <oneapi/tbb/detail/_small_object_pool.h>
#include <oneapi/tbb/detail/_task.h>
#include <oneapi/tbb/profiling.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <unistd.h>

#include <cstring>

#ifndef QV_TBB_SONAME
#error "QV_TBB_SONAME names the oneTBB library to open"
#endif

namespace {

[[noreturn]] void cannot_load(const char* what) {
  const char* detail = ::dlerror();
  for (const char* part : {"error while loading shared libraries: ", what, ": ",
                           detail != nullptr ? detail : "unknown error", "\n"}) {
    // Nothing more can be done about a failed write on the way out.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, part, std::strlen(part));
  }
  ::_exit(127);
}

void* tbb_library() {
  // Kept open for the life of the process: its worker threads run until exit.
  static void* const handle = [] {
    void* opened = ::dlopen(QV_TBB_SONAME, RTLD_NOW | RTLD_GLOBAL);
    if (opened == nullptr) cannot_load(QV_TBB_SONAME);
    return opened;
  }();
  return handle;
}

template <class Function>
Function tbb_function(const char* mangled_name) {
  void* symbol = ::dlsym(tbb_library(), mangled_name);
  if (symbol == nullptr) cannot_load(mangled_name);
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

// Defines the entry point `name` of type `result params`, known to the library as `mangled`.
#define QV_TBB_ENTRY(mangled, result, name, params, args)                \
  result name params {                                                   \
    static const auto forward = tbb_function<result(*) params>(mangled); \
    return forward args;                                                 \
  }

namespace tbb::detail::r1 {

QV_TBB_ENTRY("_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm", void*, allocate,
             (d1::small_object_pool * &pool, std::size_t bytes), (pool, bytes))
QV_TBB_ENTRY("_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEmRKNS2_14execution_dataE",
             void*, allocate,
             (d1::small_object_pool * &pool, std::size_t bytes, const d1::execution_data& data),
             (pool, bytes, data))
QV_TBB_ENTRY("_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvm", void, deallocate,
             (d1::small_object_pool & pool, void* pointer, std::size_t bytes),
             (pool, pointer, bytes))
QV_TBB_ENTRY("_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvmRKNS2_14execution_dataE",
             void, deallocate,
             (d1::small_object_pool & pool, void* pointer, std::size_t bytes,
              const d1::execution_data& data),
             (pool, pointer, bytes, data))
QV_TBB_ENTRY("_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextE", void, spawn,
             (d1::task & task, d1::task_group_context& context), (task, context))
QV_TBB_ENTRY("_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextEt", void, spawn,
             (d1::task & task, d1::task_group_context& context, d1::slot_id slot),
             (task, context, slot))
QV_TBB_ENTRY(
    "_ZN3tbb6detail2r116execute_and_waitERNS0_2d14taskERNS2_18task_group_contextERNS2_12wait_"
    "contextES6_",
    void, execute_and_wait,
    (d1::task & task, d1::task_group_context& task_context, d1::wait_context& wait_context,
     d1::task_group_context& wait_group),
    (task, task_context, wait_context, wait_group))
QV_TBB_ENTRY("_ZN3tbb6detail2r14waitERNS0_2d112wait_contextERNS2_18task_group_contextE", void, wait,
             (d1::wait_context & wait_context, d1::task_group_context& context),
             (wait_context, context))
QV_TBB_ENTRY("_ZN3tbb6detail2r114execution_slotEPKNS0_2d114execution_dataE", d1::slot_id,
             execution_slot, (const d1::execution_data* data), (data))
QV_TBB_ENTRY("_ZN3tbb6detail2r114notify_waitersEm", void, notify_waiters,
             (std::uintptr_t wait_context_address), (wait_context_address))
QV_TBB_ENTRY("_ZN3tbb6detail2r120isolate_within_arenaERNS0_2d113delegate_baseEl", void,
             isolate_within_arena, (d1::delegate_base & body, std::intptr_t isolation),
             (body, isolation))
// The concurrent containers of file fixing allocate their segments through the library.
QV_TBB_ENTRY("_ZN3tbb6detail2r122cache_aligned_allocateEm", void*, cache_aligned_allocate,
             (std::size_t size), (size))
QV_TBB_ENTRY("_ZN3tbb6detail2r124cache_aligned_deallocateEPv", void, cache_aligned_deallocate,
             (void* pointer), (pointer))
QV_TBB_ENTRY("_ZN3tbb6detail2r115max_concurrencyEPKNS0_2d115task_arena_baseE", int, max_concurrency,
             (const d1::task_arena_base* arena), (arena))
QV_TBB_ENTRY("_ZN3tbb6detail2r110initializeERNS0_2d118task_group_contextE", void, initialize,
             (d1::task_group_context & context), (context))
QV_TBB_ENTRY("_ZN3tbb6detail2r17destroyERNS0_2d118task_group_contextE", void, destroy,
             (d1::task_group_context & context), (context))
QV_TBB_ENTRY("_ZN3tbb6detail2r15resetERNS0_2d118task_group_contextE", void, reset,
             (d1::task_group_context & context), (context))
QV_TBB_ENTRY("_ZN3tbb6detail2r122cancel_group_executionERNS0_2d118task_group_contextE", bool,
             cancel_group_execution, (d1::task_group_context & context), (context))
QV_TBB_ENTRY("_ZN3tbb6detail2r128is_group_execution_cancelledERNS0_2d118task_group_contextE", bool,
             is_group_execution_cancelled, (d1::task_group_context & context), (context))

// Debug builds check the library's assertions and tell its profiling hooks about tasks.
QV_TBB_ENTRY("_ZN3tbb6detail2r117assertion_failureEPKciS3_S3_", void, assertion_failure,
             (const char* location, int line, const char* expression, const char* comment),
             (location, line, expression, comment))
QV_TBB_ENTRY("_ZN3tbb6detail2r115call_itt_notifyEiPv", void, call_itt_notify,
             (int type, void* pointer), (type, pointer))

void throw_exception(d0::exception_id id) {
  static const auto forward = tbb_function<void (*)(d0::exception_id)>(
      "_ZN3tbb6detail2r115throw_exceptionENS0_2d012exception_idE");
  forward(id);
  // The library's definition always throws.
  ::_exit(127);
}

}  // namespace tbb::detail::r1
