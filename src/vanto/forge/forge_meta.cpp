#include "vanto/forge/forge_meta.h"

#include <fmt/format.h>

#include "vanto/forge/text.h"

namespace vanto {

std::string forge_meta_text(const ForgeMeta& meta) {
  // The branch names of a record came from a forge's answer.
  if (const auto* gh = as_github(meta)) {
    return fmt::format("GitHub PR #{} ({} → {})", gh->number, terminal_text(gh->source_branch),
                       terminal_text(gh->target_branch));
  }
  if (const auto* gl = as_gitlab(meta)) {
    return fmt::format("GitLab MR !{} ({} → {})", gl->iid, terminal_text(gl->source_branch),
                       terminal_text(gl->target_branch));
  }
  return "unknown forge";
}

}  // namespace vanto
