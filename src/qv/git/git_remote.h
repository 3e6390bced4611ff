// The remotes of the backing Git repository: adding, renaming and removing them, and changing
// their URLs.
//
// A remote lives in three places kept consistent: the repository's own Git configuration file
// (its "remote" section and the "branch" sections that name it), the Git references under
// "refs/remotes/<remote>/" and "refs/qv/remote-tags/<remote>/", and the view's remote bookmarks,
// remote tags and record of Git refs. Each operation first checks everything it can, then edits
// the configuration file's text in place under its lock (git_config_file.h), then moves or deletes
// the references in one transaction, and changes the view last. A failure before the
// configuration is written changes nothing; a failure of the reference transaction leaves the
// configuration changed and the references and the view as they were.
//
// Configurations the operations do not fully understand are refused rather than guessed at: a
// remote section with keys other than "url", "fetch" and "tagOpt", a "branch" section naming the
// remote that holds more than "remote" and "merge", and for a rename a remote whose fetch refspec
// is not the default one.
//
// Threading: runs on the caller's thread; the view changes belong to the caller's transaction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/ref_name.h"
#include "qv/core/str_util.h"
#include "qv/git/git_config_file.h"
#include "qv/repo/mutable_repo.h"
#include "qv/store/git_backend.h"
#include "qv/store/git_repo.h"
#include "qv/store/store.h"

namespace qv {

// Which tags a fetch from the remote brings along ("tagOpt"): those pointing into fetched history
// (no key), none ("--no-tags"), or all ("--tags").
enum class GitRemoteTagMode { Auto, None, All };

// What the configuration says of a remote.
struct GitRemoteConfig {
  std::string url;
  std::optional<std::string> push_url;
  std::vector<std::string> fetch_refspecs;
  std::vector<std::string> push_refspecs;
  GitRemoteTagMode tag_mode = GitRemoteTagMode::Auto;

  friend bool operator==(const GitRemoteConfig&, const GitRemoteConfig&) = default;
};

// The store's Git backend, or nullptr for another backend.
const GitBackend* git_backend_of_store(const Store& store);

// "+refs/heads/*:refs/remotes/<remote>/*".
std::string default_remote_fetch_refspec(RemoteName remote);

// The remote with `text`, which must read as a Git URL, as its URL or push URL. Throws
// GitLibraryError.
GitRemoteConfig remote_with_url(GitRemoteConfig remote, std::string_view text);
GitRemoteConfig remote_with_push_url(GitRemoteConfig remote, std::string_view text);
// The remote with `text`, which must read as one fetch refspec, as its only fetch refspec. Throws
// GitLibraryError.
GitRemoteConfig replace_fetch_refspecs(GitRemoteConfig remote, std::string_view text);

// Appends a section for the remote holding its URL, push URL, fetch and push refspecs and tag
// mode.
void save_remote_to_config(GitConfigText& config, RemoteName name, const GitRemoteConfig& remote);

// The repository's own configuration file, locked and read.
struct LockedGitConfig {
  GitConfigLock lock;
  GitConfigText text;
};

// The path of the repository's own configuration file.
std::filesystem::path git_config_path(const GitRepo& git_repo);

// Locks and reads the repository's configuration file. Throws GitRemoteEditFailure:
// GitConfigSaveError when the lock cannot be taken, InternalGitError when the file cannot be
// read or parsed.
LockedGitConfig lock_git_config(const GitRepo& git_repo);

// Replaces the configuration file with the edited text and releases the lock. Throws PathError,
// the file then unchanged.
void write_git_config(LockedGitConfig config);

// Adds the remote to the configuration (URL, push URL, tag mode, and the fetch refspecs of the
// bookmarks `bookmarks` selects: positive ones first, then exclusions; no tag refspec) and gives
// the view an empty remote view of that name. Throws GitRemoteEditFailure: UnexpectedBackend,
// RemoteName, RemoteAlreadyExists, RefExpansionError, InternalGitError (a URL, name or pattern
// Git cannot use), GitConfigSaveError.
void add_remote(EditableRepo& repo, RemoteName name, std::string_view url,
                std::optional<std::string_view> push_url, GitRemoteTagMode tag_mode,
                const StringExpression& bookmarks);

// Removes the remote's sections and the branch sections naming it from the configuration, its
// references from Git, and (unless it is "git") its remote view and recorded Git refs from the
// view. Throws GitRemoteEditFailure: UnexpectedBackend, NoSuchRemote, NonstandardConfiguration,
// GitConfigSaveError, InternalGitError.
void remove_remote(EditableRepo& repo, RemoteName name);

// Renames the remote in the configuration (its sections, its fetch refspec, the branch sections
// naming it), its references in Git (reflog "renamed remote <old> to <new>") and (unless `old_name`
// is "git") in the view. Throws GitRemoteEditFailure: UnexpectedBackend, RemoteName (the new
// name), NoSuchRemote, RemoteAlreadyExists, NonstandardConfiguration, GitConfigSaveError,
// InternalGitError.
void rename_remote(EditableRepo& repo, RemoteName old_name, RemoteName new_name);

// Sets the remote's URL and push URL where given (each the one value of its key afterwards, as
// passed, never rewritten); references and the view are not touched. Nothing given does nothing.
// Throws GitRemoteEditFailure: UnexpectedBackend, RemoteName, NoSuchRemote, InternalGitError,
// GitConfigSaveError.
void set_remote_urls(const Store& store, RemoteName name, std::optional<std::string_view> url,
                     std::optional<std::string_view> push_url);

}  // namespace qv
