/*
 * Finds advice to print with an error by looking at the type and kind of its cause.
 * hint_for_error_cause picks a helper for the cause, and the helpers for parse errors may call it
 * again with that error, so the search moves down the chain until advice is found or nothing
 * matches. cli_error_with_cause_hint attaches the result to a command error. The list builders for
 * unresolved symbols return several hints, of which the cause search keeps the first.
 */
#include "qvcli/services/error_hints.h"

#include <fmt/format.h>

#include "qv/core/held_error.h"
#include "qv/core/ref_name.h"
#include "qv/core/repo_path.h"
#include "qv/core/str_util.h"
#include "qv/revset/fileset_lowering.h"
#include "qv/revset/fileset_parse_error.h"
#include "qv/revset/revset_errors.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/revset_parser.h"
#include "qvcli/services/revset_util.h"
#include "qvcli/template/template_parse_error.h"

namespace qv::cli {

namespace {

// Shared fallback for names that do not read as a remote bookmark.
std::string quoting_hint() {
  return fmt::format("See {} or use `qv help -k revsets` for how to quote symbols.",
                     kRevsetsDocUrl);
}

// A name argument that reads as name@remote was most likely meant as a remote bookmark.
std::optional<std::string> bookmark_name_hint(const BookmarkNameParseError& error) {
  // The rejected name is parsed again as a revset. If main@origin parses to a remote symbol, the
  // hint suggests tracking main with --remote=origin. Only the root node is tested, so a remote
  // symbol inside a larger expression does not count. A parse failure is swallowed on purpose and
  // ends at the same quoting hint as any other expression.
  try {
    const revset::ExpressionNode node = parse_revset_program(error.input());
    if (const auto* remote = std::get_if<revset::RemoteSymbol>(&node.kind)) {
      return fmt::format(
          "Looks like remote bookmark. Run `qv bookmark track {} --remote={}` to "
          "track it.",
          name_symbol_text(remote->name), name_symbol_text(remote->remote));
    }
  } catch (const RevsetParseError&) {
  }
  return quoting_hint();
}

std::optional<std::string> first_symbol_resolution_hint(const SymbolResolutionError& error) {
  // Only one hint fits the return type, so the order in symbol_resolution_hints matters: its most
  // useful line must come first. The empty check has to precede front(), which is undefined on an
  // empty vector.
  std::vector<std::string> hints = symbol_resolution_hints(error);
  if (hints.empty()) return std::nullopt;
  return std::move(hints.front());
}

std::optional<std::string> config_lookup_hint(const ConfigLookupError& error) {
  // A hint is given only for a value of the wrong type whose source file is known. The test for a
  // path also guards the dereference below.
  if (error.kind() != ConfigLookupError::Kind::Type || !error.source_path()) return std::nullopt;
  return config_file_hint(*error.source_path());
}

// An unknown pattern kind points to the list of kinds; a path typed relative to the current
// directory that leaves the workspace may have been meant from the workspace root.
std::optional<std::string> file_pattern_hint(const PathPatternError& error) {
  switch (error.kind()) {
    case PathPatternError::Kind::InvalidKind:
      return fmt::format("See {} or `qv help -k filesets` for valid prefixes.",
                         kFilesetsPatternsDocUrl);
    case PathPatternError::Kind::UiPath: {
      // dynamic_cast of a null pointer gives null, so a missing inner error and one of another
      // type both end without a hint.
      const auto* ui_path = dynamic_cast<const FsPathParseError*>(error.held());
      if (ui_path == nullptr) return std::nullopt;
      // The typed path is reread as if it started at the workspace root. Input that is not valid
      // in that form throws, and then no suggestion is made, so the original error is not replaced
      // by a second one.
      try {
        const RepoPath path = repo_path_from_relative_path(ui_path->input());
        return fmt::format("Consider using root:{} to specify repo-relative path",
                           debug_text(path.as_internal_string()));
      } catch (const RepoRelativePathError&) {
        return std::nullopt;
      }
    }
    case PathPatternError::Kind::RelativePath:
    case PathPatternError::Kind::GlobPattern:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> fileset_hint(const FilesetParseError& error) {
  switch (error.kind().kind()) {
    case FilesetParseErrorCause::Kind::SyntaxError:
      return fmt::format(
          "See {} or use `qv help -k filesets` for filesets syntax and how to match file paths.",
          kFilesetsPatternsDocUrl);
    case FilesetParseErrorCause::Kind::NoSuchFunction:
      return similar_names_hint(error.kind().candidates());
    case FilesetParseErrorCause::Kind::InvalidArguments:
    case FilesetParseErrorCause::Kind::Expression:
      // Passes the error itself, not its cause, because hint_for_error_cause does the step down to
      // the cause.
      return hint_for_error_cause(error);
  }
  return std::nullopt;
}

// An error raised while expanding an alias holds the error from inside the alias as its source;
// the hint is about the innermost one.
const RevsetParseError& innermost_revset_error(const RevsetParseError& error) {
  // Follows sources while they are revset errors: for A holding B holding C it ends at C, and with
  // no nested revset error it returns its argument. The result refers to the argument or to
  // something that it holds, so it must not outlive the argument.
  const RevsetParseError* inner = &error;
  while (const auto* next = dynamic_cast<const RevsetParseError*>(inner->source())) inner = next;
  return *inner;
}

std::optional<std::string> revset_hint(const RevsetParseError& outer) {
  const RevsetParseError& error = innermost_revset_error(outer);
  const RevsetParseErrorCause& kind = error.kind();
  switch (kind.kind()) {
    case RevsetParseErrorCause::Kind::SyntaxError:
      return fmt::format(
          "See {} or use `qv help -k revsets` for revsets syntax and how to quote symbols.",
          kRevsetsDocUrl);
    case RevsetParseErrorCause::Kind::NotPrefixOperator:
    case RevsetParseErrorCause::Kind::NotPostfixOperator:
    case RevsetParseErrorCause::Kind::NotInfixOperator:
      return fmt::format("Did you mean `{}` for {}?", kind.similar_op(), kind.description());
    case RevsetParseErrorCause::Kind::NoSuchFunction:
      return similar_names_hint(kind.candidates());
    case RevsetParseErrorCause::Kind::InvalidFunctionArguments:
    case RevsetParseErrorCause::Kind::Expression:
      // Uses the innermost error found above, so the search goes on below the alias expansions.
      return hint_for_error_cause(error);
    // The remaining kinds have no advice to offer. A new kind lands here silently, without a
    // compiler warning.
    default:
      return std::nullopt;
  }
}

std::optional<std::string> string_pattern_hint(const StringPatternParseError& error) {
  // The list of prefixes helps only when the prefix was not recognized; for other failures it
  // would mislead.
  if (error.kind() != StringPatternParseError::Kind::InvalidKind) return std::nullopt;
  return "Try prefixing with one of `exact:`, `glob:`, `regex:`, `substring:`, or one of these "
         "with `-i` suffix added (e.g. `glob-i:`) for case-insensitive matching";
}

// As for revsets, the hint is about the error from inside the aliases.
std::optional<std::string> template_hint(const TemplateParseError& outer) {
  // A pointer is used because the loop has to move to another object, which a reference cannot do.
  // The error is only borrowed from outer.
  const TemplateParseError* error = &outer;
  while (const auto* next = dynamic_cast<const TemplateParseError*>(error->source())) error = next;
  const TemplateParseErrorKind& kind = error->kind();
  switch (kind.kind()) {
    case TemplateParseErrorKind::Kind::NoSuchKeyword:
    case TemplateParseErrorKind::Kind::NoSuchFunction:
    case TemplateParseErrorKind::Kind::NoSuchMethod:
      return similar_names_hint(kind.candidates());
    case TemplateParseErrorKind::Kind::InvalidArguments:
    case TemplateParseErrorKind::Kind::Expression:
      return hint_for_error_cause(*error);
    default:
      return std::nullopt;
  }
}

}  // namespace

// The argument itself is never matched, only its cause, so a revset error passed in directly gets
// advice about what lies beneath it. An error without a cause, or with a cause of a type not
// tested below, gives no hint. Each call back from a helper starts from an error further down,
// which is what ends the recursion.
std::optional<std::string> hint_for_error_cause(const std::exception& error) {
  const std::exception* cause = cause_of(error);
  if (cause == nullptr) return std::nullopt;
  if (const auto* e = dynamic_cast<const BookmarkNameParseError*>(cause)) {
    return bookmark_name_hint(*e);
  }
  if (const auto* e = dynamic_cast<const ConfigLookupError*>(cause)) return config_lookup_hint(*e);
  if (const auto* e = dynamic_cast<const PathPatternError*>(cause)) return file_pattern_hint(*e);
  if (const auto* e = dynamic_cast<const FilesetParseError*>(cause)) return fileset_hint(*e);
  if (const auto* e = dynamic_cast<const RevsetParseError*>(cause)) return revset_hint(*e);
  if (const auto* e = dynamic_cast<const SymbolResolutionError*>(cause)) {
    return first_symbol_resolution_hint(*e);
  }
  if (const auto* e = dynamic_cast<const RevsetEvaluatorError*>(cause)) {
    // Evaluation can fail for reasons other than an unresolved symbol, and those have no hint.
    if (const SymbolResolutionError* resolution = e->resolution_error()) {
      return first_symbol_resolution_hint(*resolution);
    }
    return std::nullopt;
  }
  if (const auto* e = dynamic_cast<const StringPatternParseError*>(cause)) {
    return string_pattern_hint(*e);
  }
  if (const auto* e = dynamic_cast<const TemplateParseError*>(cause)) return template_hint(*e);
  return std::nullopt;
}

// Candidates are quoted and joined in the order given: foo and bar become "Did you mean `foo`,
// `bar`?". Without candidates there is no hint, which keeps an empty question from being printed.
std::optional<std::string> similar_names_hint(std::span<const std::string> candidates) {
  if (candidates.empty()) return std::nullopt;
  std::string names;
  for (const std::string& name : candidates) {
    if (!names.empty()) names += ", ";
    names += '`' + name + '`';
  }
  return "Did you mean " + names + "?";
}

// The hint must be worked out before error is moved into the result, since e points into the
// exception that error keeps alive. If there is no std::exception to inspect, or no advice for it,
// the command error is still built, with an empty hint list.
CommandError cli_error_with_cause_hint(std::exception_ptr error) {
  std::vector<ErrorHint> hints;
  if (const std::exception* e = exception_in(error)) {
    if (auto hint = hint_for_error_cause(*e)) hints.emplace_back(std::move(*hint));
  }
  return CommandError(CommandErrorKind::Cli, std::move(error), std::move(hints));
}

// For symbol xyz and offsets 0 and 2 the choices read "xyz/0, xyz/2". They stand in the first hint
// because first_symbol_resolution_hint drops the others. The offsets are printed as given, without
// sorting or removing duplicates.
std::vector<std::string> divergent_change_hints(std::string_view symbol,
                                                std::span<const std::size_t> offsets) {
  std::string choices;
  for (const std::size_t offset : offsets) {
    if (!choices.empty()) choices += ", ";
    choices += fmt::format("{}/{}", symbol, offset);
  }
  return {
      "Use change offset to select single revision: " + choices,
      fmt::format("Use `change_id({})` to select all revisions", symbol),
      "To abandon unneeded revisions, run `qv abandon <commit_id>`",
  };
}

// Returns an empty list, not an error, for kinds without advice and for an unknown revision with
// no similar names.
std::vector<std::string> symbol_resolution_hints(const SymbolResolutionError& error) {
  switch (error.kind()) {
    case SymbolResolutionError::Kind::NoSuchRevision: {
      std::optional<std::string> hint = similar_names_hint(error.candidates());
      if (!hint) return {};
      return {std::move(*hint)};
    }
    case SymbolResolutionError::Kind::DivergentChangeId: {
      std::vector<std::size_t> offsets;
      // Each target carries its own offset, which is used as it stands; counting positions here
      // could name a different revision.
      for (const auto& target : error.visible_targets()) offsets.push_back(target.first);
      return divergent_change_hints(error.name(), offsets);
    }
    case SymbolResolutionError::Kind::ConflictedRef:
      return conflicted_ref_hints(error.ref_kind(), error.name(), error.targets());
    default:
      return {};
  }
}

// The commit ID hint applies to each kind of ref and comes first, while the two further hints use
// bookmark syntax and commands and are added for bookmarks alone.
std::vector<std::string> conflicted_ref_hints(std::string_view kind, std::string_view symbol,
                                              std::span<const CommitId> targets) {
  std::string ids;
  for (const CommitId& id : targets) {
    if (!ids.empty()) ids += ", ";
    // Shortens each ID to 12 hex digits; substr stops at the end of the string, so a shorter ID is
    // kept whole.
    ids += id.hex().substr(0, 12);
  }
  std::vector<std::string> hints = {"Use commit ID to select single revision from: " + ids};
  if (kind == "bookmark") {
    hints.push_back(fmt::format("Use `bookmarks({})` to select all revisions", symbol));
    hints.push_back(fmt::format(
        "To set which revision the bookmark points to, run `qv bookmark set {} -r <REVISION>`",
        symbol));
  }
  return hints;
}

}  // namespace qv::cli
