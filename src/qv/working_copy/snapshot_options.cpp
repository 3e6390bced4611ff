/*
 * Turns layered settings and Git's own configuration into the options a snapshot runs with. The
 * auto-track file set is parsed into a matcher, the size limit is read, and the ignore chain is
 * built from the global ignore file and then the repository's exclude file. The result owns the
 * matcher that its options point to, so it has to outlive any snapshot using them.
 */
#include "qv/working_copy/snapshot_options.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "qv/config/byte_size_config.h"
#include "qv/config/config_conversion.h"
#include "qv/config/stacked_config.h"
#include "qv/expr/fileset_node.h"
#include "qv/revset/fileset_lowering.h"
#include "qv/store/git_backend.h"
#include "qv/store/git_library.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

using git_library::check;
using Config = git_library::Owned<git_config, git_config_free>;

constexpr std::string_view kDefaultAutoTrack = "all()";

// A variable set to nothing counts as unset, so the caller moves on to its next fallback.
std::optional<fs::path> non_empty_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

// Git's configuration as git run in the workspace reads it: the system and global files and, for
// a repository, its own file, opened anew so that an edit since the last call is seen.
Config git_config_for(const fs::path* git_dir) {
  git_library::ensure_initialized();
  git_config* raw = nullptr;
  check(git_config_open_default(&raw));
  // Ownership is taken before the next check, which may throw; the handle is then still freed.
  Config config(raw);
  if (git_dir != nullptr) {
    // The local level outranks the global and system ones, so a repository's `core.excludesFile`
    // replaces the user's.
    check(git_config_add_file_ondisk(config.get(), (*git_dir / "config").c_str(),
                                     GIT_CONFIG_LEVEL_LOCAL, nullptr, 0));
  }
  return config;
}

// The global ignore file: `core.excludesFile` (a leading "~/" is the home directory; a relative
// path is below the workspace root), else "git/ignore" in the user's configuration directory.
std::optional<fs::path> global_ignore_file(const fs::path* git_dir,
                                           const fs::path& workspace_root) {
  const Config config = git_config_for(git_dir);
  git_buf value = GIT_BUF_INIT;
  const int code = git_config_get_path(&value, config.get(), "core.excludesFile");
  if (code == 0) {
    const fs::path configured(std::string(value.ptr, value.size));
    // `configured` already holds its own copy of the bytes, which this call frees.
    git_buf_dispose(&value);
    // Joining with an absolute path yields that path alone: under "/w", "ign" gives "/w/ign" but
    // "/etc/ign" stays "/etc/ign".
    return workspace_root / configured;
  }
  // Only a missing key leads to the fallbacks below; another error is raised, not taken as "no
  // global file".
  if (code != GIT_ENOTFOUND) check(code);
  if (const auto xdg = non_empty_env_path("XDG_CONFIG_HOME")) return *xdg / "git" / "ignore";
  if (const auto home = non_empty_env_path("HOME")) return *home / ".config" / "git" / "ignore";
  return std::nullopt;
}

std::unique_ptr<Matcher> auto_track_matcher(const StackedConfig& config,
                                            const WorkspacePathBase& workspace) {
  std::optional<FilesetNode> fileset =
      config_get_optional(config, "snapshot.auto-track", [&](const ConfigValue& value) {
        // Parsing inside the conversion callback ties a syntax error to this setting.
        return parse_fileset_text(config_value_to_string(value), workspace);
      });
  if (!fileset) fileset = parse_fileset_text(kDefaultAutoTrack, workspace);
  return fileset_node_matcher(*fileset);
}

}  // namespace

ConfiguredSnapshotOptions::ConfiguredSnapshotOptions(std::unique_ptr<Matcher> auto_track,
                                                     SnapshotOptions options)
    : auto_track_(std::move(auto_track)), options_(std::move(options)) {
  // The pointer targets the heap object, so it stays valid when this object is moved. It replaces
  // whatever matcher the passed options named.
  options_.auto_track_matcher = auto_track_.get();
}

GitIgnoreChainPtr base_ignores(const Store& store, const fs::path& workspace_root) {
  const auto* git = store.backend_as<GitBackend>();
  const fs::path* git_dir = git != nullptr ? &git->git_repo_path() : nullptr;
  GitIgnoreChainPtr chain = GitIgnoreChain::empty();
  if (const std::optional<fs::path> global = global_ignore_file(git_dir, workspace_root)) {
    chain = chain_ignore_file(chain, "", *global);
  }
  // Chained last because later patterns win; swapping the two steps would let the global file
  // override the repository's.
  if (git_dir != nullptr) chain = chain_ignore_file(chain, "", *git_dir / "info" / "exclude");
  return chain;
}

ConfiguredSnapshotOptions snapshot_options_from_settings(const ConfigSettings& settings,
                                                         const Store& store,
                                                         const WorkspacePathBase& workspace) {
  const StackedConfig& config = settings.config();
  std::unique_ptr<Matcher> auto_track = auto_track_matcher(config, workspace);
  SnapshotOptions options;
  // When unset, the default of 1048576 bytes stays; a configured 0 becomes the largest 64-bit
  // value.
  if (const std::optional<ByteSize> limit =
          config_get_optional(config, "snapshot.max-new-file-size", config_value_to_byte_size)) {
    options.max_new_file_size = max_new_file_size_from_config(limit->bytes);
  }
  options.base_ignores = base_ignores(store, workspace.workspace_root);
  return ConfiguredSnapshotOptions(std::move(auto_track), std::move(options));
}

}  // namespace qv
