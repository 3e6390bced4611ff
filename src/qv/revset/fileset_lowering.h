// File-set texts and parsed file-set trees lowered into FilesetNodes: bare paths and kind:value
// patterns made repository-relative (from the current directory or the workspace root), globs
// split into a literal directory and a compiled remainder, none() and all(), and the operators.
// Also the reading of a revset function's file-set argument.
//
// Only "/" separates path components; a backslash is an ordinary character of a name, in globs
// too (globs have no escapes). Names that are not UTF-8 are refused.
//
// Threading: stateless functions.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "qv/core/glob.h"
#include "qv/core/held_error.h"
#include "qv/core/repo_path.h"
#include "qv/core/workspace_path.h"
#include "qv/expr/fileset_node.h"
#include "qv/revset/fileset_parse_error.h"
#include "qv/revset/fileset_parser.h"
#include "qv/revset/revset_lowering_context.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/revset_parser.h"

namespace qv {

enum class PathPatternErrorKind { InvalidKind, UiPath, RelativePath, GlobPattern };

// Why one file pattern could not be built. Apart from InvalidKind, each shows the error it holds.
class PathPatternError : public VariantError<PathPatternErrorKind> {
 public:
  using Kind = PathPatternErrorKind;

  // "Invalid file pattern kind `<kind>:`".
  static PathPatternError invalid_kind(std::string_view kind);
  // A path typed relative to the current directory that leaves the workspace.
  static PathPatternError ui_path(const FsPathParseError& error);
  // A workspace-relative path (or glob remainder) with a ".." component or no valid UTF-8.
  static PathPatternError relative_path(const RepoRelativePathError& error);
  static PathPatternError glob_pattern(const GlobError& error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

// The pattern of `kind` ("cwd", "file", "glob", "root-prefix-glob-i", ...) with `value`. Throws
// PathPatternError.
PathPattern parse_file_pattern_kind(const WorkspacePathBase& base, std::string_view value,
                                    std::string_view kind);

// Throw FilesetParseError.
FilesetNode build_fileset_expression(const fileset::ExpressionNode& node,
                                     const WorkspacePathBase& base);
FilesetNode parse_fileset_text(std::string_view text, const WorkspacePathBase& base);

// The source text of a revset argument read as a file set relative to the context's workspace,
// which must be present. A failure is "In fileset expression" at the argument, with the file-set
// error as its source. Throws RevsetParseError.
FilesetNode fileset_argument(ParseWarnings& warnings, const revset::ExpressionNode& node,
                             const RevsetLoweringContext& context);

}  // namespace qv
