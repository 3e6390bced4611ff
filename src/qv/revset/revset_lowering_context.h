// What the lowering of a parsed revision set, and every built-in function, read from their
// surroundings: the user's e-mail, the function table, the remote left out by default, the
// workspace (for @ and file patterns), the reference time of relative dates and the default kind
// of bare text patterns.
//
// Threading: plain value; the registry it points to is shared read-only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qv/core/ref_name.h"
#include "qv/core/relative_date.h"
#include "qv/core/workspace_path.h"

namespace qv {

class ExtensionRegistry;

// The workspace a revision set is written in.
struct RevsetWorkspaceContext {
  // Turns file patterns typed relative to the current directory into repository paths.
  WorkspacePathBase path_context;
  // What @ means.
  WorkspaceNameBuf current_workspace;
};

struct RevsetLoweringContext {
  // The configured user e-mail, which mine() matches.
  std::string configured_email;
  // The functions calls are looked up in; none means the built-in functions alone.
  std::shared_ptr<const ExtensionRegistry> registry;
  // The remote that remote-reference functions leave out unless asked for it ("git").
  std::optional<std::string> default_ignored_remote;
  // Present when a workspace is known.
  std::optional<RevsetWorkspaceContext> workspace;
  // The reference point of relative dates.
  DateContext date_context = DateContext::local_now();
  // `ui.revsets-use-glob-by-default`: bare pattern texts are globs rather than substrings.
  bool use_glob_by_default = true;
};

}  // namespace qv
