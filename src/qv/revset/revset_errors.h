// The errors of turning a parsed revision set into commits: resolving a symbol, and building the
// short-prefix disambiguation index. (Parse errors are RevsetParseError; evaluation errors are
// RevsetEvaluationError.)
//
// Names, ids and prefixes show in backticks; a symbol that is not a plain identifier shows quoted
// the way it would have to be typed.
//
// Threading: immutable values.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/backend_error.h"
#include "qv/core/held_error.h"
#include "qv/core/hex_prefix.h"
#include "qv/core/object_id.h"
#include "qv/core/ref_name.h"
#include "qv/expr/revset_evaluation_error.h"

namespace qv {

enum class SymbolResolutionErrorKind {
  NoSuchRevision,
  WorkspaceMissingWorkingCopy,
  EmptyString,
  AmbiguousCommitIdPrefix,
  AmbiguousChangeIdPrefix,
  DivergentChangeId,
  ConflictedRef,
  Backend,
  Other,
};

class SymbolResolutionError : public VariantError<SymbolResolutionErrorKind> {
 public:
  using Kind = SymbolResolutionErrorKind;

  // "Revision `{name}` doesn't exist", the symbol quoted as it would be typed; the candidates
  // are for a hint, not part of the message.
  static SymbolResolutionError no_such_revision(std::string_view symbol,
                                                std::vector<std::string> candidates);
  // The same for a name already written in revset syntax (such as name@remote), shown as given.
  static SymbolResolutionError no_such_revision_named(std::string name,
                                                      std::vector<std::string> candidates);
  // "Workspace `{name}` doesn't have a working-copy commit".
  static SymbolResolutionError workspace_missing_working_copy(WorkspaceNameBuf name);
  // "An empty string is not a valid revision".
  static SymbolResolutionError empty_string();
  // "Commit ID prefix `{prefix}` is ambiguous", in hex digits.
  static SymbolResolutionError ambiguous_commit_id_prefix(const HexPrefix& prefix);
  // "Change ID prefix `{prefix}` is ambiguous", in reverse-hex letters.
  static SymbolResolutionError ambiguous_change_id_prefix(const HexPrefix& prefix);
  // "Change ID `{symbol}` is divergent"; the visible commits of the change with their offsets.
  static SymbolResolutionError divergent_change_id(
      std::string symbol, std::vector<std::pair<std::size_t, CommitId>> visible_targets);
  // "Name `{symbol}` is conflicted"; `kind` is "tag", "bookmark", "git_ref", "remote_tag" or
  // "remote_bookmark".
  static SymbolResolutionError conflicted_ref(std::string kind, std::string symbol,
                                              std::vector<CommitId> targets);
  // "Unexpected error from commit backend", with the store's error as the cause.
  static SymbolResolutionError backend(const BackendError& error);
  // Shows the held error's message and passes its cause on.
  static SymbolResolutionError other(std::exception_ptr error);

  // NoSuchRevision: the symbol as typed (quoted where needed); the other kinds: their symbol,
  // name or prefix text.
  const std::string& name() const { return name_; }
  const std::vector<std::string>& candidates() const { return candidates_; }
  // ConflictedRef only.
  const std::string& ref_kind() const { return ref_kind_; }
  const std::vector<CommitId>& targets() const { return targets_; }
  // DivergentChangeId only.
  const std::vector<std::pair<std::size_t, CommitId>>& visible_targets() const {
    return visible_targets_;
  }
  // Backend only, else nullptr.
  const BackendError* backend_error() const { return dynamic_cast<const BackendError*>(held()); }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  static SymbolResolutionError ambiguous_prefix(Kind kind, std::string_view what, std::string text);

  std::string name_;
  std::vector<std::string> candidates_;
  std::string ref_kind_;
  std::vector<CommitId> targets_;
  std::vector<std::pair<std::size_t, CommitId>> visible_targets_;
};

enum class DisambiguationLoadErrorKind { Resolution, Evaluation };

// The failure to build the short-prefix disambiguation index from its configured revset.
class DisambiguationLoadError : public VariantError<DisambiguationLoadErrorKind> {
 public:
  using Kind = DisambiguationLoadErrorKind;

  // "Failed to resolve short-prefixes disambiguation revset", with the error as the cause.
  static DisambiguationLoadError resolution(const SymbolResolutionError& error);
  // "Failed to evaluate short-prefixes disambiguation revset", with the error as the cause.
  static DisambiguationLoadError evaluation(const RevsetEvaluationError& error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

}  // namespace qv
