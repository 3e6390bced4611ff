// Known leaks of the Git library, kept out of the leak checker's sight.
//
// libgit2 1.5 does not free the match data of a regular expression that fails to match. Listing
// remotes, looking one up and making an anonymous remote (which applies the url.*.insteadOf rules)
// match such expressions against configuration keys, so every command that asks about remotes
// loses a few small blocks. Left to the sanitizer build's leak checker, each of those exits had to
// resolve the allocating stack against the suppression list, which means reading the program's
// line tables: a large part of a short command's time in the tests. What this thread allocates
// inside `with_library_leaks` is not counted as a leak; outside the sanitizer build it is a plain
// call. Wrap the library call alone, so that nothing of ours is hidden with it.
//
// Threading: the scope covers the thread that made it only.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qv {

template <class Call>
decltype(auto) with_library_leaks(Call&& call) {
#if defined(__SANITIZE_ADDRESS__)
  const __lsan::ScopedDisabler leaks_ignored;
#endif
  return call();
}

}  // namespace qv
