#include "vanto/cli/stack_submit_comments.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "qv/core/error.h"
#include "vanto/forge/clean.h"

namespace vanto {

namespace {

// Enough to overlap the round trips of a large stack without opening a connection per bookmark.
constexpr std::size_t kMaxCommentsInFlight = 8;

const std::string& source_branch_of(const ForgeMeta& record) {
  if (const GitHubMeta* gh = as_github(record)) return gh->source_branch;
  return std::get<GitLabMeta>(record).source_branch;
}

// The edit of the recorded comment needs no confirmation of the record: the forge finds that
// comment only on the change request it was posted on. A comment found by its text, and a new one,
// are on whatever change request the record's number names now: the forge must first confirm
// (unless it did in this run) that this is the record's.
std::uint64_t upsert_stack_comment(const ForgeClient& forge, ForgeMeta record,
                                   const std::string& body, bool look_for_posted, bool confirmed) {
  const auto confirm = [&] {
    if (!confirmed) verify_record(forge, record);
    confirmed = true;
  };
  if (!record_comment_id(record)) confirm();
  if (look_for_posted) {
    // A run that was stopped after posting but before recording the comment left it there.
    set_record_comment_id(record, forge.find_comment(record, stack_comment_footer()));
  }
  try {
    return forge.upsert_comment(record, body);
  } catch (const ForgeError& e) {
    if (!e.is_not_found()) throw;
    confirm();
    set_record_comment_id(record, std::nullopt);
    return forge.upsert_comment(record, body);
  }
}

}  // namespace

RecordSummaries fetch_record_summaries(const ForgeClient& forge, const ChangeRequests& records,
                                       LookupFailures* failures) {
  std::vector<const std::string*> names;
  std::vector<const ForgeMeta*> served;
  for (const auto& [name, record] : records) {
    if (!client_serves_record(forge, record)) continue;
    names.push_back(&name);
    served.push_back(&record);
  }
  RecordSummaries summaries;
  if (served.empty()) return summaries;
  std::vector<ChangeRequestResult> results = look_up_change_requests(forge, served);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (std::exception_ptr error = lookup_error(*served[i], results[i])) {
      if (failures) failures->push_back({&forge, *names[i], std::move(error)});
      continue;
    }
    const ChangeRequest& change_request = results[i].value();
    summaries.insert_or_assign(
        *names[i],
        ChangeRequestSummary{change_request.state(), change_request.title(), change_request.url()});
  }
  return summaries;
}

ChangeRequestSummaries summaries_by_source_branch(const ChangeRequests& records,
                                                  const RecordSummaries& by_bookmark) {
  ChangeRequestSummaries summaries;
  for (const auto& [name, summary] : by_bookmark) {
    auto it = records.find(name);
    if (it == records.end() || !has_forge(it->second)) continue;
    summaries.insert_or_assign(source_branch_of(it->second), summary);
  }
  return summaries;
}

ChangeRequestSummaries fetch_change_request_summaries(const ForgeClient& forge,
                                                      const ChangeRequests& records,
                                                      LookupFailures* failures) {
  return summaries_by_source_branch(records, fetch_record_summaries(forge, records, failures));
}

void post_stack_comments(SubmitContext& context, const std::vector<StackCommentPost>& posts) {
  struct Outcome {
    std::optional<std::uint64_t> comment_id;
    std::exception_ptr error;
  };
  std::vector<Outcome> outcomes(posts.size());
  // Read here: the workers only read what they are given.
  std::vector<char> confirmed(posts.size());
  for (std::size_t i = 0; i < posts.size(); ++i) {
    confirmed[i] = context.confirmed.contains(posts[i].bookmark);
  }
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    for (std::size_t i = next++; i < posts.size(); i = next++) {
      try {
        const bool look_for_posted = !record_comment_id(posts[i].record) &&
                                     !context.created.contains(posts[i].bookmark);
        outcomes[i].comment_id = upsert_stack_comment(context.forge, posts[i].record, posts[i].body,
                                                      look_for_posted, confirmed[i] != 0);
      } catch (...) {
        outcomes[i].error = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(posts.size(), kMaxCommentsInFlight);
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  }

  std::exception_ptr first_error;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    if (outcomes[i].error) {
      if (!first_error) first_error = outcomes[i].error;
      continue;
    }
    auto it = context.records.find(posts[i].bookmark);
    if (it == context.records.end()) {
      if (!first_error) {
        first_error = std::make_exception_ptr(qv::Error(
            fmt::format("no change request found for bookmark '{}'", posts[i].bookmark)));
      }
      continue;
    }
    ForgeMeta record = it->second;
    set_record_comment_id(record, outcomes[i].comment_id);
    if (record != it->second) context.set_record(posts[i].bookmark, std::move(record));
  }
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace vanto
