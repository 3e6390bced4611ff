/*
 * Decides which change-request records can be dropped, and checks that what a forge answers is
 * about the recorded change request before its state counts. A batch goes through
 * look_up_change_requests, which lines results up with records by position; lookup_error then
 * turns a failure or a mismatched answer into an exception, and a state is read only when it
 * returns null. find_inactive_entries_through holds the grouping and judging shared by the two
 * public finders, which differ in the clients they name for a record. Nothing is kept between
 * calls, and records change only in remove_clean_entries.
 */
#include "vanto/forge/clean.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "qv/core/error.h"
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
  // Reached only by a value outside the three enumerators, since each case returns.
  return "";
}

namespace {

// Whether the answered source matches the recorded one. A source GitHub or GitLab names no longer
// (the fork was deleted) is read as it is now for a record of a fork; the record's own repository
// cannot have gone while the change request is in it.
bool same_source(const ForgeMeta& meta, const ChangeRequest& change_request) {
  // Callers must have checked that record and answer belong to the same forge: `got` and the
  // GitLab answer are dereferenced below without a null check.
  const ForgeMeta answered = change_request.to_forge_meta();
  if (const GitHubMeta* want = as_github(meta)) {
    const GitHubMeta* got = as_github(answered);
    // A record that names no source (an earlier version's, or one written by hand) has none to
    // compare.
    if (want->source_repo.empty()) return true;
    // With the source gone there is no name to compare, so the record alone decides: fork/repo
    // into owner/repo passes, owner/repo into Owner/Repo does not.
    if (change_request.source_deleted()) {
      return !detail::equals_ascii_ignoring_case(want->source_repo, want->target_repo);
    }
    return detail::equals_ascii_ignoring_case(got->source_repo, want->source_repo);
  }
  const GitLabMeta* want = as_gitlab(meta);
  if (change_request.source_deleted()) return want->source_project_id.has_value();
  // Compares two optionals: a record and an answer that both name no project agree, while an unset
  // id differs from any number.
  return as_gitlab(answered)->source_project_id == want->source_project_id;
}

// What an answer in a record's place says that its qualified reference does not show: another
// global id (GitLab), another source branch, another source. Empty when only the reference
// differs.
std::string contradiction_detail(const ForgeMeta& meta, const ChangeRequest& change_request) {
  const ForgeMeta answered = change_request.to_forge_meta();
  // An empty result means the branches agree, and the callers below go on to the next check. The
  // text starts with a comma because it is appended to the answer's reference.
  const auto branches = [](const std::string& got, const std::string& want) {
    if (got == want) return std::string();
    return fmt::format(", from {}, not {}",
                       got.empty() ? std::string("no branch") : "branch " + terminal_text(got),
                       terminal_text(want));
  };
  if (const GitHubMeta* want = as_github(meta)) {
    const GitHubMeta* got = as_github(answered);
    // An answer from the other forge has no fields to compare with the record's, so no detail is
    // added.
    if (!got) return {};
    // Only the first difference found is told, so a different branch hides a different repository
    // or source.
    if (std::string text = branches(got->source_branch, want->source_branch); !text.empty()) {
      return text;
    }
    // Another repository's pull request: its reference says so.
    if (!want->target_repo.empty() &&
        !detail::equals_ascii_ignoring_case(got->target_repo, want->target_repo)) {
      return {};
    }
    // Reached with an empty result when only the number differs, for example #8 for a recorded #7.
    if (same_source(meta, change_request)) return {};
    const auto repo = [](const std::string& name) {
      return name.empty() ? std::string("no repository") : terminal_text(name);
    };
    // The record's source is not empty here, because same_source accepts a record without one; "no
    // repository" can therefore only describe the answer.
    return fmt::format(", from {}, not {}",
                       change_request.source_deleted() ? std::string("a deleted repository")
                                                       : repo(got->source_repo),
                       repo(want->source_repo));
  }
  if (const GitLabMeta* want = as_gitlab(meta)) {
    const GitLabMeta* got = as_gitlab(answered);
    if (!got) return {};
    // The id comes before the branch: an answer with id 12 from branch y, for a record with id 10
    // from branch x, reads ", with id 12, not 10" and does not mention y. A recorded id of 0 skips
    // the check.
    if (want->id != 0 && got->id != want->id) {
      return got->id == 0 ? fmt::format(", with no id, not {}", want->id)
                          : fmt::format(", with id {}, not {}", got->id, want->id);
    }
    if (std::string text = branches(got->source_branch, want->source_branch); !text.empty()) {
      return text;
    }
    if (same_source(meta, change_request)) return {};
    // An unset project id is worded as the project itself, so an answer from project 42 for a
    // record without one reads ", from project 42, not this project".
    const auto project = [](std::optional<std::uint64_t> id) {
      return id ? fmt::format("project {}", *id) : std::string("this project");
    };
    return fmt::format(", from {}, not {}",
                       change_request.source_deleted() ? std::string("a deleted project")
                                                       : project(got->source_project_id),
                       project(want->source_project_id));
  }
  return {};
}

}  // namespace

bool change_request_matches_record(const ForgeMeta& meta, const ChangeRequest& change_request) {
  const ForgeMeta answered = change_request.to_forge_meta();
  if (const GitHubMeta* want = as_github(meta)) {
    // `got` is null when the answer is another forge's. It has to be tested first and same_source
    // called last, since both the comparisons and same_source dereference the answer.
    const GitHubMeta* got = as_github(answered);
    // A record that names no repository has none to compare: the client asked is the one that
    // serves it, and hands on only its own repository's pull requests.
    return got && got->number == want->number && got->source_branch == want->source_branch &&
           !got->target_repo.empty() &&
           (want->target_repo.empty() ||
            detail::equals_ascii_ignoring_case(got->target_repo, want->target_repo)) &&
           same_source(meta, change_request);
  }
  if (const GitLabMeta* want = as_gitlab(meta)) {
    // The iid alone is not enough: for a record with id 10 and iid 7, an answer with id 99 and iid
    // 7 is refused.
    const GitLabMeta* got = as_gitlab(answered);
    // A record without a global id (0, which GitLab never gives) names none to compare.
    return got && got->iid == want->iid && got->source_branch == want->source_branch &&
           (want->id == 0 || got->id == want->id) && same_source(meta, change_request);
  }
  return false;
}

std::exception_ptr lookup_error(const ForgeMeta& meta, const ChangeRequestResult& result) {
  // Errors are returned unchanged, and before value() is used, which needs a successful result.
  if (!result.ok()) return result.error_ptr();
  if (change_request_matches_record(meta, result.value())) return nullptr;
  return std::make_exception_ptr(ForgeError::contradiction(contradiction_text(
      kAnsweredWithAnother, result.value(), contradiction_detail(meta, result.value()))));
}

void verify_record(const ForgeClient& forge, const ForgeMeta& meta) {
  // An exception thrown by the call itself leaves from here directly; the next line covers a
  // result that holds an error or another change request.
  const ChangeRequestResult result(forge.get_change_request(meta));
  if (std::exception_ptr error = lookup_error(meta, result)) std::rethrow_exception(error);
}

std::vector<ChangeRequestResult> look_up_change_requests(const ForgeClient& client,
                                                         std::span<const ForgeMeta* const> metas) {
  std::vector<ChangeRequestResult> results;
  try {
    results = client.get_change_requests(metas);
  } catch (const std::exception& e) {
    std::exception_ptr error = std::current_exception();
    // Other exceptions are wrapped, with the original kept as the cause, so that callers find a
    // ForgeError for every record.
    if (!dynamic_cast<const ForgeError*>(&e)) {
      error = std::make_exception_ptr(ForgeError(qv::error_message(e), error));
    }
    results.clear();
    // Every record shares the one exception, so a batch of three that throws gives three failures.
    for (std::size_t i = 0; i < metas.size(); ++i) results.emplace_back(error);
    return results;
  }
  // Callers use the result index to index `metas` as well, so the sizes must be equal: five
  // results for three records lose their last two.
  if (results.size() > metas.size()) {
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(metas.size()), results.end());
  }
  // Results are matched by position, so a short answer is taken to lack the last records: one
  // result for three records leaves the second and third as failures.
  while (results.size() < metas.size()) {
    results.push_back(
        ChangeRequestResult::failure("the forge gave no answer for this change request"));
  }
  return results;
}

std::vector<CleanEntry> find_stale_entries(const ChangeRequests& records,
                                           const BookmarkNames& existing) {
  std::vector<CleanEntry> entries;
  for (const auto& [name, meta] : records) {
    // Only the name is looked at, never the record's contents. An empty `existing` makes every
    // record stale, so the set must be complete before this is called.
    if (!existing.contains(name)) entries.push_back({meta, name, CleanReason::Stale});
  }
  return entries;
}

namespace {

// Looks each record up through the clients `clients_for` names for it, one get_change_requests()
// call per client (`always_asked` first, even without a record). The first answer that is the
// record's own decides; a record no answer decided is a failure of the first client asked.
std::vector<CleanEntry> find_inactive_entries_through(
    const ChangeRequests& records, const BookmarkNames& existing, const ForgeClient* always_asked,
    const std::function<std::vector<const ForgeClient*>(const ForgeMeta&)>& clients_for,
    LookupFailures* failures) {
  // The two vectors run in parallel: names[i] belongs to metas[i]. They point into `records`,
  // which must stay unchanged until the judging is done.
  struct Group {
    std::vector<const std::string*> names;
    std::vector<const ForgeMeta*> metas;
  };
  // A vector keeps the order in which clients were first named, and that order settles whose
  // answer or failure counts.
  std::vector<std::pair<const ForgeClient*, Group>> groups;
  if (always_asked) groups.push_back({always_asked, {}});
  for (const auto& [name, meta] : records) {
    // A record for which no client is named joins no group, and so ends as neither an entry nor a
    // failure.
    for (const ForgeClient* client : clients_for(meta)) {
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const auto& g) { return g.first == client; });
      // Inserting can move the vector's storage, so the iterator is taken anew from insert().
      if (group == groups.end()) group = groups.insert(groups.end(), {client, {}});
      group->second.names.push_back(&name);
      group->second.metas.push_back(&meta);
    }
  }

  // A key in this map means that an answer settled the record; an empty optional under it means
  // there is nothing to clean. Without that difference an open change request would look like one
  // never answered.
  std::map<std::string, std::optional<CleanEntry>> decided;
  std::map<std::string, LookupFailure> failed;
  for (const auto& [client, group] : groups) {
    const std::vector<ChangeRequestResult> results = look_up_change_requests(*client, group.metas);
    for (std::size_t i = 0; i < results.size(); ++i) {
      const ForgeMeta& meta = *group.metas[i];
      const std::string& name = *group.names[i];
      // Each batch is sent whole, so a later client may answer for a record already settled; that
      // answer is ignored.
      if (decided.contains(name)) continue;
      if (std::exception_ptr error = lookup_error(meta, results[i])) {
        // try_emplace keeps the first client's failure. It is dropped at the end if a later client
        // settles the record, as when the first GitLab client answers with id 99 and the second
        // with the recorded id 10.
        failed.try_emplace(name, LookupFailure{client, name, std::move(error)});
        continue;
      }
      // Indexing creates the key with an empty optional, which marks the record as settled even if
      // no case below fills it.
      std::optional<CleanEntry>& entry = decided[name];
      switch (results[i].value().state()) {
        case ChangeRequestState::Closed:
          entry = CleanEntry{meta, name, CleanReason::Closed};
          break;
        case ChangeRequestState::Merged:
          // A merged change request whose bookmark still exists keeps its record.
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
  if (failures) {
    // Failures are appended, so whatever the caller's list already held stays in it.
    for (auto& [name, failure] : failed) {
      if (!decided.contains(name)) failures->push_back(std::move(failure));
    }
  }
  std::vector<CleanEntry> entries;
  // The map is walked by name, so the entries come out in name order whichever client answered
  // first.
  for (auto& [name, entry] : decided) {
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

std::vector<CleanEntry> find_inactive_entries(const ChangeRequests& records,
                                              const BookmarkNames& existing,
                                              const ForgeClient& forge,
                                              const DetectedForges* detected,
                                              LookupFailures* failures) {
  return find_inactive_entries_through(
      records, existing, &forge,
      [&](const ForgeMeta& meta) -> std::vector<const ForgeClient*> {
        // Records without a detected client fall back to `forge` and join the group already made
        // for it, so they share its single call.
        const ForgeClient* client = detected ? forge_for_meta(*detected, meta) : nullptr;
        return {client ? client : &forge};
      },
      failures);
}

std::vector<CleanEntry> find_inactive_entries_by_own_client(const ChangeRequests& records,
                                                            const BookmarkNames& existing,
                                                            const DetectedForges& detected,
                                                            LookupFailures* failures) {
  // With no client that is asked regardless, an empty set of records makes no groups and no calls.
  return find_inactive_entries_through(
      records, existing, nullptr,
      [&](const ForgeMeta& meta) -> std::vector<const ForgeClient*> {
        if (const ForgeClient* client = forge_for_meta(detected, meta)) return {client};
        std::vector<const ForgeClient*> clients;
        if (as_gitlab(meta)) {
          // Each GitLab client gets the merge request, in the order of `detected.forges`, and the
          // first matching answer settles it. A pull request without a client of its own gets an
          // empty list and is not asked about.
          for (const auto& [name, client] : detected.forges) {
            if (dynamic_cast<const GitLabForge*>(client.get())) clients.push_back(client.get());
          }
        }
        return clients;
      },
      failures);
}

void remove_clean_entries(ChangeRequests& records, const std::vector<CleanEntry>& entries) {
  // Erases by name alone: the entry's meta is not compared with the record, and a name without a
  // record is passed over.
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
  // A null answer and one about another change request both give no state; the null test must come
  // first because the pointer is dereferenced.
  if (!change_request || !change_request_matches_record(meta, *change_request)) {
    return std::nullopt;
  }
  return change_request->state();
}

}  // namespace vanto
