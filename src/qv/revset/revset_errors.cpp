/*
 * Builds the errors of symbol resolution and of loading the disambiguation index, and renders
 * their debug form. Each factory fixes the kind and the user-facing message, then fills just the
 * fields that belong to that kind, and debug_string switches on the kind to read the same fields
 * back. A factory and its case in the switch therefore have to change together. Underlying errors
 * are held as exception pointers, so their messages follow in the error chain.
 */
#include "qv/revset/revset_errors.h"

#include "qv/core/symbol_quote.h"
#include "qv/expr/commit_ids_debug.h"

namespace qv {

// The quoted form goes into both the message and name(): `a b` is stored as `"a b"`, quotes
// included.
SymbolResolutionError SymbolResolutionError::no_such_revision(std::string_view symbol,
                                                              std::vector<std::string> candidates) {
  return no_such_revision_named(quote_revset_symbol(symbol), std::move(candidates));
}

SymbolResolutionError SymbolResolutionError::no_such_revision_named(
    std::string name, std::vector<std::string> candidates) {
  // The message has to be built before the next line moves `name` away; the other factories that
  // move their text keep the same order.
  SymbolResolutionError e(Kind::NoSuchRevision, "Revision `" + name + "` doesn't exist");
  e.name_ = std::move(name);
  e.candidates_ = std::move(candidates);
  return e;
}

SymbolResolutionError SymbolResolutionError::workspace_missing_working_copy(WorkspaceNameBuf name) {
  SymbolResolutionError e(
      Kind::WorkspaceMissingWorkingCopy,
      "Workspace `" + name_symbol_text(name.as_str()) + "` doesn't have a working-copy commit");
  // The message shows the name quoted where needed, but the field keeps the raw name, from which
  // debug_string rebuilds a WorkspaceNameBuf.
  e.name_ = name.str();
  return e;
}

SymbolResolutionError SymbolResolutionError::empty_string() {
  return SymbolResolutionError(Kind::EmptyString, "An empty string is not a valid revision");
}

SymbolResolutionError SymbolResolutionError::ambiguous_prefix(Kind kind, std::string_view what,
                                                              std::string text) {
  SymbolResolutionError e(kind, std::string(what) + " prefix `" + text + "` is ambiguous");
  e.name_ = std::move(text);
  return e;
}

SymbolResolutionError SymbolResolutionError::ambiguous_commit_id_prefix(const HexPrefix& prefix) {
  return ambiguous_prefix(Kind::AmbiguousCommitIdPrefix, "Commit ID",
                          hex_prefix_to_hex_string(prefix));
}

// A prefix read from `zyx` shows as `zyx` again, not as the hex digits behind it.
SymbolResolutionError SymbolResolutionError::ambiguous_change_id_prefix(const HexPrefix& prefix) {
  return ambiguous_prefix(Kind::AmbiguousChangeIdPrefix, "Change ID",
                          hex_prefix_to_reverse_hex_string(prefix));
}

// The symbol goes into the message as given, so the caller passes it already quoted if it needs
// quoting.
SymbolResolutionError SymbolResolutionError::divergent_change_id(
    std::string symbol, std::vector<std::pair<std::size_t, CommitId>> visible_targets) {
  SymbolResolutionError e(Kind::DivergentChangeId, "Change ID `" + symbol + "` is divergent");
  e.name_ = std::move(symbol);
  e.visible_targets_ = std::move(visible_targets);
  return e;
}

SymbolResolutionError SymbolResolutionError::conflicted_ref(std::string kind, std::string symbol,
                                                            std::vector<CommitId> targets) {
  SymbolResolutionError e(Kind::ConflictedRef, "Name `" + symbol + "` is conflicted");
  e.ref_kind_ = std::move(kind);
  e.name_ = std::move(symbol);
  e.targets_ = std::move(targets);
  return e;
}

// std::make_exception_ptr copies the error by its static type. The copy outlives the caller's
// object and backend_error() can find it by a cast, but an object of a derived class would be
// reduced to its BackendError part.
SymbolResolutionError SymbolResolutionError::backend(const BackendError& error) {
  return SymbolResolutionError(Kind::Backend, "Unexpected error from commit backend",
                               std::make_exception_ptr(error));
}

// Adds no message of its own, so the chain starts directly with the held error; only kind() tells
// that it was wrapped.
SymbolResolutionError SymbolResolutionError::other(std::exception_ptr error) {
  return SymbolResolutionError(Kind::Other, ShowInner{}, error);
}

std::string SymbolResolutionError::debug_string() const {
  switch (kind()) {
    case Kind::NoSuchRevision: {
      std::string candidates;
      // The text is empty only before the first item, which therefore gets no separator: two items
      // give `"a", "b"`.
      for (const auto& c : candidates_)
        candidates += (candidates.empty() ? "" : ", ") + debug_text(c);
      return "NoSuchRevision { name: " + debug_text(name_) + ", candidates: [" + candidates + "] }";
    }
    case Kind::WorkspaceMissingWorkingCopy:
      // The qualification is needed: inside this member function a plain `debug_string` would find
      // the member, which takes no argument, and hide the free functions.
      return "WorkspaceMissingWorkingCopy { name: " + qv::debug_string(WorkspaceNameBuf(name_)) +
             " }";
    case Kind::EmptyString:
      return "EmptyString";
    case Kind::AmbiguousCommitIdPrefix:
      return "AmbiguousCommitIdPrefix(" + debug_text(name_) + ")";
    case Kind::AmbiguousChangeIdPrefix:
      return "AmbiguousChangeIdPrefix(" + debug_text(name_) + ")";
    case Kind::DivergentChangeId: {
      std::string targets;
      for (const auto& [offset, id] : visible_targets_) {
        targets += (targets.empty() ? "(" : ", (") + std::to_string(offset) + ", " +
                   qv::debug_string(id) + ")";
      }
      return "DivergentChangeId { symbol: " + debug_text(name_) + ", visible_targets: [" + targets +
             "] }";
    }
    case Kind::ConflictedRef:
      return "ConflictedRef { kind: " + debug_text(ref_kind_) + ", symbol: " + debug_text(name_) +
             ", targets: " + commit_ids_debug(targets_) + " }";
    case Kind::Backend:
      return debug_variant("Backend");
    case Kind::Other:
      return debug_variant("Other");
  }
  // Every enumerator returns above, so this serves only a value outside the enumeration. Without a
  // default case, compilers that check switches can point out a newly added kind.
  return {};
}

DisambiguationLoadError DisambiguationLoadError::resolution(const SymbolResolutionError& error) {
  return DisambiguationLoadError(Kind::Resolution,
                                 "Failed to resolve short-prefixes disambiguation revset",
                                 std::make_exception_ptr(error));
}

DisambiguationLoadError DisambiguationLoadError::evaluation(const RevsetEvaluationError& error) {
  return DisambiguationLoadError(Kind::Evaluation,
                                 "Failed to evaluate short-prefixes disambiguation revset",
                                 std::make_exception_ptr(error));
}

std::string DisambiguationLoadError::debug_string() const {
  // Whatever is not Resolution prints as Evaluation, so a third kind would need its own branch
  // here.
  return debug_variant(kind() == Kind::Resolution ? "Resolution" : "Evaluation");
}

}  // namespace qv
