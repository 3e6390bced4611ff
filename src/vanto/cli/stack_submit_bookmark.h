// The per-bookmark steps of `stack submit`: which change request belongs to a bookmark of the
// stack (its record, or one found on the forge), which bookmark it is based on, and then either
// the interactive creation of a new change request or the retarget of the existing one; and,
// once every bookmark is done, the stack comments to post.
//
// Everything learnt from the forge goes into the context's records at once and into its list of
// changes, so that the caller can save what was learnt even when a later step fails: a re-run
// must find the change requests this run created instead of creating them again.
//
// A record is only ever used with a client that serves it: a pull request of another repository
// (or a merge request handed to a GitHub client) would otherwise be addressed by its number in the
// wrong repository. A change request the forge returns for a record must be that record's (same
// repository, number and branch); anything else is the forge contradicting the record. Nothing
// is written to the change request of a record before the forge has confirmed it in this run,
// but the edit of its recorded stack comment (which the forge finds only where it was posted).
//
// Threading: runs on the command's thread; questions and the editor block it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/revset/repo_access.h"
#include "qvcli/output/ui.h"
#include "vanto/cli/tool_cli.h"
#include "vanto/forge/bookmark_graph.h"
#include "vanto/forge/forge.h"
#include "vanto/forge/forge_meta.h"
#include "vanto/forge/stack_comment.h"

namespace vanto {

// One bookmark of the stack as the submit loop walks it.
struct StackBookmark {
  std::string name;
  // Empty for the bottom bookmark of a stack.
  std::vector<std::string> parent_names;
  std::vector<qv::CommitId> commit_ids;

  bool operator==(const StackBookmark&) const = default;
};

StackBookmark stack_bookmark_of(const BookmarkNode& node);

// What a run changed in the records, by bookmark: the new record, or nullopt for a removed one.
using ChangeRequestChanges = std::map<std::string, std::optional<ForgeMeta>>;

struct SubmitContext {
  qv::cli::Ui& ui;
  // For the descriptions of the commits of a new change request.
  const qv::RepoAccess& repo;
  const ForgeClient& forge;
  // "owner/name" of the push remote's project when it is not the forge's (a fork).
  std::optional<std::string> head_repo;
  std::string trunk_bookmark;
  SubmitArgs args;
  bool auto_clean = true;
  // Lets the user edit the initial body of a new change request; returns the edited text.
  std::function<std::string(std::string_view initial_body)> edit_body;
  ChangeRequests records;
  ChangeRequestChanges changes;
  // Bookmarks whose change request this run created (they have no stack comment yet).
  std::set<std::string> created;
  // States of recorded change requests already fetched in this run (one batch for the stack),
  // used by auto-clean in place of a request per bookmark.
  std::map<std::string, ChangeRequestState> known_states;
  // Recorded change requests whose state that batch could not learn: auto-clean keeps their
  // records as they are and does not ask again (the failure is said once, with the others).
  std::set<std::string> unknown_states;
  // Bookmarks whose record the forge confirmed in this run (its answer for the record was that
  // very change request) or gave (found, created, retargeted).
  std::set<std::string> confirmed;
  // What the forge answered, before anything was pushed, to the search for the change requests of
  // a bookmark's branch; taken in place of asking again.
  std::map<std::string, ChangeRequestList> searched;

  void set_record(const std::string& name, ForgeMeta record);
  void remove_record(const std::string& name);
};

// Whether the record names a change request of the client's forge and repository: a GitHub
// record of the client's repository on a GitHub client, a GitLab record on a GitLab client.
bool client_serves_record(const ForgeClient& forge, const ForgeMeta& record);

// The comment id of a GitHub or GitLab record (nullopt for one without forge data), and setting it.
std::optional<std::uint64_t> record_comment_id(const ForgeMeta& record);
void set_record_comment_id(ForgeMeta& record, std::optional<std::uint64_t> id);

// The base of a bookmark's change request: the trunk bookmark without a parent bookmark, the
// parent with one, and with several the existing record's target when it is one of them, else
// the user's choice. Throws the output or prompt error.
std::string select_base_bookmark(qv::cli::Ui& ui, const ForgeMeta* existing,
                                 const StackBookmark& bookmark, std::string_view trunk_bookmark);

struct CommitDescriptions {
  std::string title;
  std::string body;

  bool operator==(const CommitDescriptions&) const = default;
};

// The default title (first line of the first non-empty description) and initial body (the rest
// of it and the other non-empty descriptions, separated by blank lines) of the commits, in the
// given order. Throws the store's error.
CommitDescriptions collect_commit_descriptions(const qv::RepoAccess& repo,
                                               std::span<const qv::CommitId> commit_ids);

struct ResolvedChangeRequest {
  enum class Origin { Store, Forge };
  ForgeMeta record;
  Origin origin = Origin::Store;
};

// The bookmark's change request: its record (dropped first when auto-clean finds it closed), or
// the open one found on the forge for its branch (the context's search of it when there is one),
// or the one the user picks among several. Throws the forge search's or the question's error.
std::optional<ResolvedChangeRequest> resolve_bookmark_change_request(SubmitContext& context,
                                                                     const std::string& bookmark);

// Creates the bookmark's change request on `base` after asking for its title, body and draft
// state, and records it. Throws the error of any of those steps.
void create_bookmark_change_request(SubmitContext& context, const StackBookmark& bookmark,
                                    std::string_view base);

// Records a change request found on the forge, and retargets it when its target is not `base`,
// after confirming a record the forge has not confirmed in this run (verify_record(): its failure
// or contradiction is thrown, and nothing is sent).
void check_bookmark_change_request(SubmitContext& context, const std::string& bookmark,
                                   const ResolvedChangeRequest& resolved, std::string_view base);

// The three steps above for one bookmark of the stack.
void submit_stack_bookmark(SubmitContext& context, const StackBookmark& bookmark);

// One stack comment to post: on the record's change request, for the bookmark.
struct StackCommentPost {
  ForgeMeta record;
  std::string body;
  std::string bookmark;
};

struct StackCommentInput {
  // The stack's bookmarks, every one after its parents.
  std::span<const std::string> bookmarks;
  const ChangeRequests& records;
  const BookmarkGraph& graph;
  const ChangeRequestSummaries& summaries;
  std::string_view trunk_bookmark;
  // The web host of a GitHub record's forge, for links to records without a summary.
  std::function<std::optional<std::string>(const GitHubMeta&)> github_host_for;
  // Whether a record can carry a comment here; others are left out with a warning.
  std::function<bool(const ForgeMeta&)> postable;
};

// One post per distinct bookmark, in order. Throws "no change request found for bookmark '{}'"
// for a bookmark without a record, and the comment body's ChangeRequestLookupError. Bookmarks
// whose record cannot carry a comment (no forge data, or not `postable`) are left out, each with
// a warning on `ui`.
std::vector<StackCommentPost> lookup_bookmark_change_request(qv::cli::Ui& ui,
                                                             const StackCommentInput& input);

}  // namespace vanto
