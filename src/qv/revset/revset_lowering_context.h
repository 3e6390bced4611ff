// What the lowering of built-in revision-set calls reads from its surroundings. The revision-set
// expression layer extends this as it grows; the argument readers need these two fields.
//
// Threading: plain value.
#pragma once

#include <optional>
#include <string>

namespace qv {

struct RevsetLoweringContext {
  // The remote that remote-reference functions leave out unless asked for it ("git").
  std::optional<std::string> default_ignored_remote;
  // `ui.revsets-use-glob-by-default`: bare pattern texts are globs rather than substrings.
  bool use_glob_by_default = true;
};

}  // namespace qv
