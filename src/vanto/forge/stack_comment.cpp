/*
 * Turns tracked bookmark records into the HTML text of a stack comment. The records are first
 * indexed by the branch they target; a walk from the roots then follows that index upwards, and
 * the visited entries are reversed so that bases end up below what is built on them. Each entry
 * starts from its record alone and gains state, title and address from the fetched summaries,
 * found by source branch. Names, titles and addresses stay raw until they are written out, where
 * each is escaped once.
 */
#include "vanto/forge/stack_comment.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

namespace vanto {

namespace {

// One line of the stack, unescaped. `name` is also the key by which dependents and summaries are
// found.
struct StackEntry {
  std::string name;
  std::optional<std::string> label;
  std::optional<std::string> url;
};

StackEntry make_entry(const ForgeMeta& record, const StackCommentContext& context) {
  StackEntry entry;
  if (const GitHubMeta* gh = as_github(record)) {
    entry.name = gh->source_branch;
    entry.label = fmt::format("#{}", gh->number);
    if (!gh->target_repo.empty() && context.github_host_for) {
      if (auto host = context.github_host_for(*gh)) {
        entry.url = fmt::format("https://{}/{}/pull/{}", *host, gh->target_repo, gh->number);
      }
    }
  } else if (const GitLabMeta* gl = as_gitlab(record)) {
    entry.name = gl->source_branch;
    entry.label = fmt::format("!{}", gl->iid);
  }
  return entry;
}

// The record must hold GitHub or GitLab data, since std::get throws on anything else; callers test
// has_forge first. The result refers into the record and lives no longer than it.
const std::string& target_branch(const ForgeMeta& record) {
  if (const GitHubMeta* gh = as_github(record)) return gh->target_branch;
  return std::get<GitLabMeta>(record).target_branch;
}

}  // namespace

ChangeRequestLookupError::ChangeRequestLookupError(Kind kind, std::string message)
    : qv::Error(std::move(message)), kind_(kind) {}

ChangeRequestLookupError ChangeRequestLookupError::no_change_request_found(
    std::string_view bookmark) {
  return {Kind::NoChangeRequestFound,
          fmt::format("No change request found for bookmark {}", bookmark)};
}

ChangeRequestLookupError ChangeRequestLookupError::no_forge_metadata_found(
    std::string_view bookmark) {
  return {Kind::NoForgeMetadataFound,
          fmt::format("No forge metadata found for bookmark {}", bookmark)};
}

ChangeRequestLookupError ChangeRequestLookupError::no_base_branch_found() {
  return {Kind::NoBaseBranchFound, "No base branch found)"};
}

ChangeRequestLookupError ChangeRequestLookupError::no_target_branch_found() {
  return {Kind::NoTargetBranchFound, "No target branch found)"};
}

std::string ChangeRequestLookupError::debug_string() const {
  switch (kind_) {
    case Kind::NoChangeRequestFound:
      return "NoChangeRequestFound";
    case Kind::NoForgeMetadataFound:
      return "NoForgeMetadataFound";
    case Kind::NoBaseBranchFound:
      return "NoBaseBranchFound";
    case Kind::NoTargetBranchFound:
      return "NoTargetBranchFound";
  }
  qv::invariant_failed("unknown change request lookup error kind");
}

// The views point at string literals, so they stay valid after the call.
std::string_view stack_state_text(ChangeRequestState state) {
  switch (state) {
    case ChangeRequestState::Draft:
      return "🟡 Draft";
    case ChangeRequestState::Open:
      return "🟢 Open";
    case ChangeRequestState::Closed:
      return "🔴 Closed";
    case ChangeRequestState::Merged:
      return "🟣 Merged";
  }
  qv::invariant_failed("unknown change request state");
}

// Works in one pass over the input, so an entity just written is not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Escaping text twice would show the entities to the reader. Single quotes
// pass unchanged, so attribute values must stand in double quotes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string build_stack_comment(const StackCommentContext& context) {
  // The change requests based on each bookmark. A record without forge data names no change
  // request and no base: it is left out rather than failing every comment of the repository.
  std::map<std::string, std::vector<const ForgeMeta*>> children;
  for (const auto& [name, record] : context.records) {
    if (!has_forge(record)) continue;
    const std::string& base = target_branch(record);
    // A base that is not itself tracked, such as the trunk, gets no list; a record on it appears
    // only if it is a root. The pointers refer into `context.records`, which must not change
    // during the call.
    if (context.records.contains(base)) children[base].push_back(&record);
  }

  std::vector<const ForgeMeta*> pending;
  for (const std::string& root : context.root_names) {
    auto it = context.records.find(root);
    if (it == context.records.end()) throw ChangeRequestLookupError::no_change_request_found(root);
    if (!has_forge(it->second)) throw ChangeRequestLookupError::no_forge_metadata_found(root);
    pending.push_back(&it->second);
  }
  // The back is the top of the walk: the last root is visited first.

  // Records are told apart by value: two bookmarks holding the same record show it once.
  const auto by_value = [](const ForgeMeta* a, const ForgeMeta* b) { return *a < *b; };
  // This also ends the walk when records target each other in a circle.
  std::set<const ForgeMeta*, decltype(by_value)> visited(by_value);
  std::vector<StackEntry> entries;
  while (!pending.empty()) {
    const ForgeMeta* record = pending.back();
    pending.pop_back();
    if (!visited.insert(record).second) continue;
    StackEntry entry = make_entry(*record, context);
    if (auto it = children.find(entry.name); it != children.end()) {
      // The last dependent pushed is taken first, and its whole branch is finished before its
      // siblings. With b and c both on a, the visit runs a, c, b and the comment shows b, c, a
      // from the top.
      pending.insert(pending.end(), it->second.begin(), it->second.end());
    }
    // Moved only now, because the lookup above still needs the name.
    entries.push_back(std::move(entry));
  }
  std::reverse(entries.begin(), entries.end());

  std::string out = "This change belongs to the following stack:\n<pre>\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const StackEntry& entry = entries[i];
    const ChangeRequestSummary* summary = nullptr;
    if (context.summaries) {
      if (auto it = context.summaries->find(entry.name); it != context.summaries->end()) {
        summary = &it->second;
      }
    }
    const std::string marker = entry.name == context.current_bookmark ? "  👈" : "";
    std::string text = escape_html(entry.name);
    // The label is a sign and a number, so it needs no escaping.
    if (entry.label) text = fmt::format("{} {}", text, *entry.label);
    // The forge's own address when it answered in this run, else the record's.
    const std::string* href = summary ? &summary->url : entry.url ? &*entry.url : nullptr;
    const std::string link =
        href ? fmt::format("<a href=\"{}\">{}</a>", escape_html(*href), text) : text;
    const std::string state = summary ? fmt::format(" {}", stack_state_text(summary->state)) : "";
    out += fmt::format("{}  {}{}{}\n", "○", link, state, marker);
    if (summary && !summary->title.empty()) {
      out += fmt::format("│  {}\n", escape_html(summary->title));
    }
    // Connectors go between entries only; the one below the last entry is drawn with the trunk, if
    // there is one.
    if (i + 1 < entries.size()) out += "│\n";
  }
  if (context.trunk_bookmark) {
    if (!entries.empty()) out += "│\n";
    out += fmt::format("{}  {}\n", "◆", escape_html(*context.trunk_bookmark));
  }
  out += "</pre>\n";
  out += "\n" + stack_comment_footer();
  return out;
}

// Takes nothing from the context, so the text is the same under every stack comment, which is what
// lets it identify one.
std::string stack_comment_footer() {
  return fmt::format("<sub>Change managed by <a href=\"{}\">qv-vanto</a>.</sub>",
                     escape_html(kHomePageUrl));
}

}  // namespace vanto
