// The stored record of which change request belongs to a bookmark.
//
// A record names one GitHub pull request or one GitLab merge request, or holds no forge data at
// all (a record written by a version that knew a forge this one does not). The change-request store
// keeps one record per bookmark name; the forge clients build records from what the forge returns.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace vanto {

struct GitHubMeta {
  std::uint64_t number = 0;
  std::string source_branch;
  std::string target_branch;
  // "owner/name"; either may be empty when the forge did not say.
  std::string source_repo;
  std::string target_repo;
  // Carried unchanged when read from the store; the clients leave it empty.
  std::string graphql_id;
  std::optional<std::uint64_t> comment_id;

  friend bool operator==(const GitHubMeta&, const GitHubMeta&) = default;
};

struct GitLabMeta {
  std::uint64_t id = 0;
  std::uint64_t iid = 0;
  std::string source_branch;
  std::string target_branch;
  // Present only when the merge request comes from another project.
  std::optional<std::uint64_t> source_project_id;
  std::optional<std::uint64_t> comment_id;

  friend bool operator==(const GitLabMeta&, const GitLabMeta&) = default;
};

// std::monostate is the record without forge data.
using ForgeMeta = std::variant<std::monostate, GitHubMeta, GitLabMeta>;

// Bookmark name to record. Sorted, so that everything derived from it is deterministic.
using ChangeRequests = std::map<std::string, ForgeMeta>;

inline const GitHubMeta* as_github(const ForgeMeta& meta) { return std::get_if<GitHubMeta>(&meta); }
inline const GitLabMeta* as_gitlab(const ForgeMeta& meta) { return std::get_if<GitLabMeta>(&meta); }
inline bool has_forge(const ForgeMeta& meta) {
  return !std::holds_alternative<std::monostate>(meta);
}

// "GitHub PR #12 (feature → main)", "GitLab MR !7 (feature → main)" or "unknown forge".
std::string forge_meta_text(const ForgeMeta& meta);

}  // namespace vanto
