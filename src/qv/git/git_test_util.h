// For the Git interop tests: a progress sink that shows nothing, and git run on the backing
// repository of a test workspace.
#pragma once

#include <string>
#include <vector>

#include "qv/git/git_progress.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv::testing {

class QuietSink final : public GitProgressSink {
 public:
  bool progress_enabled() override { return false; }
  void report_progress(const GitProgress&) override {}
  void local_sideband_message(std::string_view, std::optional<GitSidebandLineTerminator>) override {}
  void remote_sideband_message(std::string_view,
                               std::optional<GitSidebandLineTerminator>) override {}
};

// `git --git-dir <the workspace's Git directory> <args>`; fails the test when git fails.
inline std::string workspace_git(const TestWorkspace& ws, std::vector<std::string> args,
                                 std::string_view stdin_data = {}) {
  args.insert(args.begin(), {"--git-dir", ws.git_dir().string()});
  return run_git(ws.root(), args, stdin_data);
}

}  // namespace qv::testing
