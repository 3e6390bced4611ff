/*
 * Turns a parsed file-set tree into a FilesetNode whose paths are resolved against a workspace.
 * build() dispatches on the node kind and recurses into operands; bare text and kind-prefixed
 * values end in the path helpers, which split off the literal directory, convert it and compile
 * the remaining glob. Those helpers throw PathPatternError, which pattern_node rewraps as a parse
 * error carrying the node's span. A revset argument enters through fileset_argument, which reads
 * its source text again as a file set and wraps failures once more as a revset error.
 */
#include "qv/revset/fileset_lowering.h"

#include <array>
#include <optional>
#include <vector>

#include "qv/revset/call_arguments.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/similar_names.h"

namespace qv {

PathPatternError PathPatternError::invalid_kind(std::string_view kind) {
  return PathPatternError(Kind::InvalidKind,
                          "Invalid file pattern kind `" + std::string(kind) + ":`");
}

PathPatternError PathPatternError::ui_path(const FsPathParseError& error) {
  return PathPatternError(Kind::UiPath, ShowInner{}, std::make_exception_ptr(error));
}

PathPatternError PathPatternError::relative_path(const RepoRelativePathError& error) {
  return PathPatternError(Kind::RelativePath, ShowInner{}, std::make_exception_ptr(error));
}

PathPatternError PathPatternError::glob_pattern(const GlobError& error) {
  return PathPatternError(Kind::GlobPattern, ShowInner{}, std::make_exception_ptr(error));
}

std::string PathPatternError::debug_string() const {
  switch (kind()) {
    case Kind::InvalidKind:
      return "InvalidKind(" + debug_text(message()) + ")";
    case Kind::UiPath:
      return debug_variant("UiPath");
    case Kind::RelativePath:
      return debug_variant("RelativePath");
    case Kind::GlobPattern:
      return debug_variant("GlobPattern");
  }
  // Reached only for a value outside the enum, since each case above returns.
  return {};
}

namespace {

enum class Base { Cwd, Root };
enum class Form { PrefixPath, FilePath, FileGlob, PrefixGlob };

// One row of the kind table: base selects how the path is converted and form selects the
// PathPattern factory. The case flag is read for the two glob forms only.
struct KindInfo {
  std::string_view name;
  Base base;
  Form form;
  bool case_insensitive;
};

// Several rows are synonyms: "file" equals "cwd-file" and "glob" equals "cwd-glob". The size must
// equal the number of rows, because a spare slot would have an empty name and so match an empty
// kind.
constexpr std::array<KindInfo, 17> kKinds = {{
    {"cwd", Base::Cwd, Form::PrefixPath, false},
    {"file", Base::Cwd, Form::FilePath, false},
    {"cwd-file", Base::Cwd, Form::FilePath, false},
    {"glob", Base::Cwd, Form::FileGlob, false},
    {"cwd-glob", Base::Cwd, Form::FileGlob, false},
    {"glob-i", Base::Cwd, Form::FileGlob, true},
    {"cwd-glob-i", Base::Cwd, Form::FileGlob, true},
    {"prefix-glob", Base::Cwd, Form::PrefixGlob, false},
    {"cwd-prefix-glob", Base::Cwd, Form::PrefixGlob, false},
    {"prefix-glob-i", Base::Cwd, Form::PrefixGlob, true},
    {"cwd-prefix-glob-i", Base::Cwd, Form::PrefixGlob, true},
    {"root", Base::Root, Form::PrefixPath, false},
    {"root-file", Base::Root, Form::FilePath, false},
    {"root-glob", Base::Root, Form::FileGlob, false},
    {"root-glob-i", Base::Root, Form::FileGlob, true},
    {"root-prefix-glob", Base::Root, Form::PrefixGlob, false},
    {"root-prefix-glob-i", Base::Root, Form::PrefixGlob, true},
}};

// With case-insensitive matching an ASCII letter counts as a glob character, because only the glob
// part is given that option. A component with letters must therefore go to the glob and not to the
// literal directory.
bool is_glob_char(char c, bool case_insensitive) {
  if (kGlobSpecialChars.find(c) != std::string_view::npos) return true;
  return case_insensitive && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// The leading components without glob characters (each with its "/"), and the rest.
std::pair<std::string_view, std::string_view> split_glob_path(std::string_view text,
                                                              bool case_insensitive) {
  std::size_t literal_end = 0;
  while (literal_end < text.size()) {
    std::size_t slash = text.find('/', literal_end);
    std::size_t end = slash == std::string_view::npos ? text.size() : slash + 1;
    for (std::size_t i = literal_end; i < end; ++i) {
      if (is_glob_char(text[i], case_insensitive))
        return {text.substr(0, literal_end), text.substr(literal_end)};
    }
    // Moves on only after a whole component is clear, so a wildcard in mid-component, as in
    // "ab*c", leaves that component whole in the rest.
    literal_end = end;
  }
  return {text, {}};
}

RepoPath relative_repo_path(std::string_view text) {
  try {
    return repo_path_from_relative_path(std::filesystem::path(text));
  } catch (const RepoRelativePathError& e) {
    throw PathPatternError::relative_path(e);
  }
}

// The base also decides the error: a path from the root fails as RelativePath, one from the
// current directory as UiPath.
RepoPath convert(const WorkspacePathBase& base, Base from, std::string_view text) {
  if (from == Base::Root) return relative_repo_path(text);
  try {
    return repo_path_from_cwd_path(base, std::filesystem::path(text));
  } catch (const FsPathParseError& e) {
    throw PathPatternError::ui_path(e);
  }
}

// Globs are compiled without escapes; doubling each backslash keeps it an ordinary character.
Glob compile_path_glob(std::string_view text, bool case_insensitive) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  GlobOptions options;
  options.case_insensitive = case_insensitive;
  options.literal_separator = true;
  options.backslash_escape = true;
  options.empty_alternates = false;
  options.allow_unclosed_class = false;
  try {
    return Glob::compile(escaped, options);
  } catch (const GlobError& e) {
    // Rebuilt with the text as it came in, so the message does not show the doubled backslashes.
    throw PathPatternError::glob_pattern(GlobError(std::string(text), e.reason()));
  }
}

PathPattern glob_pattern(const WorkspacePathBase& base, Base from, std::string_view text,
                         bool prefix, bool case_insensitive) {
  auto [literal, rest] = split_glob_path(text, case_insensitive);
  RepoPath dir = convert(base, from, literal);
  // Without glob characters there is nothing to compile, and the pattern becomes a plain path of
  // the matching form.
  if (rest.empty()) {
    return prefix ? PathPattern::prefix_path(std::move(dir))
                  : PathPattern::file_path(std::move(dir));
  }
  // The remainder hangs below dir whatever the base is, so it is read as a relative path. A
  // failure here is reported as RelativePath even for the cwd kinds.
  RepoPath remainder = relative_repo_path(rest);
  Glob glob = compile_path_glob(remainder.as_internal_string(), case_insensitive);
  return prefix ? PathPattern::prefix_glob(std::move(dir), std::move(glob))
                : PathPattern::file_glob(std::move(dir), std::move(glob));
}

}  // namespace

// In the fileset namespace rather than a using-directive, which would reach every file built
// with this one.
namespace fileset {
namespace {

FilesetParseError fileset_error(FilesetParseErrorCause cause, const Span& span,
                                std::exception_ptr source = nullptr) {
  return FilesetParseError::with_span(std::move(cause), span, std::move(source));
}

// A pattern node's PathPatternError becomes "Invalid file pattern" at the whole node.
template <class Build>
FilesetNode pattern_node(const ExpressionNode& node, Build&& build) {
  try {
    // The callable has to run inside this try; a pattern built by the caller beforehand would
    // throw past the handler.
    return fileset_pattern(build());
  } catch (const PathPatternError&) {
    throw fileset_error(FilesetParseErrorCause::expression("Invalid file pattern"), node.span,
                        std::current_exception());
  }
}

// Gives no value for a node that is neither an identifier nor a string. The text of a string is a
// view into the node, so the node must outlive the result.
std::optional<std::string_view> literal_text(const ExpressionNode& node) {
  if (auto* id = std::get_if<Identifier>(&node.kind)) return id->name;
  if (auto* s = std::get_if<String>(&node.kind)) return std::string_view(s->value);
  return std::nullopt;
}

FilesetNode build(const ExpressionNode& node, const WorkspacePathBase& base);

FilesetNode build_call(const FunctionCallNode<ExpressionNode>& call) {
  static constexpr std::array<std::string_view, 2> kFunctions = {"none", "all"};
  bool known = call.name == kFunctions[0] || call.name == kFunctions[1];
  // The name is checked before the arguments, so an unknown function is reported as such even if
  // its arguments are wrong too, with similar known names as suggestions.
  if (!known) {
    std::vector<std::string_view> names(kFunctions.begin(), kFunctions.end());
    throw fileset_error(FilesetParseErrorCause::no_such_function(std::string(call.name),
                                                                 similar_names(call.name, names)),
                        call.name_span);
  }
  try {
    require_no_arguments(call);
  } catch (const CallArgumentError& e) {
    throw fileset_error(FilesetParseErrorCause::invalid_arguments(e.name(), e.argument_message()),
                        e.span());
  }
  return call.name == "none" ? fileset_none() : fileset_all();
}

// A chain of & and ~ link by link from its first operand.
FilesetNode build_chain(const ExpressionNode& top, const WorkspacePathBase& base) {
  // For the tree ((a & b) ~ c) the walk down the left operands collects ~ and then &, and stops at
  // a. Applying the links in reverse gives a & b first and then the difference with c. The loop
  // keeps a long chain from recursing once per operator; right operands still recurse through
  // build().
  std::vector<const Binary*> links;
  const ExpressionNode* first = &top;
  while (auto* b = std::get_if<Binary>(&first->kind)) {
    links.push_back(b);
    first = &*b->lhs;
  }
  FilesetNode result = build(*first, base);
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    FilesetNode rhs = build(*(*it)->rhs, base);
    // An operator other than Intersection is built as a difference, so a new BinaryOp value would
    // need its own case here.
    result = (*it)->op == BinaryOp::Intersection
                 ? fileset_intersection(std::move(result), std::move(rhs))
                 : fileset_difference(std::move(result), std::move(rhs));
  }
  return result;
}

FilesetNode build(const ExpressionNode& node, const WorkspacePathBase& base) {
  const auto& k = node.kind;
  // Bare text is read like the kind "prefix-glob": from the current directory, as a prefix, with
  // case respected.
  if (auto text = literal_text(node)) {
    return pattern_node(node, [&] {
      return glob_pattern(base, Base::Cwd, *text, /*prefix=*/true, /*case_insensitive=*/false);
    });
  }
  if (auto* p = std::get_if<Pattern>(&k)) {
    auto value = literal_text(*p->value);
    if (!value) {
      // Points at the value alone, while a value that is a string but a bad path is reported at
      // the whole pattern.
      throw fileset_error(FilesetParseErrorCause::expression("Expected string"), p->value->span);
    }
    return pattern_node(node, [&] { return parse_file_pattern_kind(base, *value, p->kind); });
  }
  // The complement has no node of its own here: "~x" becomes everything minus x.
  if (auto* u = std::get_if<Unary>(&k))
    return fileset_difference(fileset_all(), build(*u->operand, base));
  if (std::holds_alternative<Binary>(k)) return build_chain(node, base);
  if (auto* u = std::get_if<UnionAll>(&k)) {
    std::vector<FilesetNode> items;
    items.reserve(u->items.size());
    for (const auto& item : u->items) items.push_back(build(item, base));
    return fileset_union_list(std::move(items));
  }
  // The remaining kind is a call; a node kind added without a branch above would make std::get
  // throw.
  return build_call(*std::get<FunctionCall>(k).call);
}

}  // namespace
}  // namespace fileset

PathPattern parse_file_pattern_kind(const WorkspacePathBase& base, std::string_view value,
                                    std::string_view kind) {
  for (const KindInfo& info : kKinds) {
    if (info.name != kind) continue;
    switch (info.form) {
      case Form::PrefixPath:
        return PathPattern::prefix_path(convert(base, info.base, value));
      case Form::FilePath:
        return PathPattern::file_path(convert(base, info.base, value));
      case Form::FileGlob:
        return glob_pattern(base, info.base, value, false, info.case_insensitive);
      case Form::PrefixGlob:
        return glob_pattern(base, info.base, value, true, info.case_insensitive);
    }
  }
  throw PathPatternError::invalid_kind(kind);
}

FilesetNode build_fileset_expression(const fileset::ExpressionNode& node,
                                     const WorkspacePathBase& base) {
  return fileset::build(node, base);
}

FilesetNode parse_fileset_text(std::string_view text, const WorkspacePathBase& base) {
  return fileset::build(parse_fileset_program(text), base);
}

FilesetNode fileset_argument(ParseWarnings& warnings, const revset::ExpressionNode& node,
                             const RevsetLoweringContext& context) {
  // Callers must make sure a workspace is set, because paths in the file set cannot be resolved
  // without its path context.
  QV_ASSERT(context.workspace.has_value(), "file set read without a workspace");
  return check_revset_through_aliases(
      node, warnings, [&](const revset::ExpressionNode& inner, ParseWarnings&) {
        try {
          // Parses the source text under the node's span afresh in the file-set language; the
          // revset reading of the argument supplies nothing but that span.
          return parse_fileset_text(inner.span.text(), context.workspace->path_context);
        } catch (const FilesetParseError&) {
          // The revset error marks the whole argument, and the file-set error with its narrower
          // position is kept as the source.
          throw RevsetParseError::with_source(
              RevsetParseError::expression("In fileset expression", inner.span),
              std::current_exception());
        }
      });
}

}  // namespace qv
