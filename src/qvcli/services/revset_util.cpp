/*
 * Links the configuration, the command line and the revision engine. Alias tables are folded layer
 * by layer into one alias map, bookmark arguments go through the revision language's symbol
 * parser, and a resolved expression becomes an iterator that pairs the engine's id walk with store
 * reads. Each path translates lower-level errors into the type its own callers expect and keeps
 * the original as the cause or held error.
 */
#include "qvcli/services/revset_util.h"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "qv/core/file_util.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/revset/revset_parser.h"
#include "qv/store/store.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/services/command_error.h"
#include "qvcli/config/config_alias_tables.h"

namespace qv::cli {

namespace {

constexpr std::string_view kRevsetAliasesTable = "revset-aliases";

// Aliases that the default configuration builds `immutable_heads()` on; redefining them instead
// of `immutable_heads()` silently changes what may be rewritten.
bool is_protected_alias(std::string_view declaration) {
  // Compares the declaration text exactly as written in the configuration, not its parsed form.
  return declaration == "builtin_immutable_heads()" || declaration == "immutable()" ||
         declaration == "mutable()";
}

}  // namespace

RevsetAliasDefinitions collect_revset_aliases(UiMessageSink& ui,
                                              std::span<const StackedConfig::LayerHandle> layers) {
  RevsetAliasDefinitions aliases;
  collect_alias_tables<RevsetParseError>(
      ui, layers, kRevsetAliasesTable,
      [&](const std::string& declaration, const std::string& definition) {
        define_revset_alias(aliases, declaration, definition);
      },
      [&](const ConfigLayer& layer, const std::string& declaration) {
        // The default layer is exempt because it is where these aliases are meant to be defined.
        // The warning does not reject the entry, which still goes on to be loaded.
        if (layer.source != ConfigSource::Default && is_protected_alias(declaration)) {
          write_config_warning(ui, fmt::format("Redefining `{}.{}` is not recommended; redefine "
                                               "`immutable_heads()` instead",
                                               kRevsetAliasesTable, declaration));
        }
      });
  return aliases;
}

// The parse error is kept twice: as the cause, for printing the error chain, and as a typed
// member, so that source() needs no rethrow.
BookmarkNameParseError::BookmarkNameParseError(std::string input, const RevsetParseError& source)
    : Error("Failed to parse bookmark name: " + source.kind().to_string(),
            std::make_exception_ptr(source)),
      input_(std::move(input)),
      source_(source) {}

std::string parse_bookmark_name(std::string_view text) {
  try {
    return parse_symbol_text(text);
  } catch (const RevsetParseError& e) {
    throw BookmarkNameParseError(std::string(text), e);
  }
}

ValueParser bookmark_name_value_parser() {
  return ValueParser([](const Command& command, const Arg* arg, std::string_view raw) {
    // Runs outside the try so that input that is not UTF-8 keeps the text parser's own error.
    const std::string text =
        std::any_cast<std::string>(ValueParser::text().parse(command, arg, raw));
    try {
      return std::any(parse_bookmark_name(text));
    } catch (const BookmarkNameParseError& e) {
      throw CliError::value_validation(command, raw, arg ? arg->display() : "...", e.what());
    }
  });
}

RevsetEvaluatorError RevsetEvaluatorError::resolution(const SymbolResolutionError& error) {
  // The error is copied into the exception pointer under its concrete type, which lets
  // resolution_error() find it again by dynamic_cast.
  return RevsetEvaluatorError(Kind::Resolution, ShowInner{}, std::make_exception_ptr(error));
}

RevsetEvaluatorError RevsetEvaluatorError::evaluation(const RevsetEvaluationError& error) {
  return RevsetEvaluatorError(Kind::Evaluation, ShowInner{}, std::make_exception_ptr(error));
}

std::string RevsetEvaluatorError::debug_string() const {
  return debug_variant(kind() == Kind::Resolution ? "Resolution" : "Evaluation");
}

// The walk starts from the member `revset_`, as the parameter has already been moved from; this
// relies on `revset_` being declared before `ids_`.
RevsetCommitIter::RevsetCommitIter(std::shared_ptr<Store> store, std::unique_ptr<Revset> revset)
    : store_(std::move(store)), revset_(std::move(revset)), ids_(revset_->iter_commit_ids()) {}

std::optional<StoreCommit> RevsetCommitIter::next() {
  // The id is taken before the commit is read, so a failed read has already used up its position
  // and the next call moves on to the following id.
  std::optional<CommitId> id = ids_->next();
  if (!id) return std::nullopt;
  try {
    return store_->read_commit(*id);
  } catch (const BackendError& e) {
    throw RevsetEvaluationError::backend(e);
  }
}

RevsetCommitIter evaluate_resolved_revset_to_commits(ResolvedRevsetNodePtr expression,
                                                     const RepoAccess& repository) {
  std::unique_ptr<Revset> revset;
  try {
    revset = optimize_and_evaluate(std::move(expression), repository);
  } catch (const RevsetEvaluationError& e) {
    throw RevsetEvaluatorError::evaluation(e);
  }
  return RevsetCommitIter(repository.store(), std::move(revset));
}

}  // namespace qv::cli
