// Helpers for code that calls the Git library directly: its one-time start-up, its return codes
// turned into GitLibraryError, its handles freed by their own functions, and object ids handed to
// it.
#pragma once

#include <git2.h>

#include <memory>
#include <mutex>

#include "qv/core/error.h"
#include "qv/core/hex_util.h"
#include "qv/store/git_repo.h"

namespace qv::git_library {

// Starts the library once per process; every entry point that may come first calls it.
inline void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// Throws the library's last error for a negative return code.
inline void check(int code) {
  if (code < 0) throw GitLibraryError::last(code);
}

// Frees a library handle with `Free` when it goes.
template <auto Free>
struct LibraryFree {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, LibraryFree<Free>>;

inline git_oid to_oid(ByteView id) {
  QV_ASSERT(id.size() == GIT_OID_RAWSZ, "Git object ids are 20 bytes");
  git_oid oid;
  git_oid_fromraw(&oid, id.data());
  return oid;
}

}  // namespace qv::git_library
