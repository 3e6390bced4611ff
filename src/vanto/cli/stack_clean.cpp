/*
 * Removes records whose bookmark is gone or whose change request is no longer active. The loaded
 * records are split by whether their bookmark still exists; the missing ones are stale at once,
 * the rest are judged by asking the forges. Both kinds join one list that is printed and then,
 * unless it is a dry run, saved as one change. Look-up failures are collected on the way and
 * raised at the end.
 */
#include "vanto/cli/stack_clean.h"

#include <fmt/format.h>

#include "qv/op/view.h"
#include "vanto/cli/forge_selection.h"
#include "vanto/cli/lookup_report.h"
#include "vanto/forge/change_request_store.h"
#include "vanto/forge/text.h"

namespace vanto {

BookmarkNames existing_bookmark_names(const Env& env) {
  BookmarkNames names;
  for (const qv::LocalAndRemoteRefs& bookmark : qv::view_bookmarks(env.repo->view())) {
    names.emplace(bookmark.name.as_str());
  }
  return names;
}

void run_stack_clean(Env& env, const CleanArgs& args) {
  DetectedForges detected = detect_forges_of_env(env);
  // Resolved before the store is read, so a failing forge selection ends the command even when
  // nothing is tracked.
  const ResolvedForge resolved = env_resolve_forge(env, detected);

  const ChangeRequests loaded = load_change_requests(env.store_dir);
  if (loaded.empty()) {
    env.ui.make_status_output()->write_all("No tracked change requests\n");
    return;
  }
  const BookmarkNames existing = existing_bookmark_names(env);
  std::vector<CleanEntry> entries = find_stale_entries(loaded, existing);
  // Taken before the inactive entries are appended, so that total - stale counts those: 5 entries
  // of which 2 are stale leave 3 inactive.
  const std::size_t stale = entries.size();
  ChangeRequests remaining;
  for (const auto& [name, meta] : loaded) {
    if (existing.contains(name)) remaining.emplace(name, meta);
  }
  LookupFailures failures;
  std::vector<CleanEntry> inactive =
      find_inactive_entries(remaining, existing, *resolved.forge, &detected, &failures);
  entries.insert(entries.end(), inactive.begin(), inactive.end());
  // What could be judged is still cleaned; what could not is said, and fails the command.
  if (entries.empty()) {
    // Said only without failures, as otherwise some records could not be judged. The call below
    // then returns quietly.
    if (failures.empty()) env.ui.make_status_output()->write_all("Nothing to clean\n");
    fail_on_lookup_or_refuted(env.ui, failures, loaded, "their records stay tracked");
    return;
  }
  const char* action = args.dry_run ? "Would remove" : "Removing";
  for (const CleanEntry& entry : entries) {
    env.ui.make_status_output()->write_all(
        fmt::format("{} {}: {} ({})\n", action, shown_name(entry.bookmark),
                    forge_meta_text(entry.meta), clean_reason_text(entry.reason)));
  }
  const std::size_t total = entries.size();
  if (args.dry_run) {
    env.ui.make_status_output()->write_all(
        fmt::format("Dry run: {} entry(ies) would be removed ({} stale, {} inactive)\n", total,
                    stale, total - stale));
  } else {
    // The save gets both the records as loaded and the reduced copy, and the difference between
    // the two is what was removed.
    ChangeRequests kept = loaded;
    remove_clean_entries(kept, entries);
    save_change_request_changes(env.store_dir, loaded, kept);
    env.ui.make_status_output()->write_all(fmt::format(
        "Cleaned {} entry(ies) ({} stale, {} inactive)\n", total, stale, total - stale));
  }
  // Comes after the save, so that a failed look-up does not hold back the removals already
  // decided. A dry run fails for it too.
  fail_on_lookup_or_refuted(env.ui, failures, loaded, "their records stay tracked");
}

}  // namespace vanto
