/*
 * Keeps one process-wide tree comparison behind a mutex; readers receive their own shared_ptr
 * copy, so a replaced comparison lives until its last user drops it.
 */
#include "qv/index/commit_tree_diff.h"

#include <mutex>
#include <utility>

namespace qv {

namespace {

std::mutex installed_mutex;
std::shared_ptr<const CommitTreeDiff> installed;

}  // namespace

void install_commit_tree_diff(std::shared_ptr<const CommitTreeDiff> diff) {
  std::lock_guard lock(installed_mutex);
  installed = std::move(diff);
}

std::shared_ptr<const CommitTreeDiff> installed_commit_tree_diff() {
  std::lock_guard lock(installed_mutex);
  return installed;
}

}  // namespace qv
