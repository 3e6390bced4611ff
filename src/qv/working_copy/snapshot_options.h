// The snapshot options a caller builds from the settings and the workspace:
//
// - `auto_track_matcher`: the file set of `snapshot.auto-track` ("all()" when no layer sets it),
//   its paths read relative to the current directory as the user's file sets are;
// - `max_new_file_size`: `snapshot.max-new-file-size` ("1MiB" when no layer sets it; 0 is no
//   limit);
// - `base_ignores`: the ignore files Git reads besides the ".gitignore" files, with the same
//   precedence: Git's global ignore file (`core.excludesFile`, else "git/ignore" under
//   $XDG_CONFIG_HOME or ~/.config), then, for a Git-backed store, "info/exclude" in the Git
//   directory, whose patterns win over the global file's. Both are rooted at the workspace root;
//   a relative `core.excludesFile` names a file below it, as it does for git run there.
//
// `core.excludesFile` is read from the Git configuration (system, global and, for a Git-backed
// store, the repository's own file) at each call.
//
// Threading: a ConfiguredSnapshotOptions belongs to one thread; its options may be handed to a
// snapshot, whose workers share them read-only.
#pragma once

#include <filesystem>
#include <memory>

#include "qv/config/settings.h"
#include "qv/core/matchers.h"
#include "qv/core/workspace_path.h"
#include "qv/store/store.h"
#include "qv/working_copy/gitignore.h"
#include "qv/working_copy/snapshot.h"

namespace qv {

// Snapshot options that own the matcher they lend to the snapshot.
class ConfiguredSnapshotOptions {
 public:
  ConfiguredSnapshotOptions(std::unique_ptr<Matcher> auto_track, SnapshotOptions options);

  const SnapshotOptions& options() const { return options_; }
  SnapshotOptions& options() { return options_; }

 private:
  std::unique_ptr<Matcher> auto_track_;
  SnapshotOptions options_;
};

// Throws ConfigLookupError for a setting that cannot be read (a file set that does not parse is
// the cause of its Type error), GitIgnoreError for an ignore file that cannot be read or parsed,
// and GitLibraryError when the Git configuration cannot be read.
ConfiguredSnapshotOptions snapshot_options_from_settings(const ConfigSettings& settings,
                                                         const Store& store,
                                                         const WorkspacePathBase& workspace);

// The ignore rules in force at the root of the workspace at `workspace_root`, before its own
// ".gitignore" files. Throws GitIgnoreError or GitLibraryError.
GitIgnoreChainPtr base_ignores(const Store& store, const std::filesystem::path& workspace_root);

}  // namespace qv
