// Whether the working copy may create symbolic links. Linux always can; the answer can be
// turned off for the calling process (tests use it to reach the branch where links are written
// as regular files holding their target).
//
// Threading: the answer is one process-wide atomic value.
#pragma once

namespace qv {

// True unless a ScopedSymlinkSupport says otherwise.
bool symlinks_allowed_by_developer_mode();

// Makes symlinks_allowed_by_developer_mode answer `supported` while it lives.
class ScopedSymlinkSupport {
 public:
  explicit ScopedSymlinkSupport(bool supported);
  ~ScopedSymlinkSupport();
  ScopedSymlinkSupport(const ScopedSymlinkSupport&) = delete;
  ScopedSymlinkSupport& operator=(const ScopedSymlinkSupport&) = delete;

 private:
  int previous_;
};

}  // namespace qv
