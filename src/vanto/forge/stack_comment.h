// The stack comment: an HTML fragment posted on every change request of a submitted stack, listing
// each change request of the stack (top first) with its link and state, the trunk at the bottom,
// and a marker on the change request that carries the comment.
//
// Every name, address and title is HTML-escaped. Nothing here talks to a forge.
//
// Threading: pure functions.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "vanto/forge/forge.h"
#include "vanto/forge/forge_meta.h"

namespace vanto {

// The state, title and address of one change request as the forge reported it in this run.
struct ChangeRequestSummary {
  ChangeRequestState state = ChangeRequestState::Open;
  std::string title;
  std::string url;
};

// Keyed by the record's source branch.
using ChangeRequestSummaries = std::map<std::string, ChangeRequestSummary>;

// Where the tool lives; linked from the footer of every stack comment.
inline constexpr std::string_view kHomePageUrl = "https://github.com/qv-vanto/qv-vanto";

struct StackCommentContext {
  // The bookmark whose change request will carry the comment.
  std::string_view current_bookmark;
  // The root bookmarks of the stack's bookmark graph, in graph order.
  std::span<const std::string> root_names;
  // Every tracked bookmark of the repository, not only this stack's.
  const ChangeRequests& records;
  std::optional<std::string_view> trunk_bookmark;
  // Change requests fetched in this run; absent entries are shown without state and title.
  const ChangeRequestSummaries* summaries = nullptr;
  // The web host of the forge that holds a GitHub record (for example "github.com" or an
  // Enterprise host), used to link a record that has no summary. A record whose host is not known
  // gets no link, rather than a guess.
  std::function<std::optional<std::string>(const GitHubMeta&)> github_host_for;
};

class ChangeRequestLookupError : public qv::Error, public qv::DebugForm {
 public:
  enum class Kind {
    NoChangeRequestFound,
    NoForgeMetadataFound,
    NoBaseBranchFound,
    NoTargetBranchFound
  };

  static ChangeRequestLookupError no_change_request_found(std::string_view bookmark);
  static ChangeRequestLookupError no_forge_metadata_found(std::string_view bookmark);
  static ChangeRequestLookupError no_base_branch_found();
  static ChangeRequestLookupError no_target_branch_found();

  Kind kind() const { return kind_; }
  // The variant's name.
  std::string debug_string() const override;

 private:
  ChangeRequestLookupError(Kind kind, std::string message);
  Kind kind_;
};

// "🟡 Draft", "🟢 Open", "🔴 Closed" or "🟣 Merged".
std::string_view stack_state_text(ChangeRequestState state);

// Replaces "&", "<", ">" and the double quote by their entities, the ampersand first.
std::string escape_html(std::string_view text);

// The last line of every stack comment; it tells a stack comment from other comments.
std::string stack_comment_footer();

// Throws ChangeRequestLookupError when a root bookmark has no record (NoChangeRequestFound) or a
// record without forge data (NoForgeMetadataFound). Other records without forge data are skipped:
// they name no change request to show.
std::string build_stack_comment(const StackCommentContext& context);

}  // namespace vanto
