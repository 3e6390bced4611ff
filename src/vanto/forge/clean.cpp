#include "vanto/forge/clean.h"

#include <algorithm>
#include <map>

#include "vanto/forge/text.h"

namespace vanto {

std::string_view clean_reason_text(CleanReason reason) {
  switch (reason) {
    case CleanReason::Stale:
      return "bookmark no longer exists";
    case CleanReason::Closed:
      return "change request is closed";
    case CleanReason::MergedAndRemoved:
      return "change request is merged and bookmark removed";
  }
  return "";
}

bool change_request_matches_record(const ForgeMeta& meta, const ChangeRequest& change_request) {
  const ForgeMeta answered = change_request.to_forge_meta();
  if (const GitHubMeta* want = as_github(meta)) {
    const GitHubMeta* got = as_github(answered);
    return got && got->number == want->number &&
           (want->target_repo.empty() || got->target_repo.empty() ||
            detail::equals_ascii_ignoring_case(got->target_repo, want->target_repo));
  }
  if (const GitLabMeta* want = as_gitlab(meta)) {
    const GitLabMeta* got = as_gitlab(answered);
    return got && got->iid == want->iid && (want->id == 0 || got->id == 0 || got->id == want->id);
  }
  return false;
}

std::vector<CleanEntry> find_stale_entries(const ChangeRequests& records,
                                           const BookmarkNames& existing) {
  std::vector<CleanEntry> entries;
  for (const auto& [name, meta] : records) {
    if (!existing.contains(name)) entries.push_back({meta, name, CleanReason::Stale});
  }
  return entries;
}

std::vector<CleanEntry> find_inactive_entries(const ChangeRequests& records,
                                              const BookmarkNames& existing,
                                              const ForgeClient& forge,
                                              const DetectedForges* detected) {
  struct Group {
    std::vector<const std::string*> names;
    std::vector<const ForgeMeta*> metas;
  };
  // The command's client first, so that it is asked even when nothing is tracked.
  std::vector<std::pair<const ForgeClient*, Group>> groups{{&forge, {}}};
  for (const auto& [name, meta] : records) {
    const ForgeClient* client = detected ? forge_for_meta(*detected, meta) : nullptr;
    if (!client) client = &forge;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.first == client; });
    if (group == groups.end()) group = groups.insert(groups.end(), {client, {}});
    group->second.names.push_back(&name);
    group->second.metas.push_back(&meta);
  }

  std::map<std::string, CleanEntry> chosen;
  for (const auto& [client, group] : groups) {
    std::vector<ChangeRequestResult> results;
    try {
      results = client->get_change_requests(group.metas);
    } catch (const std::exception&) {
      continue;
    }
    const std::size_t paired = std::min(results.size(), group.names.size());
    for (std::size_t i = 0; i < paired; ++i) {
      if (!results[i].ok()) continue;
      const ChangeRequest& answer = results[i].value();
      const ForgeMeta& meta = *group.metas[i];
      const std::string& name = *group.names[i];
      if (!change_request_matches_record(meta, answer)) continue;
      switch (answer.state()) {
        case ChangeRequestState::Closed:
          chosen.emplace(name, CleanEntry{meta, name, CleanReason::Closed});
          break;
        case ChangeRequestState::Merged:
          if (!existing.contains(name)) {
            chosen.emplace(name, CleanEntry{meta, name, CleanReason::MergedAndRemoved});
          }
          break;
        case ChangeRequestState::Draft:
        case ChangeRequestState::Open:
          break;
      }
    }
  }
  std::vector<CleanEntry> entries;
  for (auto& [name, entry] : chosen) entries.push_back(std::move(entry));
  return entries;
}

void remove_clean_entries(ChangeRequests& records, const std::vector<CleanEntry>& entries) {
  for (const CleanEntry& entry : entries) records.erase(entry.bookmark);
}

std::optional<ChangeRequestState> fetch_change_request_state(const ForgeClient& forge,
                                                             const ForgeMeta& meta) {
  try {
    std::unique_ptr<ChangeRequest> change_request = forge.get_change_request(meta);
    if (!change_request || !change_request_matches_record(meta, *change_request)) {
      return std::nullopt;
    }
    return change_request->state();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vanto
