#include "qv/store/backend.h"

#include <fmt/format.h>

namespace qv {

Commit build_root_commit(ChangeId root_change_id, TreeId empty_tree_id) {
  Commit commit;
  commit.root_tree = TermMerge<TreeId>::resolved(std::move(empty_tree_id));
  commit.conflict_labels = no_conflict_labels();
  commit.change_id = std::move(root_change_id);
  commit.author = Signature{"", "", Timestamp{0, 0}};
  commit.committer = commit.author;
  return commit;
}

namespace {

Error show_inner(const std::exception_ptr& wrapped) {
  InnerMessage inner = inner_message_of(wrapped);
  return Error(std::move(inner.message), std::move(inner.cause));
}

}  // namespace

BackendInitError::BackendInitError(std::exception_ptr wrapped)
    : Error(show_inner(wrapped)), wrapped_(std::move(wrapped)) {}

std::string BackendInitError::debug_string() const {
  return fmt::format("BackendInitError({})", debug_of(wrapped_));
}

BackendLoadError::BackendLoadError(std::exception_ptr wrapped)
    : Error(show_inner(wrapped)), wrapped_(std::move(wrapped)) {}

std::string BackendLoadError::debug_string() const {
  return fmt::format("BackendLoadError({})", debug_of(wrapped_));
}

}  // namespace qv
