// An open directory stream (opendir) that closes itself.
//
// Threading: a handle belongs to one thread at a time.
#pragma once

#include <dirent.h>

#include <memory>

namespace qv {

struct DirCloser {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};
// Null when opendir failed (errno says why).
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace qv
