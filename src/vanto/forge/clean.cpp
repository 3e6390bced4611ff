#include "vanto/forge/clean.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "vanto/forge/gitlab_forge.h"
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

namespace {

// Looks each record up through the clients `clients_for` names for it, one get_change_requests()
// call per client (`always_asked` first, even without a record). The first answer that is the
// record's own decides.
std::vector<CleanEntry> find_inactive_entries_through(
    const ChangeRequests& records, const BookmarkNames& existing,
    const ForgeClient* always_asked,
    const std::function<std::vector<const ForgeClient*>(const ForgeMeta&)>& clients_for) {
  struct Group {
    std::vector<const std::string*> names;
    std::vector<const ForgeMeta*> metas;
  };
  std::vector<std::pair<const ForgeClient*, Group>> groups;
  if (always_asked) groups.push_back({always_asked, {}});
  for (const auto& [name, meta] : records) {
    for (const ForgeClient* client : clients_for(meta)) {
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const auto& g) { return g.first == client; });
      if (group == groups.end()) group = groups.insert(groups.end(), {client, {}});
      group->second.names.push_back(&name);
      group->second.metas.push_back(&meta);
    }
  }

  std::map<std::string, std::optional<CleanEntry>> decided;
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
      if (decided.contains(name) || !change_request_matches_record(meta, answer)) continue;
      std::optional<CleanEntry>& entry = decided[name];
      switch (answer.state()) {
        case ChangeRequestState::Closed:
          entry = CleanEntry{meta, name, CleanReason::Closed};
          break;
        case ChangeRequestState::Merged:
          if (!existing.contains(name)) {
            entry = CleanEntry{meta, name, CleanReason::MergedAndRemoved};
          }
          break;
        case ChangeRequestState::Draft:
        case ChangeRequestState::Open:
          break;
      }
    }
  }
  std::vector<CleanEntry> entries;
  for (auto& [name, entry] : decided) {
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

std::vector<CleanEntry> find_inactive_entries(const ChangeRequests& records,
                                              const BookmarkNames& existing,
                                              const ForgeClient& forge,
                                              const DetectedForges* detected) {
  return find_inactive_entries_through(
      records, existing, &forge, [&](const ForgeMeta& meta) -> std::vector<const ForgeClient*> {
        const ForgeClient* client = detected ? forge_for_meta(*detected, meta) : nullptr;
        return {client ? client : &forge};
      });
}

std::vector<CleanEntry> find_inactive_entries_by_own_client(const ChangeRequests& records,
                                                            const BookmarkNames& existing,
                                                            const DetectedForges& detected) {
  return find_inactive_entries_through(
      records, existing, nullptr, [&](const ForgeMeta& meta) -> std::vector<const ForgeClient*> {
        if (const ForgeClient* client = forge_for_meta(detected, meta)) return {client};
        std::vector<const ForgeClient*> clients;
        if (as_gitlab(meta)) {
          for (const auto& [name, client] : detected.forges) {
            if (dynamic_cast<const GitLabForge*>(client.get())) clients.push_back(client.get());
          }
        }
        return clients;
      });
}

void remove_clean_entries(ChangeRequests& records, const std::vector<CleanEntry>& entries) {
  for (const CleanEntry& entry : entries) records.erase(entry.bookmark);
}

std::optional<ChangeRequestState> fetch_change_request_state(const ForgeClient& forge,
                                                             const ForgeMeta& meta) {
  std::unique_ptr<ChangeRequest> change_request;
  try {
    change_request = forge.get_change_request(meta);
  } catch (const ForgeError& error) {
    // The forge does not have it, or it is another forge's: an answer, not a failure.
    if (error.is_about_record()) return std::nullopt;
    throw;
  }
  if (!change_request || !change_request_matches_record(meta, *change_request)) {
    return std::nullopt;
  }
  return change_request->state();
}

}  // namespace vanto
