#include "qvcli/completion/query_command.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <system_error>

#include "qv/config/config_edit.h"
#include "qv/core/file_util.h"
#include "qv/core/process.h"
#include "qv/core/utf8.h"
#include "qv/workspace/workspace.h"
#include "qvcli/cli/cli_completion.h"
#include "qvcli/cli/cli_parser.h"
#include "qvcli/cli/cli_util.h"
#include "qvcli/cli/command_aliases.h"
#include "qvcli/cli/global_args.h"
#include "qvcli/cli/help_keyword_hint.h"
#include "qvcli/commands/vc_commands.h"
#include "qvcli/completion/grouped_child.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/config/config_env.h"
#include "qvcli/config/env_config_layers.h"
#include "qvcli/output/ui.h"
#include "qvcli/services/error_hints.h"

namespace qv::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMinAliasLength = 3;

CommandError user_error_from_os(const std::error_code& code) {
  return CommandError(CommandErrorKind::User, IoError(code));
}

StackedConfig base_config() {
  StackedConfig config = stacked_config_with_defaults();
  for (ConfigLayer& layer : build_builtin_config_layers())
    add_config_layer(config, std::move(layer));
  add_config_layer(config, env_base_config_layer());
  add_config_layer(config, env_overrides_config_layer());
  return config;
}

// The repository and workspace layers of the workspace `loader` stands for, read without
// writing: a Tab must not migrate a repository's configuration or record where it moved. Either
// file failing to load leaves the layers as they were: completion goes on with what it has.
void load_workspace_layers(ConfigEnv& env, RawConfig& raw, const WorkspaceLocator& loader) {
  set_repo_config_dir(env, loader.repo_path());
  try {
    reread_repo_config_without_writing(env, raw);
  } catch (const Error&) {
  }
  set_workspace_config_dir(env, loader.workspace_root());
  try {
    reread_workspace_config_without_writing(env, raw);
  } catch (const Error&) {
  }
}

std::unique_ptr<WorkspaceLocator> workspace_loader_at(const fs::path& root) {
  try {
    return create_workspace_loader(root);
  } catch (const Error&) {
    return nullptr;
  }
}

// Whether `program` with `args` loads the repository at `operation`. A check that cannot start,
// fails, or does not end by `deadline` (killed and reaped then) says no.
bool operation_loads(const fs::path& program, const std::vector<std::string>& args,
                     const std::string& operation, std::chrono::steady_clock::time_point deadline) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--at-operation", operation, "debug", "snapshot"});
  try {
    GroupedChildEnd end =
        run_grouped_child(argv, Stdio::Null, deadline, [](std::string_view) { return true; });
    return end.read_to_end && end.exit_code == 0;
  } catch (const ProcessError&) {
    return false;
  }
}

}  // namespace

CompletionQueryResult completion_query_command() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return user_error_from_os(ec);
  return completion_query_command(program, completion_process_args(),
                                  completion_request_deadline());
}

CompletionQueryResult completion_query_command(const fs::path& program,
                                               std::span<const std::string> process_args,
                                               std::chrono::steady_clock::time_point deadline) {
  std::vector<std::string> args = {"--ignore-working-copy", "--color=never", "--no-pager"};
  Command tree = commands_define(args_define(Command("qv")));
  // The parse below needs the tree without help and version flags, which building would add.
  Command parse_tree = tree;

  RawConfig raw{base_config()};
  Ui ui = null_output_ui();

  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) cwd = fs::canonical(cwd, ec);
  if (ec) return user_error_from_os(ec);

  ConfigEnv config_env = config_env_from_environment();
  std::unique_ptr<WorkspaceLocator> loader = workspace_loader_at(locate_workspace_root(cwd));
  try {
    reload_user_config(config_env, raw);
  } catch (const Error&) {
  }
  if (loader) load_workspace_layers(config_env, raw, *loader);

  StackedConfig config;
  try {
    config = resolve_config_with_env(config_env, raw);
  } catch (const ConfigLookupError& error) {
    return config_get_error_to_command_error(error);
  }

  std::vector<std::string> words;
  for (std::size_t i = 2; i < process_args.size(); ++i) {
    if (!is_valid_utf8(process_args[i])) {
      return CommandError(CommandErrorKind::User, Error("Non-UTF-8 argument"));
    }
    words.push_back(process_args[i]);
  }
  tree.build();
  try {
    words = apply_default_command(ui, config, tree, std::move(words));
    words = expand_command_aliases(ui, config, tree, std::move(words));
  } catch (const CommandError& error) {
    return error;
  }

  // Flags the words do not give stay false and values they do not give stay absent. A word that
  // cannot be placed (an unknown option, a subcommand name the tree does not know, a value that
  // does not parse) is passed over alone: parsing resumes with the next word at the same command,
  // so a later word may still name a subcommand there and every global option after it is read.
  // That way "qv-vanto stack log -R ." still yields the repository.
  parse_tree.ignore_errors().disable_help_flag().disable_version_flag();
  parse_tree.build();
  Args typed;
  try {
    typed = args_from_matches(parse_command_line(parse_tree, words));
  } catch (const CliError& error) {
    return command_error_from_parse_error(error);
  }
  const GlobalArgs& global = typed.global_args;

  if (global.repository) {
    if (auto repo_loader = workspace_loader_at(cwd / *global.repository)) {
      load_workspace_layers(config_env, raw, *repo_loader);
      try {
        config = resolve_config_with_env(config_env, raw);
      } catch (const ConfigLookupError&) {
        // The configuration resolved before the repository was known stays in force.
      }
    }
    args.insert(args.end(), {"--repository", *global.repository});
  }

  if (global.at_operation && operation_loads(program, args, *global.at_operation, deadline)) {
    args.insert(args.end(), {"--at-operation", *global.at_operation});
  }

  for (const ConfigArgument& arg :
       config_args_from_matches(global.early_args.config, global.early_args.config_file)) {
    args.push_back((arg.kind == ConfigArgumentKind::Setting ? "--config=" : "--config-file=") +
                   arg.text);
  }

  try {
    ConfigSettings settings = settings_from_config(std::move(config));
    return CompletionQuery{QueryCommand{program, std::move(args)}, std::move(settings)};
  } catch (const ConfigLookupError& error) {
    return config_get_error_to_command_error(error);
  }
}

void report_completion_query_error(const CommandError& error) { std::cerr << error.what() << '\n'; }

// The engine's words come first: bash hands them over quoted, as typed. Otherwise the kernel's
// record, which ends each argument with a NUL byte.
std::vector<std::string> completion_process_args() {
  if (!completion_request_args().empty()) return completion_request_args();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t end = all.find('\0'); end != std::string::npos; end = all.find('\0', start)) {
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

Ui null_output_ui() {
  Ui ui(FormatterFactory::plain_text(), PagerDisabled{}, false, false);
  ui.replace_output(NullOutput{});
  return ui;
}

Command commands_define(Command command) {
  std::span<const SubcommandSpec> rows = top_level_commands();
  command = apply_choice(std::move(command), ChoiceSpec{.subcommands = {rows.begin(), rows.end()}});
  command.disable_help_subcommand();
  command.after_long_help(help_keyword_hint());
  command.extra_subcommands(complete_aliases);
  return command;
}

std::vector<CompletionCandidate> complete_aliases() {
  CompletionQueryResult result = completion_query_command();
  if (const CommandError* error = std::get_if<CommandError>(&result)) {
    report_completion_query_error(*error);
    return {};
  }
  const ConfigSettings& settings = std::get<CompletionQuery>(result).settings;
  std::vector<CompletionCandidate> candidates;
  for (std::string_view key : config_table_keys(settings.config(), ConfigKeyPath("aliases"))) {
    if (key.size() >= kMinAliasLength) candidates.push_back({.value = std::string(key)});
  }
  return candidates;
}

CommandError command_error_from_parse_error(const CliError& error) {
  return cli_error_with_cause_hint(error);
}

}  // namespace qv::cli
