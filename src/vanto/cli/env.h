// The environment of one `stack` command: the configuration of every source, the output handle
// built from it, the workspace and its repository at one operation, the revision-set context, and
// the program's store directory. Dispatch builds it once per command and lends it to the body.
//
// Configuration layers, lowest first: library defaults and the command line's built-in layers,
// the environment base layer, the user files, the repository and workspace files, the
// environment overrides, then the command-argument layers in this order: `--no-pager` and
// `--color`, each `--config` in command-line order, each `--config-file` in command-line order,
// `--quiet`. Within one source a later layer wins, so `--config ui.color=never` beats
// `--color always`.
//
// Loading never snapshots the working copy, and creates the store directory
// (<repository>/vanto) only after everything else has loaded, so a command that fails to load
// leaves no trace in the repository.
//
// Threading: built and used on the main thread; the repository and the settings are shared
// immutable values.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qv/config/settings.h"
#include "qv/core/object_id.h"
#include "qv/expr/revset_node.h"
#include "qv/git/git_settings.h"
#include "qv/repo/readonly_repo.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/revset_lowering.h"
#include "qv/workspace/workspace.h"
#include "qvcli/cli/global_args.h"
#include "qvcli/config/config_env.h"
#include "qvcli/output/ui.h"
#include "vanto/cli/tool_cli.h"

namespace vanto {

struct Env {
  qv::cli::Ui ui;
  qv::LoadedWorkspace workspace;
  qv::cli::ConfigEnv config_env;
  qv::GitConfigSettings git_settings;
  // <repository>/vanto; exists once the Env does.
  std::filesystem::path store_dir;
  std::filesystem::path cwd;
  std::filesystem::path workspace_root;
  // Empty when `user.email` is missing or not text.
  std::string user_email;
  qv::ReadonlyRepoPtr repo;
  qv::ConfigSettings settings;
  std::shared_ptr<const qv::RevsetAliasDefinitions> revset_aliases;
  std::shared_ptr<const qv::ExtensionRegistry> revset_extensions;
  OutputFidelity output_fidelity = OutputFidelity::Modern;
};

// Throws qv::Error: "not a qv workspace (or any parent up to mount point)", "not a qv workspace:
// <path>" for a `--repository` without `.qv`, "failed to init store: <cause>", or the error of
// the step that failed (configuration, workspace, repository, operation).
std::unique_ptr<Env> env_load(const qv::cli::GlobalArgs& args);

// The context revision-set texts of the command are parsed in: the aliases of every layer, the
// user's email, the workspace and the current directory, today's date.
qv::RevsetTextContext revset_text_context(const Env& env);

// The one commit `text` names. Diagnostics of the parse are printed as warnings first. Throws the
// parse or resolution error, or "revset `<text>` didn't resolve to any revisions" / "revset
// `<text>` resolved to more than one revision".
qv::CommitId resolve_single_revision(Env& env, std::string_view text);

// `text` parsed (diagnostics printed as warnings) and its symbols resolved, not evaluated.
qv::ResolvedRevsetNodePtr resolve_revision_set(Env& env, std::string_view text);

}  // namespace vanto
