// The fake GitLab: REST v4 merge requests and their notes.
#include <algorithm>

#include "support/fake_forge_state.h"

namespace qv::testing::fake {

namespace {

// The "message" key is used for a bad token and for a project, merge request or note that is not
// found. grape_error uses "error" for bad parameters, unknown routes and refused methods, so a
// test that reads one key misses the text under the other.
FakeResponse message(int status, std::string text) {
  return json_response(status, ordered_json{{"message", std::move(text)}});
}

FakeResponse grape_error(int status, std::string text) {
  return json_response(status, ordered_json{{"error", std::move(text)}});
}

// Eight characters are enough, as the longest prefix tested has seven, and substr accepts a
// shorter title. "[Draft] Fix" is cut to "[draft] " and matches, while "Drafting" has no colon and
// does not. Taking the character as unsigned char keeps std::tolower defined for bytes above 0x7F.
bool title_is_draft(std::string_view title) {
  std::string lower(title.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.starts_with("draft:") || lower.starts_with("[draft]") ||
         lower.starts_with("(draft)");
}

ordered_json author_json() {
  return {{"id", 1}, {"username", "alice"}, {"name", "Alice"}, {"state", "active"}};
}

// `project` must be the project that holds `mr`, because the project id, the full reference and
// the URL are taken from it. For iid 4 in group/app the full reference reads "group/app!4".
ordered_json mr_json(const std::string& host, const FakeGitLabProject& project,
                     const FakeMergeRequest& mr) {
  ordered_json j;
  j["id"] = mr.id;
  j["iid"] = mr.iid;
  j["project_id"] = project.id;
  j["title"] = mr.title;
  // An absent description is sent as null, not left out. Both arms are wrapped in ordered_json
  // because a string and nullptr have no common type for the conditional.
  j["description"] = mr.description ? ordered_json(*mr.description) : ordered_json(nullptr);
  j["state"] = mr.state;
  j["created_at"] = kFakeTimestamp;
  j["updated_at"] = kFakeTimestamp;
  j["merged_by"] = nullptr;
  j["merged_at"] = mr.state == "merged" ? ordered_json(kFakeTimestamp) : ordered_json(nullptr);
  j["closed_by"] = nullptr;
  j["closed_at"] = mr.state == "closed" ? ordered_json(kFakeTimestamp) : ordered_json(nullptr);
  j["target_branch"] = mr.target_branch;
  j["source_branch"] = mr.source_branch;
  j["user_notes_count"] = 0;
  j["upvotes"] = 0;
  j["downvotes"] = 0;
  j["author"] = author_json();
  j["assignees"] = ordered_json::array();
  // An unset source_project_id means that the source branch lies in this project, so project.id
  // stands in. A deleted source project gives null whatever id is stored.
  j["source_project_id"] = mr.source_project_deleted
                               ? ordered_json(nullptr)
                               : ordered_json(mr.source_project_id.value_or(project.id));
  j["target_project_id"] = project.id;
  j["labels"] = ordered_json::array();
  j["draft"] = mr.draft;
  j["work_in_progress"] = mr.draft;
  j["milestone"] = nullptr;
  j["merge_when_pipeline_succeeds"] = false;
  j["merge_status"] = "can_be_merged";
  j["sha"] = "8888888888888888888888888888888888888888";
  j["references"] = {{"short", "!" + std::to_string(mr.iid)},
                     {"full", project.path + "!" + std::to_string(mr.iid)}};
  j["web_url"] =
      "https://" + host + "/" + project.path + "/-/merge_requests/" + std::to_string(mr.iid);
  // Runs last so that the entries of `shown` replace keys set above or add new ones. A field
  // assigned after this loop would override them instead.
  for (const auto& [name, value] : mr.shown.items()) j[name] = value;
  return j;
}

// The at() below throws std::out_of_range if the note's merge request is not in `project`, so
// callers pass the project that holds both.
ordered_json note_json(const FakeNote& note, const FakeGitLabProject& project) {
  // A note's noteable is named twice: by its id, unique on the instance, and by its iid, unique
  // in the project.
  const FakeMergeRequest& mr = project.merge_requests.at(note.merge_request_iid);
  ordered_json j;
  j["id"] = note.id;
  j["type"] = nullptr;
  j["body"] = note.body;
  j["attachment"] = nullptr;
  j["author"] = author_json();
  j["created_at"] = kFakeTimestamp;
  j["updated_at"] = kFakeTimestamp;
  j["system"] = false;
  j["noteable_id"] = mr.id;
  j["noteable_type"] = "MergeRequest";
  j["project_id"] = project.id;
  j["noteable_iid"] = mr.iid;
  j["resolvable"] = false;
  j["confidential"] = false;
  j["internal"] = false;
  return j;
}

// GitLab reads parameters from the query string and from a JSON or form body alike.
std::optional<std::map<std::string, nlohmann::json>> params_of(const RecordedRequest& request) {
  std::map<std::string, nlohmann::json> params;
  // The query is read first and the body second, so a name given in both ends with the body's
  // value. Query and form values are text while JSON values keep their type, so readers of the map
  // must expect either.
  for (auto& [name, value] : request.query_params()) params[name] = value;
  if (!request.body.empty()) {
    const auto type = request.header("Content-Type").value_or("");
    // Matching by prefix lets "application/json; charset=utf-8" through as well. A body with
    // another type, or with no Content-Type, is read as a form.
    if (type.starts_with("application/json")) {
      try {
        auto j = nlohmann::json::parse(request.body);
        // Valid JSON that is not an object, such as [1], has no parameter names. It gives nullopt
        // like malformed text, and handle_gitlab answers both with 400.
        if (!j.is_object()) return std::nullopt;
        for (auto& [name, value] : j.items()) params[name] = value;
      } catch (const nlohmann::json::exception&) {
        return std::nullopt;
      }
    } else {
      for (auto& [name, value] : parse_query(request.body)) params[name] = value;
    }
  }
  return params;
}

// An absent parameter and one that is not a string both give nullopt, so JSON null or 5 counts as
// not given. A caller that must tell null from absent also asks contains(), as
// update_merge_request does for the description.
std::optional<std::string> text_param(const std::map<std::string, nlohmann::json>& params,
                                      const std::string& name) {
  auto it = params.find(name);
  if (it == params.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

// The listing of `project`'s merge requests; `foreign` are other projects' merge requests it holds
// too (FakeForge::list_in), each filtered as the project's own.
FakeResponse list_merge_requests(
    const std::string& host, const FakeGitLabProject& project, const RecordedRequest& request,
    const std::vector<std::pair<const FakeGitLabProject*, const FakeMergeRequest*>>& foreign) {
  auto params = request.query_params();
  std::string state = "all";
  std::optional<std::string> source, target;
  for (const auto& [name, value] : params) {
    if (name == "state") state = value;
    if (name == "source_branch") source = value;
    if (name == "target_branch") target = value;
  }
  if (state != "all" && state != "opened" && state != "closed" && state != "locked" &&
      state != "merged") {
    return grape_error(400, "state does not have a valid value");
  }
  std::vector<ordered_json> matching;
  // A filter that was not given lets the merge request pass, and those given must match together.
  // mr_json gets `in` and not `project`, so a foreign entry keeps its own project id and URL.
  const auto add = [&](const FakeGitLabProject& in, const FakeMergeRequest& mr) {
    if (state != "all" && mr.state != state) return;
    if (source && mr.source_branch != *source) return;
    if (target && mr.target_branch != *target) return;
    matching.push_back(mr_json(host, in, mr));
  };
  // Foreign entries come first, then the project's own, walked backwards by iid: with 1, 2 and 3
  // stored the order is 3, 2, 1. Pages are cut from this order, so changing it moves entries
  // between pages.
  for (const auto& [in, mr] : foreign) add(*in, *mr);
  for (auto it = project.merge_requests.rbegin(); it != project.merge_requests.rend(); ++it) {
    add(project, it->second);
  }
  return paged_response(
      matching, params, 20,
      "https://" + host + "/api/v4/projects/" + std::to_string(project.id) + "/merge_requests",
      PageHeaders::GitLab);
}

// A merge request's notes, newest first unless "sort" is "asc" ("order_by" created_at or
// updated_at, which the fake's notes share), paged like every GitLab list.
FakeResponse list_notes(const std::string& host, const FakeGitLabProject& project,
                        std::uint64_t iid, const RecordedRequest& request) {
  auto params = request.query_params();
  bool ascending = false;
  for (const auto& [name, value] : params) {
    if (name == "sort" && value != "asc" && value != "desc") {
      return grape_error(400, "sort does not have a valid value");
    }
    if (name == "order_by" && value != "created_at" && value != "updated_at") {
      return grape_error(400, "order_by does not have a valid value");
    }
    if (name == "sort") ascending = value == "asc";
  }
  std::vector<ordered_json> items;
  // The map holds the notes of the whole project, so this picks those of one merge request. They
  // come out by rising id, which for posted notes is the order of creation. The reversal below
  // turns 5, 8, 9 into 9, 8, 5.
  for (const auto& [id, note] : project.notes) {
    if (note.merge_request_iid == iid) items.push_back(note_json(note, project));
  }
  if (!ascending) std::reverse(items.begin(), items.end());
  return paged_response(items, params, 20,
                        "https://" + host + "/api/v4/projects/" + std::to_string(project.id) +
                            "/merge_requests/" + std::to_string(iid) + "/notes",
                        PageHeaders::GitLab);
}

// GitLab refuses a merge request into a branch the target project does not have (a fork's branch
// named as the target of a merge request upstream, for one).
std::optional<FakeResponse> refuse_missing_target_branch(const FakeGitLabProject& project,
                                                         const std::string& target_branch) {
  // Without a branch_source there is no repository to ask, so the name passes. nullopt tells the
  // caller to go on, and a value is the finished 400 response to return.
  if (!project.branch_source || bare_repo_has_branch(*project.branch_source, target_branch)) {
    return std::nullopt;
  }
  return json_response(
      400, ordered_json{{"message",
                         {{"base", ordered_json::array({"Target branch \"" + target_branch +
                                                        "\" does not exist"})}}}});
}

// POST to the project holding the source branch; with "target_project_id" the merge request is
// the target project's, else the project's own.
FakeResponse create_merge_request(FakeForge::State& state, const std::string& host,
                                  FakeGitLabProject& source,
                                  const std::map<std::string, nlohmann::json>& params) {
  FakeGitLabProject* target = &source;
  if (auto it = params.find("target_project_id"); it != params.end()) {
    std::optional<std::uint64_t> id;
    // JSON can carry the id as a number, while a form or query carries it as text, so 12 and "12"
    // name the same project. A negative or fractional JSON number fits neither case and is refused
    // with 400.
    if (it->second.is_number_unsigned()) id = it->second.get<std::uint64_t>();
    if (it->second.is_string()) id = to_number(it->second.get<std::string>());
    if (!id) return grape_error(400, "target_project_id is invalid");
    target = nullptr;
    for (auto& [path, p] : state.gitlab[host]) {
      if (p.id == *id) target = &p;
    }
    if (!target) return message(404, "404 Project Not Found");
  }
  FakeGitLabProject& project = *target;
  // Missing names are collected before answering, so one response lists them together. With
  // target_branch alone given it reads "source_branch is missing, title is missing".
  std::vector<std::string> missing;
  for (const char* name : {"source_branch", "target_branch", "title"}) {
    if (!text_param(params, name)) missing.push_back(std::string(name) + " is missing");
  }
  if (!missing.empty()) {
    std::string text;
    for (const auto& m : missing) text += (text.empty() ? "" : ", ") + m;
    return grape_error(400, text);
  }
  FakeMergeRequest mr;
  mr.source_branch = *text_param(params, "source_branch");
  mr.target_branch = *text_param(params, "target_branch");
  mr.title = *text_param(params, "title");
  mr.description = text_param(params, "description");
  mr.draft = title_is_draft(mr.title);
  // The target project is asked, not the source, since the two differ when target_project_id names
  // another project.
  if (auto refused = refuse_missing_target_branch(project, mr.target_branch)) return *refused;
  // Stored just for a merge request between two projects. When it is unset, mr_json and the
  // duplicate check below fall back to the target project's id.
  if (source.id != project.id) mr.source_project_id = source.id;
  // A duplicate is still open and has the same source project, source branch and target branch.
  // Take project 7 as the source and 3 as the target: a stored source id of 7 conflicts, while an
  // unset one counts as 3 and does not. Closed and merged ones do not block a new request.
  for (const auto& [iid, existing] : project.merge_requests) {
    if (existing.state == "opened" && existing.source_branch == mr.source_branch &&
        existing.target_branch == mr.target_branch && !existing.source_project_deleted &&
        existing.source_project_id.value_or(project.id) == source.id) {
      return json_response(
          409, ordered_json{
                   {"message", ordered_json::array({"Another open merge request already exists for "
                                                    "this source branch: !" +
                                                    std::to_string(iid)})}});
    }
  }
  // Both numbers are drawn after the last refusal, so a refused request uses up neither. The iid
  // counts within the target project, and the id comes from the counter that notes also draw from.
  mr.iid = project.next_iid++;
  mr.id = state.next_id++;
  project.merge_requests[mr.iid] = mr;
  return json_response(201, mr_json(host, project, mr));
}

// `mr` refers to the stored merge request, so changes outlast the response. Of the names below,
// title, description, target_branch and state_event are applied. The others just satisfy the check
// that something was sent: "labels" alone gets 200 and an unchanged merge request.
FakeResponse update_merge_request(const std::string& host, FakeGitLabProject& project,
                                  FakeMergeRequest& mr,
                                  const std::map<std::string, nlohmann::json>& params) {
  static const char* kUpdatable[] = {"assignee_id",
                                     "assignee_ids",
                                     "reviewer_ids",
                                     "description",
                                     "labels",
                                     "add_labels",
                                     "remove_labels",
                                     "milestone_id",
                                     "remove_source_branch",
                                     "state_event",
                                     "target_branch",
                                     "title",
                                     "discussion_locked",
                                     "squash",
                                     "allow_collaboration",
                                     "allow_maintainer_to_push"};
  bool any = false;
  for (const char* name : kUpdatable) any = any || params.contains(name);
  if (!any) {
    std::string names;
    for (const char* name : kUpdatable) names += (names.empty() ? "" : ", ") + std::string(name);
    return grape_error(400, names + " are missing, at least one parameter must be provided");
  }
  // Checked before the first write below, so a refused branch leaves the stored merge request as
  // it was.
  if (auto target = text_param(params, "target_branch")) {
    if (auto refused = refuse_missing_target_branch(project, *target)) return *refused;
  }
  // The draft flag is derived from the title, so the two change together: retitling "Draft: Fix"
  // to "Fix" clears it.
  if (auto title = text_param(params, "title")) {
    mr.title = *title;
    mr.draft = title_is_draft(*title);
  }
  // contains() separates a null description, which clears the stored one, from an absent one,
  // which keeps it.
  if (params.contains("description")) mr.description = text_param(params, "description");
  if (auto target = text_param(params, "target_branch")) mr.target_branch = *target;
  if (auto event = text_param(params, "state_event")) {
    if (*event != "close" && *event != "reopen") {
      return grape_error(400, "state_event does not have a valid value");
    }
    // A merged request keeps its state on either event, and the answer is still 200.
    if (mr.state != "merged") mr.state = *event == "close" ? "closed" : "opened";
  }
  return json_response(200, mr_json(host, project, mr));
}

// GET /api/v4/projects/{id or encoded path}.
ordered_json project_json(const std::string& host, const std::string& path,
                          const FakeGitLabProject& project) {
  // For "group/sub/app" the name is "app" and the namespace "group/sub". A path without a slash is
  // the name itself, with an empty namespace.
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string space = slash == std::string::npos ? std::string() : path.substr(0, slash);
  ordered_json j;
  j["id"] = project.id;
  j["description"] = nullptr;
  j["name"] = name;
  j["path"] = name;
  j["path_with_namespace"] = path;
  j["created_at"] = kFakeTimestamp;
  j["default_branch"] = "main";
  j["web_url"] = "https://" + host + "/" + path;
  // The namespace's own path is its last part, so "group/sub" gives "sub". For "group" rfind
  // returns npos, and npos + 1 wraps to 0, which keeps the whole string.
  j["namespace"] = {
      {"full_path", space}, {"path", space.substr(space.rfind('/') + 1)}, {"kind", "group"}};
  return j;
}

}  // namespace

// Checks the token, finds the project, then picks the route by the number of path segments and the
// method. The token comes first, so a bad one gets 401 whatever the path. A host with no entry in
// `tokens` refuses its requests the same way.
FakeResponse handle_gitlab(FakeForge::State& state, const std::string& host,
                           const RecordedRequest& request) {
  const auto token = request.header("PRIVATE-TOKEN");
  auto expected = state.tokens.find(host);
  if (!token || expected == state.tokens.end() || *token != expected->second) {
    return message(401, "401 Unauthorized");
  }
  // The project is one segment: "group%2Fapp" names group/app, "group/app" is another route.
  // Paths are found without regard to case.
  const auto seg = path_segments(request.path);
  if (seg.size() < 4 || seg[0] != "api" || seg[1] != "v4" || seg[2] != "projects") {
    return grape_error(404, "404 Not Found");
  }
  auto& projects = state.gitlab[host];
  FakeGitLabProject* project = nullptr;
  const std::string* project_path = nullptr;
  for (auto& [path, p] : projects) {
    // The segment may be the project's path or its id in decimal. `project` and `project_path` are
    // set together, so both are usable once `project` is not null.
    if (equals_ignoring_case(path, seg[3]) || std::to_string(p.id) == seg[3]) {
      project = &p;
      project_path = &path;
    }
  }
  if (!project) {
    // A moved project answers its old path with a redirect to its id or its new path.
    auto& moved = state.gitlab_moved[host];
    // The lookup lowers the requested path, so the keys of `moved` have to be in lower case to be
    // found. A moved id that matches no project on this host falls through to the 404.
    if (auto it = moved.find(lower_ascii(seg[3])); it != moved.end()) {
      for (auto& [path, p] : projects) {
        if (p.id != it->second.id) continue;
        const std::string prefix = "/api/v4/projects/";
        // The search runs on the undecoded path, so "%2F" does not end the project segment. In
        // "/api/v4/projects/old%2Fapp/merge_requests/4" the rest is "/merge_requests/4", and a
        // move by id to project 12 leads to "/api/v4/projects/12/merge_requests/4".
        const std::size_t end = request.path.find('/', prefix.size());
        const std::string after = end == std::string::npos ? "" : request.path.substr(end);
        const std::string target = it->second.by_id ? std::to_string(p.id) : form_encode(path);
        return redirect_response(request, "https://" + host + prefix + target + after);
      }
    }
    return message(404, "404 Project Not Found");
  }
  const std::string& method = request.method;
  if (seg.size() == 4 && method == "GET") {
    return json_response(200, project_json(host, *project_path, *project));
  }
  // Read before the routes below are told apart, so a malformed JSON body gets 400 even on a route
  // that takes no body. The project GET above returns before this.
  auto params = params_of(request);
  if (!params) return grape_error(400, "body is invalid JSON");

  if (seg.size() == 5 && seg[4] == "merge_requests") {
    if (method == "GET") {
      std::vector<std::pair<const FakeGitLabProject*, const FakeMergeRequest*>> foreign;
      // Entries whose project or merge request is not found on this host are skipped. The pointers
      // lead into state.gitlab, which listing does not change, so they hold until the response is
      // built.
      for (const auto& [other, iid] : listed_in(state, host, *project_path)) {
        for (const auto& [path, p] : projects) {
          if (!equals_ignoring_case(path, other)) continue;
          if (auto mr = p.merge_requests.find(iid); mr != p.merge_requests.end()) {
            foreign.emplace_back(&p, &mr->second);
          }
        }
      }
      return list_merge_requests(host, *project, request, foreign);
    }
    if (method == "POST") return create_merge_request(state, host, *project, *params);
    return grape_error(405, "405 Method Not Allowed");
  }
  if (seg.size() < 6 || seg[4] != "merge_requests") return grape_error(404, "404 Not Found");
  auto iid = to_number(seg[5]);
  // A segment that is not a number yields end(), and so gets the same 404 as an unknown iid.
  auto mr = iid ? project->merge_requests.find(*iid) : project->merge_requests.end();
  if (mr == project->merge_requests.end()) return message(404, "404 Not found");

  if (seg.size() == 6) {
    if (method == "GET") return json_response(200, mr_json(host, *project, mr->second));
    if (method == "PUT") return update_merge_request(host, *project, mr->second, *params);
    return grape_error(405, "405 Method Not Allowed");
  }
  if (seg.size() == 7 && seg[6] == "notes" && method == "GET") {
    return list_notes(host, *project, mr->first, request);
  }
  if (seg.size() == 7 && seg[6] == "notes" && method == "POST") {
    auto body = text_param(*params, "body");
    if (!body) return grape_error(400, "body is missing");
    // The body must be a string, though an empty one passes. The note records the merge request's
    // iid, by which list_notes and the check below find its owner.
    FakeNote note{state.next_id++, mr->first, *body};
    project->notes[note.id] = note;
    return json_response(201, note_json(note, *project));
  }
  if (seg.size() == 8 && seg[6] == "notes" && (method == "PUT" || method == "GET")) {
    auto note_id = to_number(seg[7]);
    auto note = note_id ? project->notes.find(*note_id) : project->notes.end();
    // Notes are stored per project, so an id that is found may belong to another merge request:
    // note 9 of !2, asked for through !3, answers 404.
    if (note == project->notes.end() || note->second.merge_request_iid != mr->first) {
      return message(404, "404 Not found");
    }
    if (method == "GET") return json_response(200, note_json(note->second, *project));
    auto body = text_param(*params, "body");
    if (!body) return grape_error(400, "body is missing");
    note->second.body = *body;
    return json_response(200, note_json(note->second, *project));
  }
  // Other methods on the notes routes also end here, so a DELETE of a note gets 404 and not 405.
  return grape_error(404, "404 Not Found");
}

}  // namespace qv::testing::fake
