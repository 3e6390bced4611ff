#include "qv/git/git_remote.h"

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <memory>

#include "qv/git/git_backing_repo.h"
#include "qv/git/git_error.h"
#include "qv/git/git_export.h"
#include "qv/git/git_fetch.h"
#include "qv/git/git_push.h"
#include "qv/git/git_ref_name.h"
#include "qv/store/git_library.h"

namespace qv {

namespace {

constexpr std::string_view kRemoteSection = "remote";
constexpr std::string_view kBranchSection = "branch";

using git_library::check;
using git_library::LibraryFree;

GitRemoteEditFailure internal_error() {
  return GitRemoteEditFailure::internal_git_error(std::current_exception());
}

// Throws GitLibraryError unless the library takes `text` as a URL.
void check_url(std::string_view text) {
  git_library::ensure_initialized();
  const std::string url(text);
  git_remote* raw = nullptr;
  check(git_remote_create_detached(&raw, url.c_str()));
  git_remote_free(raw);
}

// Throws GitLibraryError unless the library takes `text` as a fetch refspec.
void check_fetch_refspec(const std::string& text) {
  git_library::ensure_initialized();
  git_refspec* raw = nullptr;
  check(git_refspec_parse(&raw, text.c_str(), 1));
  git_refspec_free(raw);
}

// Throws GitLibraryError unless the library accepts `name` for a remote: one that can stand in a
// reference name and a configuration key.
void check_remote_name_usable(RemoteName name) {
  git_library::ensure_initialized();
  const std::string text(name.as_str());
  int valid = 0;
  check(git_remote_name_is_valid(&valid, text.c_str()));
  if (!valid || text.find('\0') != std::string::npos) {
    throw GitLibraryError(fmt::format("'{}' is not a valid remote name.", text), GIT_EINVALIDSPEC,
                          GIT_ERROR_CONFIG);
  }
}

std::unique_ptr<GitRepo> open_backing_repo(const Store& store) {
  try {
    return git_repo_of_store(store);
  } catch (const UnexpectedGitBackendError&) {
    throw GitRemoteEditFailure::unexpected_backend();
  } catch (const GitLibraryError&) {
    throw internal_error();
  }
}

void check_new_remote_name(RemoteName name) {
  try {
    validate_remote_name(name);
  } catch (const RemoteNameRejection& rejection) {
    throw GitRemoteEditFailure::remote_name(rejection);
  }
}

// Every value of `key` in the whole configuration, in the order the library lists them. Throws
// GitLibraryError, also for a key written without a value.
std::vector<std::string> config_values(git_config* config, const std::string& key) {
  git_config_iterator* raw = nullptr;
  const int code = git_config_multivar_iterator_new(&raw, config, key.c_str(), nullptr);
  if (code == GIT_ENOTFOUND) return {};
  check(code);
  const std::unique_ptr<git_config_iterator, LibraryFree<git_config_iterator_free>> iter(raw);
  std::vector<std::string> values;
  git_config_entry* entry = nullptr;
  int next = 0;
  while ((next = git_config_next(&entry, iter.get())) == 0) {
    if (entry->value == nullptr) {
      throw GitLibraryError(fmt::format("missing value for '{}'", key), GIT_EINVALID,
                            GIT_ERROR_CONFIG);
    }
    values.emplace_back(entry->value);
  }
  if (next != GIT_ITEROVER) check(next);
  return values;
}

// Throws GitLibraryError unless `text` reads as a fetch refspec or as an exclusion: '^' and a
// source pattern, without destination.
void check_fetch_refspec_or_exclusion(const std::string& text) {
  if (!text.starts_with('^')) {
    check_fetch_refspec(text);
    return;
  }
  const std::string source = text.substr(1);
  if (source.empty() || source.find(':') != std::string::npos || source.starts_with('+')) {
    throw GitLibraryError(fmt::format("'{}' is not a valid refspec.", text), GIT_EINVALIDSPEC,
                          GIT_ERROR_INVALID);
  }
  check_fetch_refspec(source);
}

// The remote as the configuration holds it (URLs as written), or nothing when it is not
// configured. Read from the configuration's values rather than the library's remote loader, which
// refuses the exclusions ("^refs/heads/x") that git takes among fetch refspecs and add_remote
// writes. Throws GitLibraryError when the remote is configured but a value does not read.
std::optional<GitRemoteConfig> load_remote(const GitRepo& git_repo, RemoteName name) {
  if (!git_remote_exists(git_repo, name)) return std::nullopt;
  git_config* raw = nullptr;
  check(git_repository_config_snapshot(&raw, git_repo.raw()));
  const std::unique_ptr<git_config, LibraryFree<git_config_free>> config(raw);
  const std::string prefix = fmt::format("remote.{}.", name.as_str());
  auto last = [&](std::string_view key) -> std::optional<std::string> {
    std::vector<std::string> values = config_values(config.get(), prefix + std::string(key));
    if (values.empty()) return std::nullopt;
    return std::move(values.back());
  };
  GitRemoteConfig remote;
  remote.url = last("url").value_or("");
  remote.push_url = last("pushurl");
  remote.fetch_refspecs = config_values(config.get(), prefix + "fetch");
  for (const std::string& refspec : remote.fetch_refspecs) {
    check_fetch_refspec_or_exclusion(refspec);
  }
  remote.push_refspecs = config_values(config.get(), prefix + "push");
  for (const std::string& refspec : remote.push_refspecs) {
    git_refspec* parsed = nullptr;
    check(git_refspec_parse(&parsed, refspec.c_str(), 0));
    git_refspec_free(parsed);
  }
  const std::optional<std::string> tag_opt = last("tagopt");
  remote.tag_mode = tag_opt == "--no-tags" ? GitRemoteTagMode::None
                    : tag_opt == "--tags"  ? GitRemoteTagMode::All
                                           : GitRemoteTagMode::Auto;
  return remote;
}

// The remote `name`, which must be configured and readable.
GitRemoteConfig load_configured_remote(const GitRepo& git_repo, RemoteName name) {
  std::optional<GitRemoteConfig> remote;
  try {
    remote = load_remote(git_repo, name);
  } catch (const GitLibraryError&) {
    throw internal_error();
  }
  if (!remote) throw GitRemoteEditFailure::no_such_remote(RemoteNameBuf(name));
  return std::move(*remote);
}

// Sections are selected and removed on the same reading of the file.
void remove_selected_section(GitConfigText& config, std::size_t section) {
  QV_ASSERT(section < config.sections().size(), "removed section to exist");
  config.remove_section(section);
}

// The sections of remote `name` in the file, each holding only "url", "fetch" and "tagOpt".
std::vector<std::size_t> own_remote_sections(const GitConfigText& config, RemoteName name) {
  std::vector<std::size_t> found;
  const auto& sections = config.sections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!sections[i].is(kRemoteSection, name.as_str())) continue;
    for (const GitConfigEntry& entry : sections[i].entries) {
      if (!git_config_name_eq(entry.key, "url") && !git_config_name_eq(entry.key, "fetch") &&
          !git_config_name_eq(entry.key, "tagOpt")) {
        throw GitRemoteEditFailure::nonstandard_configuration(RemoteNameBuf(name));
      }
    }
    found.push_back(i);
  }
  return found;
}

// The "branch" sections whose "remote" or "pushRemote" is `name`; each may hold nothing but one
// "remote" and "merge" keys, so that removing or rewriting it loses nothing (a section pushing to
// the remote through "pushRemote" is therefore always refused).
std::vector<std::size_t> select_branch_sections(const GitConfigText& config, RemoteName name) {
  std::vector<std::size_t> found;
  const auto& sections = config.sections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const GitConfigSection& section = sections[i];
    if (!git_config_name_eq(section.name, kBranchSection) || !section.subsection) continue;
    bool names_remote = false;
    int remotes = 0;
    bool other_keys = false;
    for (const GitConfigEntry& entry : section.entries) {
      const bool remote = git_config_name_eq(entry.key, "remote");
      remotes += remote;
      if ((remote || git_config_name_eq(entry.key, "pushRemote")) && entry.value == name.as_str()) {
        names_remote = true;
      }
      if (!remote && !git_config_name_eq(entry.key, "merge")) other_keys = true;
    }
    if (!names_remote) continue;
    if (remotes > 1 || other_keys) {
      throw GitRemoteEditFailure::nonstandard_configuration(RemoteNameBuf(name));
    }
    found.push_back(i);
  }
  return found;
}

// The edits deleting the remote's remote-tracking refs and remote tags, or, with `new_name`,
// moving each to the same name under the new remote's prefix. A symbolic reference that points
// at one of the moved references is made to point at its new name.
std::vector<GitRefEdit> remote_ref_moves(const GitRepo& git_repo, RemoteName old_name,
                                         std::optional<RemoteName> new_name) {
  std::vector<GitRefEdit> edits;
  const std::string old_tracking = remote_tracking_ref_prefix(old_name);
  const std::string new_tracking = new_name ? remote_tracking_ref_prefix(*new_name) : "";
  const std::pair<std::string, std::string> prefixes[] = {
      {old_tracking, new_tracking},
      {remote_tag_ref_prefix(old_name), new_name ? remote_tag_ref_prefix(*new_name) : ""}};
  for (const auto& [old_prefix, new_prefix] : prefixes) {
    for (const GitRefInfo& ref : git_repo.list_refs(old_prefix)) {
      // A broken reference holds nothing to move or to expect: it stays for Git to report.
      if (ref.broken) continue;
      const GitRefTarget target = git_ref_target_of(ref);
      if (new_name) {
        GitRefTarget new_target = target;
        if (auto* symbolic = std::get_if<std::string>(&new_target);
            symbolic != nullptr && symbolic->starts_with(old_tracking)) {
          *symbolic = new_tracking + symbolic->substr(old_tracking.size());
        }
        edits.push_back(GitRefEdit{new_prefix + ref.name.substr(old_prefix.size()), std::nullopt,
                                   std::move(new_target)});
      }
      edits.push_back(GitRefEdit{ref.name, target, std::nullopt});
    }
  }
  return edits;
}

void write_config_or_fail(LockedGitConfig config) {
  try {
    write_git_config(std::move(config));
  } catch (const Error&) {
    throw GitRemoteEditFailure::git_config_save_error(std::current_exception());
  }
}

// A reference transaction holds a lock file open for every reference it edits, so one over all
// of a remote's references fails beyond the process's limit of open files (a few hundred
// references under a common limit). The edits go in transactions of this many; when one fails,
// those applied before are undone.
constexpr std::size_t kEditsPerTransaction = 256;

void commit_ref_edits_in_batches(const GitRepo& git_repo, const std::vector<GitRefEdit>& edits,
                                 std::string_view message, const GitReflogIdentity& identity) {
  std::vector<GitRefEdit> applied;
  for (std::size_t start = 0; start < edits.size(); start += kEditsPerTransaction) {
    const auto begin = edits.begin() + static_cast<std::ptrdiff_t>(start);
    const auto end = edits.begin() + static_cast<std::ptrdiff_t>(
                                         std::min(edits.size(), start + kEditsPerTransaction));
    const std::vector<GitRefEdit> batch(begin, end);
    try {
      commit_ref_edits(git_repo, batch, message, identity);
    } catch (const Error&) {
      std::vector<GitRefEdit> undo;
      for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
        undo.push_back(GitRefEdit{it->name, it->new_target, it->expected});
      }
      const std::string undo_message = fmt::format("undo: {}", message);
      for (std::size_t u = 0; u < undo.size(); u += kEditsPerTransaction) {
        const auto u_end = undo.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(undo.size(), u + kEditsPerTransaction));
        try {
          commit_ref_edits(git_repo, {undo.begin() + static_cast<std::ptrdiff_t>(u), u_end},
                           undo_message, identity);
        } catch (const Error&) {
          // What cannot be undone stays as it is; the first failure is what is reported.
        }
      }
      throw;
    }
    applied.insert(applied.end(), batch.begin(), batch.end());
  }
}

void apply_ref_edits(EditableRepo& repo, const GitRepo& git_repo, RemoteName old_name,
                     std::optional<RemoteName> new_name) {
  try {
    const std::vector<GitRefEdit> edits = remote_ref_moves(git_repo, old_name, new_name);
    const std::string message =
        new_name ? fmt::format("renamed remote {} to {}", old_name, *new_name) : std::string();
    commit_ref_edits_in_batches(git_repo, edits, message, reflog_identity_of(repo));
    // The transaction leaves the logs of deleted references behind, where a reference made later
    // under the same name would take them over.
    for (const GitRefEdit& edit : edits) {
      if (!edit.new_target) git_reflog_delete(git_repo.raw(), edit.name.c_str());
    }
  } catch (const Error&) {
    throw internal_error();
  }
}

// Sets `key` of the remote to `value`: the first such entry of the remote's sections takes it,
// the others go; without one, it is added to the remote's last section or, when the file has
// none, to `new_entries`.
void replace_remote_values(GitConfigText& config, RemoteName name, std::string_view key,
                           std::string_view value,
                           std::vector<std::pair<std::string, std::string>>& new_entries) {
  bool set = false;
  std::optional<std::size_t> last_section;
  const auto& sections = config.sections();
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (!sections[s].is(kRemoteSection, name.as_str())) continue;
    last_section = s;
    for (std::size_t e = 0; e < sections[s].entries.size(); ++e) {
      if (!git_config_name_eq(sections[s].entries[e].key, key)) continue;
      if (set) {
        config.remove_entry(s, e);
      } else {
        config.set_entry_value(s, e, value);
        set = true;
      }
    }
  }
  if (set) return;
  if (last_section) {
    config.add_entry(*last_section, key, value);
  } else {
    new_entries.emplace_back(key, value);
  }
}

}  // namespace

const GitBackend* git_backend_of_store(const Store& store) {
  return store.backend_as<GitBackend>();
}

std::string default_remote_fetch_refspec(RemoteName remote) {
  return fmt::format("+refs/heads/*:refs/remotes/{}/*", remote.as_str());
}

GitRemoteConfig remote_with_url(GitRemoteConfig remote, std::string_view text) {
  check_url(text);
  remote.url = text;
  return remote;
}

GitRemoteConfig remote_with_push_url(GitRemoteConfig remote, std::string_view text) {
  check_url(text);
  remote.push_url = std::string(text);
  return remote;
}

GitRemoteConfig replace_fetch_refspecs(GitRemoteConfig remote, std::string_view text) {
  std::string refspec(text);
  check_fetch_refspec(refspec);
  remote.fetch_refspecs = {std::move(refspec)};
  return remote;
}

void save_remote_to_config(GitConfigText& config, RemoteName name, const GitRemoteConfig& remote) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (!remote.url.empty()) entries.emplace_back("url", remote.url);
  if (remote.push_url) entries.emplace_back("pushurl", *remote.push_url);
  for (const std::string& refspec : remote.fetch_refspecs) entries.emplace_back("fetch", refspec);
  for (const std::string& refspec : remote.push_refspecs) entries.emplace_back("push", refspec);
  if (remote.tag_mode == GitRemoteTagMode::None) entries.emplace_back("tagOpt", "--no-tags");
  if (remote.tag_mode == GitRemoteTagMode::All) entries.emplace_back("tagOpt", "--tags");
  config.append_section(kRemoteSection, name.as_str(), entries);
}

std::filesystem::path git_config_path(const GitRepo& git_repo) {
  git_buf buf{};
  // The file need not exist yet, but every repository opened from disk has its place.
  QV_ASSERT(git_repository_item_path(&buf, git_repo.raw(), GIT_REPOSITORY_ITEM_CONFIG) == 0,
            "Git repository to have a config file");
  std::filesystem::path path(std::string(buf.ptr, buf.size));
  git_buf_dispose(&buf);
  return path;
}

LockedGitConfig lock_git_config(const GitRepo& git_repo) {
  const std::filesystem::path path = git_config_path(git_repo);
  std::optional<GitConfigLock> lock;
  try {
    lock.emplace(GitConfigLock::acquire(path));
  } catch (const Error&) {
    throw GitRemoteEditFailure::git_config_save_error(std::current_exception());
  }
  try {
    GitConfigText text = GitConfigText::parse(lock->read(), path.string());
    return LockedGitConfig{std::move(*lock), std::move(text)};
  } catch (const Error&) {
    throw internal_error();
  }
}

void write_git_config(LockedGitConfig config) {
  if (!config.text.changed()) return;
  std::move(config.lock).commit(config.text.render());
}

void add_remote(EditableRepo& repo, RemoteName name, std::string_view url,
                std::optional<std::string_view> push_url, GitRemoteTagMode tag_mode,
                const StringExpression& bookmarks) {
  const std::unique_ptr<GitRepo> git_repo = open_backing_repo(*repo.store());
  check_new_remote_name(name);
  if (git_remote_exists(*git_repo, name)) {
    throw GitRemoteEditFailure::remote_already_exists(RemoteNameBuf(name));
  }
  const ExpandedFetchRefSpecs specs = [&] {
    try {
      return fetch_refspecs_for_remote(name,
                                       GitFetchRefExpression{bookmarks, string_expression_none()});
    } catch (const FetchRefPatternError& e) {
      throw GitRemoteEditFailure::ref_expansion_error(e);
    }
  }();
  GitRemoteConfig remote;
  try {
    remote = remote_with_url(std::move(remote), url);
    remote.tag_mode = tag_mode;
    // The name and the patterns come from the caller: the library must be able to use the
    // refspecs they make, or the remote could never be fetched.
    check_remote_name_usable(name);
    for (const RefSpec& refspec : specs.refspecs) {
      remote.fetch_refspecs.push_back(refspec.to_git_format());
      check_fetch_refspec(remote.fetch_refspecs.back());
    }
    for (const NegativeRefSpec& refspec : specs.negative_refspecs) {
      check_fetch_refspec(refspec.source);
      remote.fetch_refspecs.push_back(negative_refspec_text(refspec));
    }
    if (push_url) remote = remote_with_push_url(std::move(remote), *push_url);
  } catch (const GitLibraryError&) {
    throw internal_error();
  }
  LockedGitConfig config = lock_git_config(*git_repo);
  save_remote_to_config(config.text, name, remote);
  write_config_or_fail(std::move(config));
  repo.add_remote_view(name);
}

void remove_remote(EditableRepo& repo, RemoteName name) {
  const std::unique_ptr<GitRepo> git_repo = open_backing_repo(*repo.store());
  if (!git_remote_exists(*git_repo, name)) {
    throw GitRemoteEditFailure::no_such_remote(RemoteNameBuf(name));
  }
  LockedGitConfig config = lock_git_config(*git_repo);
  const std::vector<std::size_t> branches = select_branch_sections(config.text, name);
  const std::vector<std::size_t> own = own_remote_sections(config.text, name);
  for (const std::size_t section : branches) remove_selected_section(config.text, section);
  for (const std::size_t section : own) remove_selected_section(config.text, section);
  write_config_or_fail(std::move(config));
  apply_ref_edits(repo, *git_repo, name, std::nullopt);
  if (name.as_str() != kReservedGitRemoteName) repo.drop_remote_from_view(name);
}

void rename_remote(EditableRepo& repo, RemoteName old_name, RemoteName new_name) {
  const std::unique_ptr<GitRepo> git_repo = open_backing_repo(*repo.store());
  check_new_remote_name(new_name);
  GitRemoteConfig remote = load_configured_remote(*git_repo, old_name);
  if (git_remote_exists(*git_repo, new_name)) {
    throw GitRemoteEditFailure::remote_already_exists(RemoteNameBuf(new_name));
  }
  if (remote.fetch_refspecs != std::vector{default_remote_fetch_refspec(old_name)} ||
      !remote.push_refspecs.empty()) {
    throw GitRemoteEditFailure::nonstandard_configuration(RemoteNameBuf(old_name));
  }
  const std::string new_fetch = default_remote_fetch_refspec(new_name);
  try {
    remote = replace_fetch_refspecs(std::move(remote), new_fetch);
  } catch (const GitLibraryError&) {
    throw internal_error();
  }

  LockedGitConfig config = lock_git_config(*git_repo);
  const std::vector<std::size_t> branches = select_branch_sections(config.text, old_name);
  const std::vector<std::size_t> own = own_remote_sections(config.text, old_name);
  // The sections are renamed where they stand, so their URLs stay as written (not in the form URL
  // rewriting gives them) and their comments stay with them.
  bool fetch_written = false;
  for (const std::size_t s : own) {
    config.text.rename_section(s, kRemoteSection, new_name.as_str());
    const auto& entries = config.text.sections()[s].entries;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (git_config_name_eq(entries[e].key, "fetch")) {
        config.text.set_entry_value(s, e, new_fetch);
        fetch_written = true;
      }
    }
  }
  if (own.empty()) {
    // Configured in another file (which stays as it is): the remote is saved anew here.
    save_remote_to_config(config.text, new_name, remote);
  } else if (!fetch_written) {
    config.text.add_entry(own.back(), "fetch", new_fetch);
  }
  for (const std::size_t s : branches) {
    // Selected on this reading of the file.
    QV_ASSERT(s < config.text.sections().size(), "found section to exist");
    const auto& entries = config.text.sections()[s].entries;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (git_config_name_eq(entries[e].key, "remote")) {
        config.text.set_entry_value(s, e, new_name.as_str());
      }
    }
  }
  write_config_or_fail(std::move(config));
  apply_ref_edits(repo, *git_repo, old_name, new_name);
  if (old_name.as_str() != kReservedGitRemoteName) repo.rename_remote_in_view(old_name, new_name);
}

void set_remote_urls(const Store& store, RemoteName name, std::optional<std::string_view> url,
                     std::optional<std::string_view> push_url) {
  if (!url && !push_url) return;
  const std::unique_ptr<GitRepo> git_repo = open_backing_repo(store);
  check_new_remote_name(name);
  GitRemoteConfig remote = load_configured_remote(*git_repo, name);
  try {
    if (url) remote = remote_with_url(std::move(remote), *url);
    if (push_url) remote = remote_with_push_url(std::move(remote), *push_url);
  } catch (const GitLibraryError&) {
    throw internal_error();
  }
  LockedGitConfig config = lock_git_config(*git_repo);
  std::vector<std::pair<std::string, std::string>> new_entries;
  if (url) replace_remote_values(config.text, name, "url", *url, new_entries);
  if (push_url) replace_remote_values(config.text, name, "pushurl", *push_url, new_entries);
  if (!new_entries.empty()) config.text.append_section(kRemoteSection, name.as_str(), new_entries);
  write_config_or_fail(std::move(config));
}

}  // namespace qv
