/*
 * Converts between full Git ref names and the kind, name and remote of a bookmark or tag, with
 * kGitRemote as the remote of local refs. Parsing and formatting use the same prefixes as the
 * fetch refspecs, so fetched refs land where the parsers look for them. Renaming or removing a
 * remote is worked out as a list of edits for the caller to apply; nothing is written here. Names
 * are checked either by a table in this code or, for renamed refs, by libgit2.
 */
#include "qv/git/git_ref_name.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "qv/core/error.h"
#include "qv/git/git_error.h"
#include "qv/store/git_library.h"

namespace qv {

namespace {

// Compared once the prefix is cut off, so it matches refs/heads/HEAD or refs/remotes/origin/HEAD,
// not a bare HEAD.
constexpr std::string_view kHead = "HEAD";

// "<remote>/<name>" split at its first "/"; nothing without one or for the remote "git".
std::optional<RemoteRefSymbol> split_remote_and_name(std::string_view rest) {
  // Later slashes belong to the name: "origin/feature/x" gives the remote "origin" and the name
  // "feature/x".
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  RemoteName remote(rest.substr(0, slash));
  // A real remote with this name couldn't be told apart from the marker for local refs.
  if (remote == kGitRemote) return std::nullopt;
  return RemoteRefSymbol{RefName(rest.substr(slash + 1)), remote};
}

// Call it straight after the failing libgit2 call, because the library keeps just the last error
// of the thread.
[[noreturn]] void throw_git_error(std::string_view what) {
  const git_error* e = git_error_last();
  throw Error(fmt::format("{}: {}", what, e && e->message ? e->message : "unknown error"));
}

struct RefIteratorFree {
  void operator()(git_reference_iterator* it) const { git_reference_iterator_free(it); }
};
struct RefFree {
  void operator()(git_reference* ref) const { git_reference_free(ref); }
};

// What a byte is in a reference name: plain, the end of a component, a dot (refused after a dot),
// an opening brace (refused after "@"), or refused anywhere. Every exported reference is checked,
// so the check is one table look-up a byte.
enum RefNameByte : std::uint8_t { kPlain, kSlash, kDot, kBrace, kRefused };
// Computed at compile time. Zero is kPlain, so bytes not set below are accepted, including those
// from 0x80 up, which lets UTF-8 names through.
constexpr std::array<std::uint8_t, 256> kRefNameBytes = [] {
  std::array<std::uint8_t, 256> bytes{};
  for (int c = 0; c < 0x20; ++c) bytes[c] = kRefused;
  bytes[0x7f] = kRefused;
  for (const char c : std::string_view(" ~^:?*[\\"))
    bytes[static_cast<unsigned char>(c)] = kRefused;
  bytes['/'] = kSlash;
  bytes['.'] = kDot;
  bytes['{'] = kBrace;
  return bytes;
}();

// A component may be neither empty, nor start with a dot, nor end with ".lock".
bool is_valid_ref_name_component(std::string_view part) {
  return !part.empty() && part.front() != '.' && !part.ends_with(".lock");
}

}  // namespace

// Checks each component when its closing slash is reached and the last one after the loop.
// "refs/heads/main" passes with three components, "main" fails with one, and "refs//main" fails at
// the empty component.
bool is_valid_git_ref_name(std::string_view full_name) {
  std::size_t components = 1;
  std::size_t start = 0;
  // The previous byte, needed to refuse the pairs ".." and "@{".
  char last = '\0';
  for (std::size_t i = 0; i < full_name.size(); ++i) {
    const char c = full_name[i];
    switch (kRefNameBytes[static_cast<unsigned char>(c)]) {
      case kPlain:
        break;
      case kSlash:
        if (!is_valid_ref_name_component(full_name.substr(start, i - start))) return false;
        start = i + 1;
        ++components;
        break;
      case kDot:
        if (last == '.') return false;
        break;
      case kBrace:
        if (last == '@') return false;
        break;
      default:
        return false;
    }
    last = c;
  }
  // The component check comes first and fails for an empty name, so back() is never called on one.
  // It also catches a trailing slash. A dot may end an inner component, as in "refs/a./b", but not
  // the whole name.
  return is_valid_ref_name_component(full_name.substr(start)) && components >= 2 &&
         full_name.back() != '.';
}

// Local bookmarks and tags get kGitRemote as their remote; a name under none of the three prefixes
// gives nothing.
std::optional<std::pair<GitRefKind, RemoteRefSymbol>> parse_git_ref_name(
    std::string_view full_name) {
  if (full_name.starts_with(kHeadsPrefix)) {
    std::string_view name = full_name.substr(kHeadsPrefix.size());
    if (name == kHead) return std::nullopt;
    return std::pair{GitRefKind::Bookmark, RemoteRefSymbol{RefName(name), kGitRemote}};
  }
  if (full_name.starts_with(kRemotesPrefix)) {
    auto symbol = split_remote_and_name(full_name.substr(kRemotesPrefix.size()));
    // refs/remotes/origin/HEAD normally points at the remote's default branch and isn't a bookmark
    // of its own.
    if (!symbol || symbol->name.as_str() == kHead) return std::nullopt;
    return std::pair{GitRefKind::Bookmark, *symbol};
  }
  if (full_name.starts_with(kTagsPrefix)) {
    return std::pair{GitRefKind::Tag,
                     RemoteRefSymbol{RefName(full_name.substr(kTagsPrefix.size())), kGitRemote}};
  }
  return std::nullopt;
}

std::optional<GitRefNameBuf> to_git_ref_name(GitRefKind kind, RemoteRefSymbol symbol) {
  std::string_view name = symbol.name.as_str();
  std::string_view remote = symbol.remote.as_str();
  // An empty part would give a malformed name such as "refs/heads/" or "refs/remotes//main".
  if (name.empty() || remote.empty()) return std::nullopt;
  const bool local = symbol.remote == kGitRemote;
  if (kind == GitRefKind::Tag) {
    if (!local) return std::nullopt;
    return GitRefNameBuf(fmt::format("{}{}", kTagsPrefix, name));
  }
  // Placed after the tag branch, so a tag may be called HEAD while a bookmark may not, just as in
  // parse_git_ref_name.
  if (name == kHead) return std::nullopt;
  if (local) return GitRefNameBuf(fmt::format("{}{}", kHeadsPrefix, name));
  return GitRefNameBuf(fmt::format("{}{}/{}", kRemotesPrefix, remote, name));
}

// Treats a name that can't be parsed as a broken invariant and stops; names from outside belong in
// parse_git_ref_name, which reports them as empty.
std::pair<GitRefKind, RemoteRefSymbol> parse_stored_git_ref(std::string_view full_name) {
  auto parsed = parse_git_ref_name(full_name);
  QV_ASSERT(parsed, "stored git ref should be parsable");
  return *parsed;
}

std::optional<RemoteRefSymbol> parse_remote_tag_ref_name(std::string_view full_name) {
  if (!full_name.starts_with(kRemoteTagsRefPrefix)) return std::nullopt;
  return split_remote_and_name(full_name.substr(kRemoteTagsRefPrefix.size()));
}

void validate_remote_name(RemoteName remote) {
  if (remote == kGitRemote) throw RemoteNameRejection::reserved_for_local_git_repo();
  // With a slash, the ref could not be split back: remote "up/stream" with bookmark "main" would
  // read as remote "up" and name "stream/main". An empty name passes here.
  if (remote.as_str().find('/') != std::string_view::npos) {
    throw RemoteNameRejection::with_slash(RemoteNameBuf(remote));
  }
}

RefSpec bookmark_fetch_refspec(RemoteName remote, std::string_view glob) {
  return RefSpec::forced_update(fmt::format("{}{}", kHeadsPrefix, glob),
                                fmt::format("{}{}/{}", kRemotesPrefix, remote.as_str(), glob));
}

// Tags go under a prefix of their own for each remote, which keeps them from overwriting local
// tags of the same name.
RefSpec tag_fetch_refspec(RemoteName remote, std::string_view glob) {
  return RefSpec::forced_update(
      fmt::format("{}{}", kTagsPrefix, glob),
      fmt::format("{}{}/{}", kRemoteTagsRefPrefix, remote.as_str(), glob));
}

NegativeRefSpec excluded_bookmark_refspec(std::string_view glob) {
  return NegativeRefSpec{fmt::format("{}{}", kHeadsPrefix, glob)};
}

NegativeRefSpec excluded_tag_refspec(std::string_view glob) {
  return NegativeRefSpec{fmt::format("{}{}", kTagsPrefix, glob)};
}

// The closing slash matters to callers that match by prefix: without it, "origin" would also match
// the refs of "origin2".
std::string remote_tracking_ref_prefix(RemoteName remote) {
  return fmt::format("{}{}/", kRemotesPrefix, remote.as_str());
}

std::string remote_tag_ref_prefix(RemoteName remote) {
  return fmt::format("{}{}/", kRemoteTagsRefPrefix, remote.as_str());
}

// Replaces just the prefix: refs/remotes/origin/a renamed to the remote "up" becomes
// refs/remotes/up/a.
std::string renamed_remote_ref_name(std::string_view full_name, RemoteName old_remote,
                                    RemoteName new_remote) {
  const std::string old_prefix = remote_tracking_ref_prefix(old_remote);
  QV_ASSERT(full_name.starts_with(old_prefix), "ref to be under the old remote's prefix");
  std::string renamed = remote_tracking_ref_prefix(new_remote);
  renamed.append(full_name.substr(old_prefix.size()));
  git_library::ensure_initialized();
  int valid = 0;
  // libgit2 reads the name up to the first NUL, so the find is needed to notice a NUL inside it.
  QV_ASSERT(git_reference_name_is_valid(&valid, renamed.c_str()) == 0 && valid &&
                renamed.find('\0') == std::string::npos,
            "new ref name to be valid");
  return renamed;
}

std::vector<GitRefEdit> remote_ref_edits(git_repository* repo, RemoteName remote,
                                         std::optional<RemoteName> new_remote) {
  git_library::ensure_initialized();
  const std::string prefix = remote_tracking_ref_prefix(remote);
  git_reference_iterator* raw_iter = nullptr;
  if (git_reference_iterator_new(&raw_iter, repo) != 0) throw_git_error("Failed to list refs");
  std::unique_ptr<git_reference_iterator, RefIteratorFree> iter(raw_iter);
  std::vector<GitRefEdit> edits;
  while (true) {
    git_reference* raw_ref = nullptr;
    int rc = git_reference_next(&raw_ref, iter.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) throw_git_error("Failed to read a ref");
    std::unique_ptr<git_reference, RefFree> ref(raw_ref);
    // The view points into memory owned by ref, so it lasts for this iteration and the edits store
    // their own strings.
    std::string_view name = git_reference_name(ref.get());
    if (!name.starts_with(prefix)) continue;
    GitRefTarget target;
    // A symbolic ref is kept as the name it points at, a direct one as its raw id bytes.
    if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) {
      target = std::string(git_reference_symbolic_target(ref.get()));
    } else {
      const git_oid* oid = git_reference_target(ref.get());
      GitObjectIdBytes bytes{};
      std::memcpy(bytes.data(), oid->id, bytes.size());
      target = bytes;
    }
    // A rename is a creation that expects no existing ref, followed by the deletion of the old
    // name. The creation copies the target and has to come first, because the deletion moves from
    // it.
    if (new_remote) {
      edits.push_back(
          GitRefEdit{renamed_remote_ref_name(name, remote, *new_remote), std::nullopt, target});
    }
    // The current target goes in as the expected old value, so the edit describes deleting the ref
    // as it was read here.
    edits.push_back(GitRefEdit{std::string(name), std::move(target), std::nullopt});
  }
  return edits;
}

}  // namespace qv
