/*
 * Builds the environment a stack command runs in and resolves revision texts against it. Loading
 * goes in stages, each needing the one before: a first configuration, the workspace root, the
 * configuration files tied to that root, the command-line layers, and then the final settings from
 * which workspace, repository and aliases are loaded. The revision functions parse their text in a
 * context built afresh from the environment on each call, then work on the repository loaded with
 * it.
 */
#include "vanto/cli/env.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "qv/config/config_edit.h"
#include "qv/core/error.h"
#include "qv/op/op_walk.h"
#include "qv/repo/store_factories.h"
#include "qv/revset/id_prefix.h"
#include "qv/revset/revset_functions.h"
#include "qvcli/cli/cli_util.h"
#include "qvcli/config/config_args.h"
#include "qvcli/config/config_records.h"
#include "qvcli/output/prompts.h"
#include "qvcli/services/command_error.h"
#include "qvcli/services/revset_evaluator.h"
#include "qvcli/services/revset_util.h"
#include "vanto/cli/env_init.h"
#include "vanto/forge/change_request_store.h"

namespace vanto {

namespace fs = std::filesystem;

namespace {

qv::cli::Ui build_ui(const qv::StackedConfig& resolved) {
  return qv::cli::ui_from_config(resolved);
}

fs::path find_workspace_root(const fs::path& cwd, const std::optional<std::string>& repository) {
  if (!repository) {
    fs::path root = qv::cli::locate_workspace_root(cwd);
    std::error_code ec;
    // The located directory is checked for `.qv` itself, so a search that found no workspace is
    // reported here. With the error code passed in, an unreadable path counts as "not a directory"
    // instead of throwing.
    if (!fs::is_directory(root / ".qv", ec)) {
      throw qv::Error("not a qv workspace (or any parent up to mount point)");
    }
    return root;
  }
  // An absolute argument replaces the current directory. From /home/u, `../r` leads to /home/r if
  // no symbolic links are involved, while `/srv/r` stays /srv/r.
  fs::path joined = cwd / fs::path(*repository);
  std::error_code ec;
  fs::path canonical = fs::canonical(joined, ec);
  // A path that cannot be made canonical, for instance because it does not exist, is kept as
  // joined so that the error below can name it.
  fs::path root = ec ? joined : canonical;
  if (!fs::is_directory(root / ".qv", ec)) {
    throw qv::Error(fmt::format("not a qv workspace: {}", root.string()));
  }
  return root;
}

// --config values in command-line order, then --config-file values in command-line order.
std::vector<qv::cli::ConfigArgument> config_arguments(const qv::cli::EarlyArgs& early) {
  std::vector<qv::cli::ConfigArgument> out;
  for (const qv::cli::IndexedValue& value : early.config) {
    out.push_back({qv::cli::ConfigArgumentKind::Setting, value.value});
  }
  // Files come second whatever the typed order: with `--config-file f --config a=1`, a value for
  // `a` in f wins, because the later layer does.
  for (const qv::cli::IndexedValue& value : early.config_file) {
    out.push_back({qv::cli::ConfigArgumentKind::ConfigFile, value.value});
  }
  return out;
}

std::string read_user_email(const qv::StackedConfig& config) {
  try {
    return qv::config_get_string(config, "user.email");
  } catch (const qv::Error&) {
    return "";
  }
}

qv::ReadonlyRepoPtr load_repo(const qv::RepoOpener& opener,
                              const std::optional<std::string>& at_operation) {
  if (!at_operation) return qv::load_repo_at_op_heads(opener);
  qv::LoadedOperation operation = qv::resolve_op_expression_at_heads(
      opener.op_store(), *opener.op_heads_store(), *at_operation);
  return qv::load_at(opener, operation);
}

// Warnings are printed only after a successful parse; if parsing throws, those gathered so far are
// lost.
qv::UserRevsetNodePtr parse_with_diagnostics(Env& env, std::string_view text) {
  qv::ParseWarnings warnings;
  qv::UserRevsetNodePtr expression =
      qv::parse_revset_text(warnings, text, revset_text_context(env));
  qv::cli::print_revset_diagnostics(env.ui, warnings);
  return expression;
}

}  // namespace

qv::RevsetTextContext revset_text_context(const Env& env) {
  qv::RevsetTextContext context;
  context.alias_table = env.revset_aliases;
  context.lowering.configured_email = env.user_email;
  context.lowering.registry = env.revset_extensions;
  context.lowering.default_ignored_remote = "git";
  context.lowering.workspace =
      qv::RevsetWorkspaceContext{qv::WorkspacePathBase{env.cwd, env.workspace_root},
                                 qv::working_copy_workspace_name(env.workspace)};
  // The clock is read on each call, so relative dates in two texts of one command may count from
  // slightly different moments.
  context.lowering.date_context = qv::DateContext::local_now();
  return context;
}

std::unique_ptr<Env> env_load(const qv::cli::GlobalArgs& args) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) throw qv::IoError(ec);

  const qv::cli::EarlyArgs& early = args.early_args;
  std::optional<std::string> color;
  if (early.color) color = std::string(qv::cli::fmt_color_choice(*early.color));
  InitialUi initial = env_init_ui(early.no_pager.value_or(false), color);
  qv::cli::ConfigEnv config_env = std::move(initial.config_env);
  qv::cli::RawConfig raw = std::move(initial.raw_config);

  const fs::path root = find_workspace_root(cwd, args.repository);
  std::unique_ptr<qv::WorkspaceLocator> locator;
  try {
    locator = qv::create_workspace_loader(root);
  } catch (const std::exception& error) {
    throw qv::Error(error.what(), std::current_exception());
  }
  // Both directories must be set before the reloads below, which depend on them to find their
  // files.
  qv::cli::set_repo_config_dir(config_env, locator->repo_path());
  qv::cli::set_workspace_config_dir(config_env, locator->workspace_root());

  {
    // The reloads need somewhere to write messages before the final configuration is known. This
    // handle reflects only the layers read so far and is gone before the real one is built.
    qv::cli::Ui interim = build_ui(qv::cli::resolve_config_with_env(config_env, raw));
    qv::cli::reload_repo_config(config_env, interim, raw);
    qv::cli::reload_workspace_config(config_env, interim, raw);
  }
  for (qv::ConfigLayer& layer : qv::cli::parse_config_args_layer(config_arguments(early))) {
    qv::add_config_layer(raw.config, std::move(layer));
  }
  // Added last among the command-line layers, so `--quiet` beats `--config ui.quiet=false`.
  // Without the flag no layer is added and the configured value stands.
  if (early.quiet.value_or(false)) {
    qv::ConfigLayer layer = qv::empty_config_layer(qv::ConfigSource::CommandArg);
    qv::set_config_value(layer, "ui.quiet", qv::ConfigValue(true));
    qv::add_config_layer(raw.config, std::move(layer));
  }
  qv::StackedConfig resolved = qv::cli::resolve_config_with_env(config_env, raw);
  qv::cli::Ui ui = build_ui(resolved);
  locator.reset();

  qv::ConfigSettings settings = qv::settings_from_config(resolved);
  qv::LoadedWorkspace workspace = qv::load_workspace_at_root(
      settings, root, qv::default_store_registry(), qv::builtin_working_copy_factories());
  qv::GitConfigSettings git_settings = qv::load_git_config_settings(settings);
  qv::ReadonlyRepoPtr repo = load_repo(workspace.repo_opener(), args.at_operation);
  std::string user_email = read_user_email(settings.config());
  // Needs the final output handle, since warnings about aliases are written to it and should
  // follow the user's settings.
  auto aliases = std::make_shared<const qv::RevsetAliasDefinitions>(
      qv::cli::collect_revset_aliases(ui, settings.config().layers()));
  auto extensions = std::make_shared<const qv::ExtensionRegistry>(qv::default_registry());

  fs::path store_dir;
  try {
    store_dir = ensure_store_dir(workspace.repo_path());
  } catch (const std::exception& error) {
    throw qv::Error(fmt::format("failed to init store: {}", error.what()),
                    std::current_exception());
  }
  const OutputFidelity fidelity = configured_output_fidelity(settings.config());
  // Taken out beforehand because the initializer below runs left to right and moves the workspace
  // early; reading the root there would use a moved-from object.
  fs::path workspace_root = workspace.workspace_root();
  // The values are matched to the members of Env by position. Several neighbours are paths, so
  // swapping two of them would still compile.
  return std::make_unique<Env>(Env{
      std::move(ui), std::move(workspace), std::move(config_env), std::move(git_settings),
      std::move(store_dir), cwd, std::move(workspace_root), std::move(user_email), std::move(repo),
      std::move(settings), std::move(aliases), std::move(extensions), fidelity});
}

qv::CommitId resolve_single_revision(Env& env, std::string_view text) {
  qv::UserRevsetNodePtr expression = parse_with_diagnostics(env, text);
  qv::IdPrefixScope scope(env.revset_extensions);
  qv::cli::RevsetEvaluator evaluator(*env.repo, env.revset_extensions, scope,
                                     std::move(expression));
  qv::cli::RevsetCommitIter commits = qv::cli::evaluate_revset_to_commits(evaluator);
  // At most two commits are read, which is enough to tell none, one and several apart however
  // large the set is. An error on this first read goes straight to the caller.
  std::optional<qv::StoreCommit> first = commits.next();
  if (!first) {
    throw qv::Error(fmt::format("revset `{}` didn't resolve to any revisions", text));
  }
  bool second = false;
  try {
    second = commits.next().has_value();
  } catch (const qv::Error&) {
    // A second entry that fails to load is still taken as proof that the set goes on after the
    // first, so the text is reported as ambiguous.
    second = true;
  }
  if (second) {
    throw qv::Error(fmt::format("revset `{}` resolved to more than one revision", text));
  }
  return first->id;
}

// Stops before evaluation, so a set that turns out empty or holds many commits is no error here,
// unlike in resolve_single_revision.
qv::ResolvedRevsetNodePtr resolve_revision_set(Env& env, std::string_view text) {
  qv::UserRevsetNodePtr expression = parse_with_diagnostics(env, text);
  qv::IdPrefixScope scope(env.revset_extensions);
  qv::cli::RevsetEvaluator evaluator(*env.repo, env.revset_extensions, scope,
                                     std::move(expression));
  return qv::cli::resolve_revset_expression(evaluator);
}

}  // namespace vanto
