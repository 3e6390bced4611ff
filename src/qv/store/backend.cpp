/*
 * Builds the fixed root commit record and the text of backend setup errors, which show the wrapped
 * error's message and cause as their own.
 */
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

// The base is initialised before the members, so show_inner reads wrapped before it is moved into
// wrapped_. type_name_ is only a view, so callers must pass text that outlives the error, such as
// a literal.
BackendSetupError::BackendSetupError(std::string_view type_name, std::exception_ptr wrapped)
    : Error(show_inner(wrapped)), type_name_(type_name), wrapped_(std::move(wrapped)) {}

std::string BackendSetupError::debug_string() const {
  return fmt::format("{}({})", type_name_, debug_of(wrapped_));
}

}  // namespace qv
