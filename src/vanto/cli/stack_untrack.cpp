#include "vanto/cli/stack_untrack.h"

#include <fmt/format.h>

#include <optional>

#include "vanto/cli/forge_selection.h"
#include "vanto/cli/lookup_report.h"
#include "vanto/cli/stack_clean.h"
#include "vanto/forge/change_request_store.h"
#include "vanto/forge/clean.h"
#include "vanto/forge/text.h"

namespace vanto {

void run_stack_untrack(const UntrackArgs& args, Env& env) {
  std::optional<DetectedForges> detected;
  std::optional<ResolvedForge> resolved;
  if (args.all_inactive) {
    detected.emplace(detect_forges_of_env(env));
    resolved.emplace(env_resolve_forge(env, *detected));
  }
  const ChangeRequests loaded = load_change_requests(env.store_dir);
  // Copied only when a record is removed: most runs remove nothing or a few of many.
  std::optional<ChangeRequests> kept;
  const auto edited = [&]() -> ChangeRequests& {
    if (!kept) kept = loaded;
    return *kept;
  };
  // Records the forge could not tell about: the inactive ones among them are not found, which
  // is said, and fails the command, once what could be untracked is.
  LookupFailures failures;

  if (args.all_inactive) {
    const BookmarkNames existing = existing_bookmark_names(env);
    const std::vector<CleanEntry> entries =
        find_inactive_entries(loaded, existing, *resolved->forge, &*detected, &failures);
    if (entries.empty() && failures.empty()) {
      env.ui.make_status_output()->write_all("No inactive change requests found\n");
      return;
    }
    for (const CleanEntry& entry : entries) {
      env.ui.make_status_output()->write_all(
          fmt::format("Untracking {}: {} ({})\n", shown_name(entry.bookmark),
                      forge_meta_text(entry.meta), clean_reason_text(entry.reason)));
    }
    remove_clean_entries(edited(), entries);
  }

  for (const std::string& name : args.bookmarks) {
    if ((kept ? *kept : loaded).contains(name)) {
      edited().erase(name);
      env.ui.make_status_output()->write_all(fmt::format("Untracked: {}\n", shown_name(name)));
    } else {
      env.ui.make_warning_output().write_all(
          fmt::format("{}: not tracked, skipping\n", shown_name(name)));
    }
  }

  const std::size_t removed = kept ? loaded.size() - kept->size() : 0;
  if (removed != 0) {
    save_change_request_changes(env.store_dir, loaded, *kept);
    env.ui.make_status_output()->write_all(
        fmt::format("Removed {} entry(ies) from tracking\n", removed));
  }
  fail_on_lookup_or_refuted(env.ui, failures, loaded, "their records stay tracked");
}

}  // namespace vanto
