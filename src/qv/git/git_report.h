// The machine-readable reports that `git push --porcelain` and `git fetch --porcelain` print on
// standard output, and their parsers.
//
// Push report: a line "To <remote>", then one line per ref, "<flag> TAB <src>:<dst> TAB <summary>",
// ending with the line "Done". Flags: ' ' fast-forward, '+' forced, '-' deleted, '*' new,
// '=' up to date, '!' rejected (by git, or "[remote rejected]" by the remote), each with an
// optional reason in parentheses after the bracketed summary.
//
// Fetch report: one line per ref, "<flag> <old-oid> <new-oid> <local-ref>", the ref name running to
// the end of the line (it may contain spaces). Flags: ' ' fast-forward, '+' forced, '-' pruned,
// '*' new, 't' tag update, '!' rejected, '=' up to date.
//
// Both are read strictly: the first line that does not fit ends the parse with an error that names
// it (a GitSubprocessFailure of kind External).
//
// Threading: pure functions over values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/ref_name.h"
#include "qv/git/git_error.h"

namespace qv {

// The target of the runner's and the parsers' log records.
inline constexpr std::string_view kGitSubprocessLogTarget = "qv_lib::git_subprocess";

// The result of a push.
struct GitPushStats {
  // Remote refs updated, created, deleted or already up to date.
  std::vector<GitRefNameBuf> pushed;
  // Refs git itself refused (a failed lease, a non-fast-forward), with the reason it gave.
  std::vector<std::pair<GitRefNameBuf, std::optional<std::string>>> rejected;
  // Refs the remote refused, with its reason.
  std::vector<std::pair<GitRefNameBuf, std::optional<std::string>>> remote_rejected;
  // Pushed bookmarks whose remote-tracking ref could not be written; the report leaves it empty.
  std::vector<std::pair<RemoteRefSymbolBuf, RefExportFailureKind>> unexported_bookmarks;

  std::string debug_string() const;
};

using GitObjectIdBytes = std::array<std::uint8_t, 20>;

// One local ref that a fetch changed or tried to change.
struct UpdatedRef {
  std::string name;
  GitObjectIdBytes old_oid{};
  GitObjectIdBytes new_oid{};

  friend bool operator==(const UpdatedRef&, const UpdatedRef&) = default;
};

// What a fetch did, in report order.
struct GitFetchUpdates {
  std::vector<UpdatedRef> updated;
  std::vector<UpdatedRef> rejected;

  friend bool operator==(const GitFetchUpdates&, const GitFetchUpdates&) = default;
};

// The remote lacks a ref that was asked for: git's name of it. Not a failure; the caller retries
// without it.
struct GitFetchNoRemoteRef {
  std::string ref;

  friend bool operator==(const GitFetchNoRemoteRef&, const GitFetchNoRemoteRef&) = default;
};

using GitFetchStatus = std::variant<GitFetchUpdates, GitFetchNoRemoteRef>;

// Throw GitSubprocessFailure (External) at the first line that does not fit.
GitPushStats parse_git_push_output(std::string_view stdout_data);
GitFetchUpdates parse_git_fetch_output(std::string_view stdout_data);

// "invalid UTF-8 sequence of N bytes at index I" or "incomplete UTF-8 sequence at index I", for the
// first bad sequence of `bytes` (which must hold one).
std::string describe_invalid_utf8(std::string_view bytes);

}  // namespace qv
