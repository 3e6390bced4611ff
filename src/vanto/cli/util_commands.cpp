/*
 * Prints shell completion scripts and either prints or saves the two command aliases. Completion
 * builds a new command, finishes it and passes it to the generator for the chosen shell. The
 * aliases come from one table that feeds both the printed snippet and the configuration edit; the
 * edit finds the user's file, sets both keys in it, saves it and then reports the path.
 */
#include "vanto/cli/util_commands.h"

#include <mutex>

#include "qv/config/config_edit.h"
#include "qv/config/toml_parser.h"
#include "qvcli/cli/completion_scripts.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/config/config_env.h"
#include "qvcli/output/terminal.h"
#include "vanto/cli/env_init.h"

namespace vanto {

namespace {

// The same setting is named twice: `key` is the full dotted path used to edit the configuration,
// `short_key` the name below the printed [aliases] heading. They have to agree, or the snippet and
// the saved file would define different aliases.
struct AliasEntry {
  std::string_view key;
  std::string_view short_key;
  std::string_view value;
};

// The values are TOML text, printed as they stand but parsed before being saved, so each must be a
// valid TOML value.
constexpr AliasEntry kAliases[] = {
    {"aliases.stack", "stack", R"(["util", "exec", "--", "qv-vanto", "stack"])"},
    {"aliases.vanto", "vanto", R"(["util", "exec", "--", "qv-vanto"])"},
};

// Writes `text` to standard output in one piece; throws the output's qv::IoError.
void write_stdout(std::string_view text) {
  std::shared_ptr<qv::cli::OutputStream> out = qv::cli::process_terminal_streams().out;
  std::lock_guard lock(out->mutex());
  out->write(text);
  out->flush();
}

}  // namespace

// The command is taken by value because build() changes it; the caller's object stays unfinished.
std::string generate_completion_script(CompletionShell shell, qv::cli::Command command) {
  command.build();
  switch (shell) {
    case CompletionShell::Bash:
      return qv::cli::bash_completion_script(command, "qv-vanto");
    case CompletionShell::Elvish:
      return qv::cli::elvish_completion_script(command, "qv-vanto");
    case CompletionShell::Fish:
      return qv::cli::fish_completion_script(command, "qv-vanto");
    case CompletionShell::Nushell:
      return qv::cli::nushell_completion_script(command, "qv-vanto");
    case CompletionShell::PowerShell:
      return qv::cli::powershell_completion_script(command, "qv-vanto");
    case CompletionShell::Zsh:
      return qv::cli::zsh_completion_script(command, "qv-vanto");
  }
  // Every enumerator returns above, so this is reached only by a number cast to the enumeration
  // from outside its range.
  return {};
}

void print_completion(CompletionShell shell) {
  write_stdout(generate_completion_script(shell, build_cli_command()));
}

void install_aliases(bool print) {
  if (print) {
    std::shared_ptr<qv::cli::OutputStream> out = qv::cli::process_terminal_streams().out;
    std::lock_guard lock(out->mutex());
    write_stdout("[aliases]\n");
    for (const AliasEntry& alias : kAliases) {
      write_stdout(std::string(alias.short_key) + " = " + std::string(alias.value) + "\n");
    }
    return;
  }
  qv::cli::ConfigEnv config_env = qv::cli::config_env_from_environment();
  qv::cli::RawConfig raw{base_config_with_env_layers(qv::cli::build_builtin_config_layers())};
  std::vector<qv::EditableConfigFile> files;
  try {
    files = qv::cli::user_config_file_for_edit(config_env, raw);
  } catch (const qv::Error& error) {
    // Thrown anew as a plain qv::Error, so only the message survives and not a more specific type.
    throw qv::Error(error.message());
  }
  if (files.empty()) throw qv::Error("could not determine user config path for qv");
  // The last file offered is the one edited. back() needs the check above, since calling it on an
  // empty vector is undefined.
  qv::EditableConfigFile& file = files.back();
  // Both aliases are set before the single save below, so a failure on the second one throws
  // before anything is saved. Each step adds its own prefix to the message, which tells a bad key,
  // a bad value and a failed edit apart.
  for (const AliasEntry& alias : kAliases) {
    qv::ConfigKeyPath name;
    try {
      name = qv::parse_dotted_config_key(alias.key);
    } catch (const qv::Error& error) {
      throw qv::Error("invalid config name '" + std::string(alias.key) + "': " + error.message());
    }
    qv::ConfigValue value;
    try {
      value = qv::toml::parse_value(alias.value);
    } catch (const qv::Error& error) {
      throw qv::Error("invalid TOML value '" + std::string(alias.value) + "': " + error.message());
    }
    try {
      qv::set_config_value(file, name, std::move(value));
    } catch (const qv::Error& error) {
      throw qv::Error("failed to set " + std::string(alias.key) + ": " + error.message());
    }
  }
  try {
    qv::save_config_file(file);
  } catch (const qv::Error& error) {
    throw qv::Error("failed to save config: " + error.message());
  }
  // Reached only after the save has succeeded, so the report never announces aliases that were not
  // stored.
  std::shared_ptr<qv::cli::OutputStream> err = qv::cli::process_terminal_streams().err;
  std::lock_guard lock(err->mutex());
  err->write("Aliases written to " + qv::config_file_path(file).string() +
             "\n\nYou can now use:\n"
             "  qv stack log       (instead of qv-vanto stack log)\n"
             "  qv stack submit    (instead of qv-vanto stack submit)\n"
             "  qv stack sync      (instead of qv-vanto stack sync)\n"
             "  qv vanto <cmd>     (instead of qv-vanto <cmd>)\n");
  err->flush();
}

}  // namespace vanto
