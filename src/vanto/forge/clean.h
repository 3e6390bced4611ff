// Which change-request records have outlived their use, and their removal from the records in
// memory (saving is the caller's). A record is stale when its bookmark no longer exists anywhere
// in the repository's view (locally or on any remote), and inactive when the forge reports its
// change request closed, or merged while its bookmark is gone.
//
// A record is only ever judged by what the forge says about that very change request: it is
// looked up through the client of its own repository (forge_for_meta) when one was detected, else
// through the command's client, and an answer whose repository or number differs from the
// record's counts as a failed look-up. In a fork workflow the fork's pull request #7 is not
// upstream's #7, and a record whose state cannot be learned is never removed.
//
// A look-up that fails is never silent to the caller: the finders hand back, for each record whose
// state could not be learnt, the client asked and why, so that a command can say what failed
// instead of reporting that there was nothing to do.
//
// Threading: synchronous; the forge calls block the calling thread.
#pragma once

#include <exception>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanto/forge/forge.h"
#include "vanto/forge/forge_detection.h"
#include "vanto/forge/forge_meta.h"

namespace vanto {

enum class CleanReason { Stale, Closed, MergedAndRemoved };

// "bookmark no longer exists", "change request is closed" or "change request is merged and
// bookmark removed".
std::string_view clean_reason_text(CleanReason reason);

struct CleanEntry {
  ForgeMeta meta;
  std::string bookmark;
  CleanReason reason = CleanReason::Stale;

  bool operator==(const CleanEntry&) const = default;
};

using BookmarkNames = std::set<std::string, std::less<>>;

// A record whose change request could not be looked up: the client asked (the first one, when
// several were) and the ForgeError it gave. An answer that is another change request than the
// record's counts as a failure too.
struct LookupFailure {
  const ForgeClient* forge = nullptr;
  std::string bookmark;
  std::exception_ptr error;
};
using LookupFailures = std::vector<LookupFailure>;

// Whether `change_request` is the one `meta` records: same forge, same number (pull request) or
// iid (merge request), the same base repository (GitHub names compare without regard to ASCII
// case; an answer naming none is never the record's) or global id (GitLab), the same source
// branch, and the same source repository or project. A repository deleted and created again, or
// another repository answering in its place, numbers other change requests alike: the branch, the
// source (a stranger's fork) and on GitLab the global id tell them apart. A source the forge names
// no longer (a deleted fork) is the record's when the record names a fork: its state is read as
// it is now. A record that names no repository (an earlier version's) compares what it names.
bool change_request_matches_record(const ForgeMeta& meta, const ChangeRequest& change_request);

// Why `result` does not tell the state of `meta`'s change request: its error, or a
// ForgeError::contradiction() "the forge answered with another change request: {qualified
// reference}", followed by what differs from the record when the reference does not show it
// (", with id {answered}, not {recorded}", ", from branch {answered}, not {recorded}", ", from
// {answered source}, not {recorded source}"); nullptr when it does.
std::exception_ptr lookup_error(const ForgeMeta& meta, const ChangeRequestResult& result);

// Asks the forge for the record's change request and throws unless the answer is that very change
// request: the look-up's ForgeError, or the contradiction of lookup_error(). What is about to be
// written to the change request of a record not yet confirmed in this run is checked this way.
void verify_record(const ForgeClient& forge, const ForgeMeta& meta);

// client.get_change_requests(metas) with exactly one result per record: a call that throws gives
// every record its error, and a record the answer leaves out gets "the forge gave no answer for
// this change request".
std::vector<ChangeRequestResult> look_up_change_requests(const ForgeClient& client,
                                                         std::span<const ForgeMeta* const> metas);

// A Stale entry for every record whose name is not in `existing`, in name order.
std::vector<CleanEntry> find_stale_entries(const ChangeRequests& records,
                                           const BookmarkNames& existing);

// Looks every record up, grouped by the client that serves it (`forge` for records no detected
// client claims), with one get_change_requests() call per client, `forge` always asked (also with
// no record). A Closed entry for a closed change request; a MergedAndRemoved entry for a merged one
// whose bookmark is not in `existing`. Failed or mismatched look-ups choose nothing and are added
// to `failures` when given. Entries in name order. Never throws for a look-up.
std::vector<CleanEntry> find_inactive_entries(const ChangeRequests& records,
                                              const BookmarkNames& existing,
                                              const ForgeClient& forge,
                                              const DetectedForges* detected = nullptr,
                                              LookupFailures* failures = nullptr);

// The same judgement, with each record looked up only through a client of its own forge and
// repository: a pull request through the GitHub client of its target repository, a merge request
// through the GitLab clients (merge requests name no project; the client whose answer has the
// record's id decides). A record no detected client serves is never chosen, and no client is
// asked without a record. A record that some client was asked about and none could answer is
// added to `failures` when given. Never throws for a look-up.
std::vector<CleanEntry> find_inactive_entries_by_own_client(const ChangeRequests& records,
                                                            const BookmarkNames& existing,
                                                            const DetectedForges& detected,
                                                            LookupFailures* failures = nullptr);

void remove_clean_entries(ChangeRequests& records, const std::vector<CleanEntry>& entries);

// The record's change request state, or nullopt when the forge does not have it, the record is
// another forge's or the answer is another change request. Throws ForgeError when the look-up
// fails otherwise: a forge that cannot be asked is not one whose change request is open.
std::optional<ChangeRequestState> fetch_change_request_state(const ForgeClient& forge,
                                                             const ForgeMeta& meta);

}  // namespace vanto
