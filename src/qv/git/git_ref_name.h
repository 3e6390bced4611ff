// The one mapping between Git reference names and the repository's bookmarks and tags.
//
//   refs/heads/<name>                    bookmark <name> of the remote "git" (a local Git branch)
//   refs/remotes/<remote>/<name>         bookmark <name> of <remote> (a remote-tracking branch)
//   refs/tags/<name>                     tag <name> of the remote "git" (a local Git tag)
//   refs/qv/remote-tags/<remote>/<name>  tag <name> as last fetched from <remote>
//   refs/remotes/git/...                 reserved: never a bookmark
//   refs/heads/HEAD, refs/remotes/<remote>/HEAD   not bookmarks
//   refs/qv/root                         where HEAD points when it must be unborn
//
// The remote name "git" stands for the backing Git repository itself, so no real remote may be
// called "git"; nor may a remote name contain "/", which would make the names above ambiguous.
//
// Threading: pure functions, except remote_ref_edits, which reads the repository it is given.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/ref_name.h"
#include "qv/git/git_report.h"
#include "qv/git/refspec.h"

namespace qv {

enum class GitRefKind { Bookmark, Tag };

inline constexpr std::string_view kHeadsPrefix = "refs/heads/";
inline constexpr std::string_view kRemotesPrefix = "refs/remotes/";
inline constexpr std::string_view kTagsPrefix = "refs/tags/";
inline constexpr std::string_view kGitRootRefName = "refs/qv/root";
inline constexpr std::string_view kRemoteTagsRefPrefix = "refs/qv/remote-tags/";

// The kind and symbol a Git reference name stands for, or nothing when it is none of the names
// above. The symbol's name and remote view `full_name` (or the constant "git").
std::optional<std::pair<GitRefKind, RemoteRefSymbol>> parse_git_ref_name(
    std::string_view full_name);

// The Git reference name of a bookmark or tag; nothing for an empty name or remote, the bookmark
// "HEAD", or a tag of a real remote (remote tags are never Git tags).
std::optional<GitRefNameBuf> to_git_ref_name(GitRefKind kind, RemoteRefSymbol symbol);

// Whether git takes `full_name` as the name of a reference, as `git check-ref-format` does: two or
// more components between single slashes, none of them empty, starting with "." or ending with
// ".lock"; no "..", no "@{", no control character, space, "~", "^", ":", "?", "*", "[" or "\\";
// no "." at the end. The library is laxer (it takes some of these, and reads "a//b" as "a/b"),
// and git warns about every reference whose name breaks these rules.
bool is_valid_git_ref_name(std::string_view full_name);

// parse_git_ref_name of a name the view recorded as a Git ref; every such name parses, so one that
// does not stops the program.
std::pair<GitRefKind, RemoteRefSymbol> parse_stored_git_ref(std::string_view full_name);

// The remote and tag of "refs/qv/remote-tags/<remote>/<tag>"; nothing for other names, a rest
// without "/" or the remote "git".
std::optional<RemoteRefSymbol> parse_remote_tag_ref_name(std::string_view full_name);

// Throws RemoteNameRejection for "git" and for a name containing "/"; every other name passes,
// the empty one included.
void validate_remote_name(RemoteName remote);

// Fetch refspecs for a bookmark or tag pattern already written as a refspec glob.
// Forced, "refs/heads/<glob>" to "refs/remotes/<remote>/<glob>".
RefSpec bookmark_fetch_refspec(RemoteName remote, std::string_view glob);
// Forced, "refs/tags/<glob>" to "refs/qv/remote-tags/<remote>/<glob>".
RefSpec tag_fetch_refspec(RemoteName remote, std::string_view glob);
// "refs/heads/<glob>" and "refs/tags/<glob>" excluded.
NegativeRefSpec excluded_bookmark_refspec(std::string_view glob);
NegativeRefSpec excluded_tag_refspec(std::string_view glob);

// "refs/remotes/<remote>/".
std::string remote_tracking_ref_prefix(RemoteName remote);
// "refs/qv/remote-tags/<remote>/".
std::string remote_tag_ref_prefix(RemoteName remote);

// The name a reference of `old_remote` gets when the remote is renamed to `new_remote`: the prefix
// replaced, the rest unchanged. `full_name` must start with the old prefix; a result that is not a
// valid reference name stops the program.
std::string renamed_remote_ref_name(std::string_view full_name, RemoteName old_remote,
                                    RemoteName new_remote);

// What a reference holds: an object id or, for a symbolic reference, the name it points to.
using GitRefTarget = std::variant<GitObjectIdBytes, std::string>;

// One change of a reference transaction.
struct GitRefEdit {
  std::string name;
  // What the reference must hold for the edit to apply; nothing: it must not exist.
  std::optional<GitRefTarget> expected;
  // What to write; nothing deletes the reference.
  std::optional<GitRefTarget> new_target;
  // Applies whatever the reference holds (`expected` is not looked at).
  bool unconditional = false;

  friend bool operator==(const GitRefEdit&, const GitRefEdit&) = default;
};

// The edits that remove the references of `remote` (renaming them to `new_remote` when given), in
// the order the repository lists them: for each, when renaming, the creation of the renamed
// reference with the same value, expected not to exist; then its deletion, expected to still hold
// the value it was read with. Throws qv::Error when the references cannot be read.
std::vector<GitRefEdit> remote_ref_edits(git_repository* repo, RemoteName remote,
                                         std::optional<RemoteName> new_remote);

}  // namespace qv
