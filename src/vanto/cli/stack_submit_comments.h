// The last forge steps of `stack submit`: the states and titles of the tracked change requests
// (one batch request), and the stack comment on every change request of the stack, posted side
// by side.
//
// Every comment the forge accepted is recorded before the first failure is reported, so that a
// re-run updates that comment instead of posting a second one. A recorded comment that the forge
// no longer has (deleted by someone) is posted anew.
//
// Threading: post_stack_comments runs the posts on threads of its own and applies their results
// on the calling thread, in the order of the posts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vanto/cli/stack_submit_bookmark.h"
#include "vanto/forge/clean.h"
#include "vanto/forge/forge.h"
#include "vanto/forge/stack_comment.h"

namespace vanto {

// Bookmark name to the state, title and address of its record's change request.
using RecordSummaries = std::map<std::string, ChangeRequestSummary>;

// The same look-up as below, keyed by bookmark.
RecordSummaries fetch_record_summaries(const ForgeClient& forge, const ChangeRequests& records,
                                       LookupFailures* failures = nullptr);

// Keyed by the records' source branches instead.
ChangeRequestSummaries summaries_by_source_branch(const ChangeRequests& records,
                                                  const RecordSummaries& by_bookmark);

// State, title and address of every record the client serves, keyed by source branch, from one
// get_change_requests() call. Failed look-ups and answers that are not the record's change request
// are left out, and added to `failures` when given; records of other forges or repositories are
// left out. Never throws for a look-up.
ChangeRequestSummaries fetch_change_request_summaries(const ForgeClient& forge,
                                                      const ChangeRequests& records,
                                                      LookupFailures* failures = nullptr);

// Posts (or updates) every stack comment at once, then records each returned comment id in the
// context, in the order of `posts`, and throws the first failure after that. A post whose record
// the forge has not confirmed in this run (SubmitContext::confirmed) edits its recorded comment
// only: anything else is preceded by verify_record(), whose failure is the post's. Throws "no
// change request found for bookmark '{}'" when a post's bookmark has lost its record meanwhile.
void post_stack_comments(SubmitContext& context, const std::vector<StackCommentPost>& posts);

}  // namespace vanto
