// Revision arguments: the `revset-aliases` tables of every configuration layer collected into one
// alias table, bookmark names given on the command line, and a resolved revision expression
// evaluated into the commits it denotes.
//
// Alias tables are read from every layer, lowest priority first; a later definition of the same
// symbol, or of the same function name and parameter count, replaces the earlier one. A bad entry
// (a value that is not a string, a declaration that does not parse) only prints a warning and the
// rest still loads; a `revset-aliases` that is not a table fails the whole collection.
//
// Evaluation is lazy: no commit is read until the caller pulls it, so taking one commit and asking
// whether there is a second costs at most two commit reads.
//
// Threading: stateless functions on the calling thread; a commit iterator belongs to one thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv/config/stacked_config.h"
#include "qv/config/toml_document.h"
#include "qv/core/commit.h"
#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/expr/revset_node.h"
#include "qv/index/revset.h"
#include "qv/revset/repo_access.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/revset_errors.h"
#include "qv/revset/revset_parse_error.h"
#include "qvcli/cli/cli_command.h"
#include "qvcli/config/config_alias_tables.h"
#include "qvcli/output/ui_message_sink.h"

namespace qv::cli {

// The aliases of every layer's `revset-aliases` table; warnings go to `ui`. Throws CommandError:
// a configuration error when a layer's `revset-aliases` is not a table (with the hint naming its
// file), an output error when a warning cannot be written.
RevsetAliasDefinitions collect_revset_aliases(UiMessageSink& ui,
                                              std::span<const StackedConfig::LayerHandle> layers);

// A bookmark-name argument that is not one symbol or one quoted name: "Failed to parse bookmark
// name: " and the short text of the parse error's kind, caused by the parse error.
class BookmarkNameParseError : public Error {
 public:
  BookmarkNameParseError(std::string input, const RevsetParseError& source);

  const std::string& input() const { return input_; }
  const RevsetParseError& source() const { return source_; }

 private:
  std::string input_;
  RevsetParseError source_;
};

// The bookmark name a command-line argument denotes: one revision-language symbol, or one quoted
// string (returned unquoted and unescaped), never empty. Throws BookmarkNameParseError.
std::string parse_bookmark_name(std::string_view text);

// The command-line value parser of bookmark-name arguments: UTF-8 text (the parser's own error
// otherwise) that parse_bookmark_name accepts, stored as std::string. A name it refuses is the
// parser's invalid-value error for the argument ("..." when none is at hand), whose reason is the
// BookmarkNameParseError's message.
ValueParser bookmark_name_value_parser();

enum class RevsetEvaluatorErrorKind { Resolution, Evaluation };

// A revision argument that names no commit set (Resolution, holding the SymbolResolutionError) or
// whose evaluation failed (Evaluation, holding the RevsetEvaluationError). Shows the held error's
// message and passes its cause on.
class RevsetEvaluatorError : public VariantError<RevsetEvaluatorErrorKind> {
 public:
  using Kind = RevsetEvaluatorErrorKind;

  static RevsetEvaluatorError resolution(const SymbolResolutionError& error);
  static RevsetEvaluatorError evaluation(const RevsetEvaluationError& error);

  // The held error of its kind, else nullptr.
  const SymbolResolutionError* resolution_error() const {
    return dynamic_cast<const SymbolResolutionError*>(held());
  }
  const RevsetEvaluationError* evaluation_error() const {
    return dynamic_cast<const RevsetEvaluationError*>(held());
  }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

// The commits of an evaluated set in the engine's order, each read through the store when it is
// pulled. It keeps its own handle of the store and the evaluated set, so it outlives whatever
// evaluated it, but not the repository whose index the walk reads.
class RevsetCommitIter {
 public:
  RevsetCommitIter(std::shared_ptr<Store> store, std::unique_ptr<Revset> revset);

  // The next commit, or nullopt after the last. Throws RevsetEvaluationError: a failure of the
  // walk, or the store's failure to read the commit (Backend); the next call goes on after it.
  std::optional<StoreCommit> next();

 private:
  std::shared_ptr<Store> store_;
  // The walk borrows the index the set holds, so the set goes after it.
  std::unique_ptr<Revset> revset_;
  std::unique_ptr<RevsetIterator<CommitId>> ids_;
};

// Optimises and evaluates an expression whose symbols are resolved against `repository`; reads no
// commit. Throws RevsetEvaluatorError (Evaluation).
RevsetCommitIter evaluate_resolved_revset_to_commits(ResolvedRevsetNodePtr expression,
                                                     const RepoAccess& repository);

}  // namespace qv::cli
