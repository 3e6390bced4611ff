/*
 * Takes one bookmark of a stack to an up-to-date change request, then works out the comments for
 * the whole stack. submit_stack_bookmark() is the path through it: a record or a forge search
 * gives the change request, the parents and that request's target give the base, and the outcome
 * is a creation or a check that may retarget. These steps share one SubmitContext, where
 * set_record() and remove_record() write both the records and the list of changes.
 * lookup_bookmark_change_request() reads the finished records and posts nothing itself, so it
 * belongs after the last bookmark has been submitted.
 */
#include "vanto/cli/stack_submit_bookmark.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "qv/core/error.h"
#include "qv/core/utf8.h"
#include "qv/store/store.h"
#include "qvcli/output/prompts.h"
#include "vanto/forge/clean.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/gitlab_forge.h"
#include "vanto/forge/text.h"

namespace vanto {

namespace {

// The pointer points into `record` and is valid no longer than that is. Null means a record
// without forge data: there is nothing to retarget, and no recorded parent to prefer.
const std::string* target_branch_of(const ForgeMeta& record) {
  if (const GitHubMeta* gh = as_github(record)) return &gh->target_branch;
  if (const GitLabMeta* gl = as_gitlab(record)) return &gl->target_branch;
  return nullptr;
}

// The record of a change request answered after a write on `recorded`: a source the forge names
// no longer (a deleted fork) stays the recorded one, and so does the stack comment.
ForgeMeta record_after_write(const ChangeRequest& answered, const ForgeMeta& recorded) {
  ForgeMeta record = answered.to_forge_meta();
  // The recorded source is copied only when both records are of the same forge, since the two
  // kinds keep it in different fields. Without the copy the saved record would no longer say where
  // the branch came from.
  if (answered.source_deleted()) {
    if (auto* gh = std::get_if<GitHubMeta>(&record); gh && as_github(recorded)) {
      gh->source_repo = as_github(recorded)->source_repo;
    }
    if (auto* gl = std::get_if<GitLabMeta>(&record); gl && as_gitlab(recorded)) {
      gl->source_project_id = as_gitlab(recorded)->source_project_id;
    }
  }
  // The comment id is carried over from the old record: a retarget of a record with comment 4242
  // must still hold 4242 afterwards, so that the comment can be edited by its id. A recorded
  // nullopt leaves the new record as it is.
  if (auto id = record_comment_id(recorded)) set_record_comment_id(record, id);
  return record;
}

void write_stdout(qv::cli::Ui& ui, std::string_view text) {
  ui.make_stdout_formatter()->write_all(text);
}

}  // namespace

std::optional<std::uint64_t> record_comment_id(const ForgeMeta& record) {
  if (const GitHubMeta* gh = as_github(record)) return gh->comment_id;
  if (const GitLabMeta* gl = as_gitlab(record)) return gl->comment_id;
  return std::nullopt;
}

void set_record_comment_id(ForgeMeta& record, std::optional<std::uint64_t> id) {
  if (auto* gh = std::get_if<GitHubMeta>(&record)) gh->comment_id = id;
  if (auto* gl = std::get_if<GitLabMeta>(&record)) gl->comment_id = id;
}

StackBookmark stack_bookmark_of(const BookmarkNode& node) {
  return {node.name, node.parent_names, node.commit_ids};
}

// Both maps get the record, copied into the first and moved into the second. Moving in the first
// call would leave `changes` with a moved-from record.
void SubmitContext::set_record(const std::string& name, ForgeMeta record) {
  records.insert_or_assign(name, record);
  changes.insert_or_assign(name, std::move(record));
}

// The nullopt entry tells a removal from a bookmark this run never touched. Without it the removal
// would be missing from the changes to save. A later set_record() for the same name replaces it.
void SubmitContext::remove_record(const std::string& name) {
  records.erase(name);
  changes.insert_or_assign(name, std::nullopt);
}

// GitHub repository names ignore letter case, so Acme/Widgets matches acme/widgets. A GitLab
// record is matched by the type of client alone; its project is not compared here. A record
// without forge data is served by no client.
bool client_serves_record(const ForgeClient& forge, const ForgeMeta& record) {
  if (const GitHubMeta* gh = as_github(record)) {
    return dynamic_cast<const GitHubForge*>(&forge) &&
           detail::equals_ascii_ignoring_case(gh->target_repo, forge.project_slug());
  }
  if (as_gitlab(record)) return dynamic_cast<const GitLabForge*>(&forge) != nullptr;
  return false;
}

std::string select_base_bookmark(qv::cli::Ui& ui, const ForgeMeta* existing,
                                 const StackBookmark& bookmark, std::string_view trunk_bookmark) {
  const std::vector<std::string>& parents = bookmark.parent_names;
  if (parents.empty()) return std::string(trunk_bookmark);
  if (parents.size() == 1) return parents.front();
  // A recorded target settles the question only while it is still a parent: with parents a and b,
  // target b gives b without asking, while target c falls through to the prompt.
  if (const std::string* target = existing ? target_branch_of(*existing) : nullptr) {
    if (std::find(parents.begin(), parents.end(), *target) != parents.end()) return *target;
  }
  std::string listing = "Multiple base bookmarks found:\n";
  std::vector<std::string> choices;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    listing += fmt::format("  {}: {}\n", i, shown_name(parents[i]));
    choices.push_back(std::to_string(i));
  }
  write_stdout(ui, listing);
  // The choices are the indexes in parent order, so the position that ask_choice() returns is
  // itself the index into `parents`. The default 0 is the first parent.
  return parents[qv::cli::ask_choice(ui, "Select base bookmark", choices, 0)];
}

CommitDescriptions collect_commit_descriptions(const qv::RepoAccess& repo,
                                               std::span<const qv::CommitId> commit_ids) {
  std::vector<std::string> retained;
  for (const qv::CommitId& id : commit_ids) {
    const qv::StoreCommit commit = repo.store()->read_commit(id);
    const std::string_view text = qv::trim_unicode_white_space(commit.data->description);
    // Copied into a string, because `text` is a view into a commit that goes away at the end of
    // this iteration.
    if (!text.empty()) retained.emplace_back(text);
  }
  if (retained.empty()) return {};
  const std::string_view first = retained.front();
  std::string_view line = first.substr(0, first.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  CommitDescriptions out;
  out.title = std::string(qv::trim_unicode_white_space(line));

  std::string_view rest = first;
  // `first` is already trimmed, so the title is its beginning. For "Fix it  \n\n  more" the title
  // is "Fix it" and "  \n\n  more" remains; it does not start with a line break, so the trim after
  // the loop is what reduces it to "more".
  if (rest.starts_with(out.title)) rest.remove_prefix(out.title.size());
  while (rest.starts_with('\n')) rest.remove_prefix(1);
  rest = qv::trim_unicode_white_space(rest);
  std::vector<std::string_view> parts;
  if (!rest.empty()) parts.push_back(rest);
  for (std::size_t i = 1; i < retained.size(); ++i) parts.push_back(retained[i]);
  out.body = fmt::format("{}", fmt::join(parts, "\n\n"));
  return out;
}

std::optional<ResolvedChangeRequest> resolve_bookmark_change_request(SubmitContext& context,
                                                                     const std::string& bookmark) {
  if (auto it = context.records.find(bookmark); it != context.records.end()) {
    // With auto-clean off the record is taken at its word and no request is made.
    // check_bookmark_change_request() confirms it later if it has to retarget.
    if (!context.auto_clean) return ResolvedChangeRequest{it->second, ResolvedChangeRequest::Origin::Store};
    // A record of another repository is not asked about: its number means something else here.
    std::optional<ChangeRequestState> state;
    if (auto known = context.known_states.find(bookmark); known != context.known_states.end()) {
      state = known->second;
    } else if (!context.unknown_states.contains(bookmark) &&
               client_serves_record(context.forge, it->second)) {
      state = fetch_change_request_state(context.forge, it->second);
      if (state) context.confirmed.insert(bookmark);
    }
    // An empty state also differs from Closed, so a record that was not looked up, or whose
    // look-up failed, is kept. Past this test the state is known to be Closed, which is why *state
    // can be read below.
    if (state != ChangeRequestState::Closed) {
      return ResolvedChangeRequest{it->second, ResolvedChangeRequest::Origin::Store};
    }
    context.ui.make_hint_output().write_all(
        fmt::format("{}: change request is {}, removing from tracking (auto-clean)\n",
                    shown_name(bookmark), change_request_state_text(*state)));
    context.remove_record(bookmark);
  }

  // The forge gives only change requests into its project from the bookmark's branch of the push
  // project (the head repository, else its own), and throws when it answers with another one.
  ChangeRequestList found;
  // The earlier answer is used up: it is moved out and its entry erased, so that a second call for
  // the bookmark asks the forge instead of reading an emptied list.
  if (auto it = context.searched.find(bookmark); it != context.searched.end()) {
    found = std::move(it->second);
    context.searched.erase(it);
  } else {
    found = context.forge.find_change_requests_for_branch(bookmark, context.head_repo);
  }
  std::vector<ForgeMeta> candidates;
  for (const auto& change_request : found) {
    if (!is_active(change_request->state()) && !context.args.allow_inactive) continue;
    candidates.push_back(change_request->to_forge_meta());
  }
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) {
    return ResolvedChangeRequest{std::move(candidates.front()), ResolvedChangeRequest::Origin::Forge};
  }

  context.ui.make_hint_output_no_heading().write_all(fmt::format(
      "{}: found {} change requests on the forge\n", shown_name(bookmark), candidates.size()));
  std::string listing;
  std::vector<std::string> choices;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    listing += fmt::format("  {}: {}\n", i, forge_meta_text(candidates[i]));
    choices.push_back(std::to_string(i));
  }
  listing += "  n: Create a new change request\n";
  choices.push_back("n");
  write_stdout(context.ui, listing);
  const std::size_t choice = qv::cli::ask_choice(context.ui, "Select change request", choices, 0);
  // "n" was added after the candidates, so its position equals their number. Returning nullopt
  // makes submit_stack_bookmark() create a change request.
  if (choice == candidates.size()) return std::nullopt;
  return ResolvedChangeRequest{std::move(candidates[choice]), ResolvedChangeRequest::Origin::Forge};
}

void create_bookmark_change_request(SubmitContext& context, const StackBookmark& bookmark,
                                    std::string_view base) {
  write_stdout(context.ui, fmt::format("Creating change request for: {}\nBase bookmark: {}\n",
                                       shown_name(bookmark.name), shown_name(base)));
  const CommitDescriptions descriptions =
      collect_commit_descriptions(context.repo, bookmark.commit_ids);
  const std::string title =
      descriptions.title.empty()
          ? qv::cli::ask_text_with_default(context.ui, "Title", std::nullopt)
          : qv::cli::ask_text_with_default(context.ui,
                                           fmt::format("Title [{}]", descriptions.title),
                                           descriptions.title);
  const std::string body = context.edit_body(descriptions.body);
  bool draft = false;
  if (context.args.draft) {
    draft = true;
  } else if (!context.args.no_draft) {
    draft = qv::cli::ask_yes_no(context.ui, "Draft?", false);
  }
  // The title, the body and the draft state are settled before this call, so a prompt or editor
  // that throws leaves nothing behind on the forge.
  const std::unique_ptr<ChangeRequest> created = context.forge.create_change_request(
      {.source_branch = bookmark.name,
       .target_branch = base,
       .title = title,
       .body = body,
       .head_repo = context.head_repo ? std::optional<std::string_view>(*context.head_repo)
                                      : std::nullopt,
       .draft = draft});
  // The forge throws when it answers with a change request that is not the bookmark's.
  context.set_record(bookmark.name, created->to_forge_meta());
  // The maps and sets are filled before the line below is printed, so that a failing output cannot
  // lose the change request just made.
  context.created.insert(bookmark.name);
  context.confirmed.insert(bookmark.name);
  write_stdout(context.ui,
               fmt::format("Created change request: {}\n", terminal_text(created->url())));
}

void check_bookmark_change_request(SubmitContext& context, const std::string& bookmark,
                                   const ResolvedChangeRequest& resolved, std::string_view base) {
  const std::string* target = target_branch_of(resolved.record);
  if (!target) {
    context.ui.make_hint_output_no_heading().write_all(
        fmt::format("{}: already tracked, skipping\n", shown_name(bookmark)));
    return;
  }
  // This test comes before the comparison of targets, so a foreign record gets the warning even
  // when its target happens to equal the base.
  if (!client_serves_record(context.forge, resolved.record)) {
    // Retargeting by number here would change some other repository's change request.
    context.ui.make_warning_output().write_all(fmt::format(
        "{}: tracked change request {} is not on {}, leaving it as it is\n", shown_name(bookmark),
        forge_meta_text(resolved.record), shown_name(context.forge.project_slug())));
    return;
  }
  const bool found = resolved.origin == ResolvedChangeRequest::Origin::Forge;
  if (*target == base) {
    if (found) {
      // Only a change request from the search is new to the records. One from the store with the
      // right target is left out of `changes`, as there is nothing to save.
      context.set_record(bookmark, resolved.record);
      context.confirmed.insert(bookmark);
    }
    context.ui.make_hint_output_no_heading().write_all(
        fmt::format("{}: already tracked, skipping\n", shown_name(bookmark)));
    return;
  }
  if (!found && !context.confirmed.contains(bookmark)) {
    // The number may name another change request now (the repository made anew, or another
    // one answering in its place): it is not retargeted on the record's word.
    verify_record(context.forge, resolved.record);
    context.confirmed.insert(bookmark);
  }
  const std::unique_ptr<ChangeRequest> updated = context.forge.update_base(resolved.record, base);
  // Checked before the answer is recorded: otherwise a mismatched answer would replace the
  // bookmark's record with another change request.
  if (!change_request_matches_record(resolved.record, *updated)) {
    throw ForgeError(fmt::format("the forge answered the retarget of {} with another change request",
                                 forge_meta_text(resolved.record)));
  }
  context.set_record(bookmark, record_after_write(*updated, resolved.record));
  context.confirmed.insert(bookmark);
  write_stdout(context.ui,
               fmt::format("Base branch has been retargeted to {}, updating change request: {}\n",
                           shown_name(base), shown_name(updated->id())));
}

void submit_stack_bookmark(SubmitContext& context, const StackBookmark& bookmark) {
  const std::optional<ResolvedChangeRequest> resolved =
      resolve_bookmark_change_request(context, bookmark.name);
  const std::string base = select_base_bookmark(
      context.ui, resolved ? &resolved->record : nullptr, bookmark, context.trunk_bookmark);
  if (!resolved) {
    create_bookmark_change_request(context, bookmark, base);
  } else {
    check_bookmark_change_request(context, bookmark.name, *resolved, base);
  }
}

namespace {

// The bookmarks whose change requests start the stack comment: the graph's roots, and in place
// of a root that cannot be shown, the nearest bookmarks above it that can.
std::vector<std::string> comment_root_names(const BookmarkGraph& graph,
                                            const std::function<bool(const std::string&)>& shown) {
  std::vector<std::string> roots;
  std::set<std::string> seen;
  // Roots are stacked in reverse so that pop_back() takes them in graph order, and children are
  // pushed in reverse below for the same reason. A hidden root's children thus come before the
  // next root.
  std::vector<std::string> pending(graph.root_names.rbegin(), graph.root_names.rend());
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    // A bookmark reached through two hidden parents is handled once, so it cannot appear twice
    // among the roots.
    if (!seen.insert(name).second) continue;
    if (shown(name)) {
      roots.push_back(std::move(name));
      continue;
    }
    if (auto it = graph.children.find(name); it != graph.children.end()) {
      for (auto child = it->second.rbegin(); child != it->second.rend(); ++child) {
        pending.push_back(child->target);
      }
    }
  }
  return roots;
}

}  // namespace

std::vector<StackCommentPost> lookup_bookmark_change_request(qv::cli::Ui& ui,
                                                             const StackCommentInput& input) {
  const auto usable = [&](const ForgeMeta& record) {
    return has_forge(record) && (!input.postable || input.postable(record));
  };
  const auto shown = [&](const std::string& name) {
    auto it = input.records.find(name);
    return it != input.records.end() && usable(it->second);
  };
  const std::vector<std::string> roots = comment_root_names(input.graph, shown);

  std::vector<StackCommentPost> posts;
  std::set<std::string_view> handled;
  for (const std::string& name : input.bookmarks) {
    // The set holds views into `input.bookmarks`, whose strings outlive it. A repeated name is
    // skipped before the record checks, so its warning is not repeated either.
    if (!handled.insert(name).second) continue;
    auto it = input.records.find(name);
    if (it == input.records.end()) {
      throw qv::Error(fmt::format("no change request found for bookmark '{}'", name));
    }
    if (!usable(it->second)) {
      ui.make_warning_output().write_all(
          fmt::format("{}: tracked record {} cannot carry a stack comment here, leaving it out\n",
                      shown_name(name), forge_meta_text(it->second)));
      continue;
    }
    StackCommentContext context{.current_bookmark = name,
                                .root_names = roots,
                                .records = input.records,
                                .trunk_bookmark = input.trunk_bookmark,
                                .summaries = &input.summaries,
                                .github_host_for = input.github_host_for};
    posts.push_back({it->second, build_stack_comment(context), name});
  }
  return posts;
}

}  // namespace vanto
