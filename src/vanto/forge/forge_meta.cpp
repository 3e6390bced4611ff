#include "vanto/forge/forge_meta.h"

#include <fmt/format.h>

namespace vanto {

std::string forge_meta_text(const ForgeMeta& meta) {
  if (const auto* gh = as_github(meta)) {
    return fmt::format("GitHub PR #{} ({} → {})", gh->number, gh->source_branch, gh->target_branch);
  }
  if (const auto* gl = as_gitlab(meta)) {
    return fmt::format("GitLab MR !{} ({} → {})", gl->iid, gl->source_branch, gl->target_branch);
  }
  return "unknown forge";
}

}  // namespace vanto
