// The stored record of which change request belongs to a bookmark.
//
// A record names one GitHub pull request or one GitLab merge request, or holds no forge data at
// all (a record written by a version that knew a forge this one does not). The change-request store
// keeps one record per bookmark name; the forge clients build records from what the forge returns.
//
// The records are also the stored messages of the change-request store (change_request_store.h
// has the file format); their schemas name the fields as the file does.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "qv/proto/message.h"

namespace vanto {

using qv::proto::operator<<;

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

  static constexpr auto kSchema = qv::proto::schema(
      "GitHubMeta", qv::proto::field<qv::proto::Uint64>(1, "number", &GitHubMeta::number),
      qv::proto::field<qv::proto::String>(2, "source_branch", &GitHubMeta::source_branch),
      qv::proto::field<qv::proto::String>(3, "target_branch", &GitHubMeta::target_branch),
      qv::proto::field<qv::proto::String>(4, "source_repo", &GitHubMeta::source_repo),
      qv::proto::field<qv::proto::String>(5, "target_repo", &GitHubMeta::target_repo),
      qv::proto::field<qv::proto::String>(6, "graphql_id", &GitHubMeta::graphql_id),
      qv::proto::field<qv::proto::Uint64>(7, "comment_id", &GitHubMeta::comment_id));
  friend bool operator==(const GitHubMeta&, const GitHubMeta&) = default;
  // Field by field, for ordered sets of records.
  friend auto operator<=>(const GitHubMeta&, const GitHubMeta&) = default;
};

struct GitLabMeta {
  std::uint64_t id = 0;
  std::uint64_t iid = 0;
  std::string source_branch;
  std::string target_branch;
  // Present only when the merge request comes from another project.
  std::optional<std::uint64_t> source_project_id;
  std::optional<std::uint64_t> comment_id;

  static constexpr auto kSchema = qv::proto::schema(
      "GitLabMeta", qv::proto::field<qv::proto::Uint64>(1, "id", &GitLabMeta::id),
      qv::proto::field<qv::proto::Uint64>(2, "iid", &GitLabMeta::iid),
      qv::proto::field<qv::proto::String>(3, "source_branch", &GitLabMeta::source_branch),
      qv::proto::field<qv::proto::String>(4, "target_branch", &GitLabMeta::target_branch),
      qv::proto::field<qv::proto::Uint64>(5, "source_project_id", &GitLabMeta::source_project_id),
      qv::proto::field<qv::proto::Uint64>(6, "comment_id", &GitLabMeta::comment_id));
  friend bool operator==(const GitLabMeta&, const GitLabMeta&) = default;
  // Field by field, for ordered sets of records.
  friend auto operator<=>(const GitLabMeta&, const GitLabMeta&) = default;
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
