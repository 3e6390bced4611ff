/*
 * Turns configuration and command-line text into revset inputs, and resolved revsets into commits,
 * translating library failures into errors the command layer can report. Alias collection walks
 * the layers in the order given and fills one set of definitions: a bad entry costs a warning, but
 * a `revset-aliases` item that is not a table ends the collection. Evaluation has two stages. The
 * expression is evaluated first, then the returned iterator reads one commit per `next()` call, so
 * a backend failure can still appear after evaluation has succeeded.
 */
#include "qvcli/revset_util.h"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "qv/core/file_util.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/revset/revset_parser.h"
#include "qv/store/store.h"
#include "qvcli/cli_error.h"
#include "qvcli/command_error.h"

namespace qv::cli {

namespace {

constexpr std::string_view kRevsetAliasesTable = "revset-aliases";

// Aliases that the default configuration builds `immutable_heads()` on; redefining them instead
// of `immutable_heads()` silently changes what may be rewritten.
bool is_protected_alias(std::string_view declaration) {
  // The whole declaration is compared, parentheses included, so a key `mutable` without them does
  // not match.
  return declaration == "builtin_immutable_heads()" || declaration == "immutable()" ||
         declaration == "mutable()";
}

// Writes one warning; an output failure ends the collection.
void warn(UiMessageSink& ui, std::string_view text) {
  try {
    ui.write_warning(text);
  } catch (const IoError& e) {
    // The conversion keeps a broken pipe apart from other output failures, as its own error kind.
    throw command_error_from_io_error(e);
  }
}

}  // namespace

std::string_view config_item_type_name(const toml::Item& item) {
  switch (item.kind()) {
    case toml::Item::Kind::kNone:
      return "none";
    case toml::Item::Kind::kTable:
      return "table";
    case toml::Item::Kind::kArrayOfTables:
      return "array of tables";
    case toml::Item::Kind::kValue:
      break;
  }
  // Only `kValue` leaves the switch by `break`, so the pointer is taken to be non-null here.
  const toml::Value& value = *item.as_value();
  if (value.is_datetime()) return "datetime";
  return value.kind_name();
}

RevsetAliasDefinitions collect_revset_aliases(UiMessageSink& ui,
                                              std::span<const StackedConfig::LayerHandle> layers) {
  RevsetAliasDefinitions aliases;
  for (const StackedConfig::LayerHandle& layer : layers) {
    const LayerItemLookup found =
        look_up_layer_item(*layer, ConfigKeyPath::from_keys({std::string(kRevsetAliasesTable)}));
    // Any outcome but `Found` means this layer contributes no aliases; the later layers are still
    // visited.
    if (found.outcome != LayerItemLookup::Outcome::Found) continue;
    // The key exists but holds something else, as in `revset-aliases = 1`. The layer's path goes
    // into the error because the conversion builds its config file hint from it.
    if (found.table == nullptr) {
      throw config_get_error_to_command_error(ConfigLookupError::type(
          std::string(kRevsetAliasesTable),
          std::make_exception_ptr(Error(fmt::format("Expected a table, but is {}",
                                                    config_item_type_name(*found.item)))),
          layer->path));
    }
    for (const toml::Entry& entry : found.table->entries()) {
      if (entry.item.is_none()) continue;  // an editing placeholder, not an entry
      const std::string& declaration = entry.key.get();
      // The default layer is exempt because it defines these names itself. The warning does not
      // skip the entry: the redefinition is still loaded below.
      if (layer->source != ConfigSource::Default && is_protected_alias(declaration)) {
        warn(ui, fmt::format("Redefining `{}.{}` is not recommended; redefine "
                             "`immutable_heads()` instead",
                             kRevsetAliasesTable, declaration));
      }
      // Both ways an entry can fail, a wrong type and a parse error, end in this one text, so a
      // single warning reports either and the loop moves on to the next entry.
      std::optional<std::string> failure;
      const toml::Value* value = entry.item.as_value();
      if (value == nullptr || !value->is_string()) {
        failure = fmt::format("Expected a string, but is {}", config_item_type_name(entry.item));
      } else {
        try {
          define_revset_alias(aliases, declaration, value->as_string());
        } catch (const RevsetParseError& e) {
          failure = std::string(raw_error_message(e));
        }
      }
      if (failure) {
        warn(ui, fmt::format("Failed to load `{}.{}`: {}", kRevsetAliasesTable, declaration,
                             *failure));
      }
    }
  }
  return aliases;
}

// The message carries only the kind of the parse error; the complete error is kept both as the
// cause and in `source_`.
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
    // The plain text parser runs first, and its own errors pass through unchanged; only bookmark
    // syntax errors are converted below.
    const std::string text = std::any_cast<std::string>(ValueParser::text().parse(command, arg, raw));
    try {
      return std::any(parse_bookmark_name(text));
    } catch (const BookmarkNameParseError& e) {
      // `arg` may be null, in which case `...` stands in for the argument's name.
      throw CliError::value_validation(command, raw, arg ? arg->display() : "...", e.what());
    }
  });
}

RevsetEvaluatorError RevsetEvaluatorError::resolution(const SymbolResolutionError& error) {
  return RevsetEvaluatorError(Kind::Resolution, ShowInner{}, std::make_exception_ptr(error));
}

RevsetEvaluatorError RevsetEvaluatorError::evaluation(const RevsetEvaluationError& error) {
  return RevsetEvaluatorError(Kind::Evaluation, ShowInner{}, std::make_exception_ptr(error));
}

std::string RevsetEvaluatorError::debug_string() const {
  return debug_variant(kind() == Kind::Resolution ? "Resolution" : "Evaluation");
}

// `ids_` is built from the member `revset_` because the parameter has been moved from by then.
// This relies on `revset_` being declared before `ids_`.
RevsetCommitIter::RevsetCommitIter(std::shared_ptr<Store> store, std::unique_ptr<Revset> revset)
    : store_(std::move(store)), revset_(std::move(revset)), ids_(revset_->iter_commit_ids()) {}

std::optional<StoreCommit> RevsetCommitIter::next() {
  std::optional<CommitId> id = ids_->next();
  if (!id) return std::nullopt;
  try {
    return store_->read_commit(*id);
  } catch (const BackendError& e) {
    // Callers see a `RevsetEvaluationError` here, whereas failures of the evaluation itself arrive
    // wrapped in a `RevsetEvaluatorError`.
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
