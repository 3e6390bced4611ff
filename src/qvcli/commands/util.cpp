/*
 * Declares the `util` command group and the arguments of its six subcommands. The group's function
 * at the end maps each subcommand word to one of the functions before it, and each of those
 * applies a static spec to the command it receives. Nothing here carries out a command; the specs
 * only say what is accepted and what the help shows. Several help texts hold shell or
 * configuration examples whose line order and quoting matter.
 */
#include "qv/core/docs_address.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// The shell is a required positional argument, checked by `shell_choice_value()`. In the Zsh
// example `compinit` has to come before the sourced script, because it sets up the completion
// system that such a script registers with.
Command util_completion_args_define(Command command) {
  // The description is joined from three parts at compile time. No slash is written between
  // `kDocsAddress` and "latest/", so the constant has to end in one.
  static const RecordSpec spec = {
      .name = "UtilCompletionArgs",
      .fields =
          {
              ArgSpec{.id = "shell",
                      .kind = ArgKind::One,
                      .value = shell_choice_value(),
                      .required = true},
          },
      .about = "Print a command-line-completion script",
      .details =
          joined<"Apply it by adding a line to the startup file of your shell:\n"
                 "\n"
                 "Bash:\n"
                 "\n"
                 "    source <(qv util completion bash)\n"
                 "\n"
                 "Fish:\n"
                 "\n"
                 "    qv util completion fish | source\n"
                 "\n"
                 "Nushell: save the script once and use it from your config file:\n"
                 "\n"
                 "    qv util completion nushell | save -f ~/completions-qv.nu\n"
                 "    use ~/completions-qv.nu *\n"
                 "\n"
                 "Zsh:\n"
                 "\n"
                 "    autoload -U compinit\n"
                 "    compinit\n"
                 "    source <(qv util completion zsh)\n"
                 "\n"
                 "See ",
                 kDocsAddress, "latest/install-and-setup/#command-line-completion for more.">,
  };
  return apply_record(std::move(command), spec);
}

// Declares no fields, so the subcommand has no arguments of its own.
Command util_config_schema_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "UtilConfigSchemaArgs",
      .about = "Print the JSON schema for the qv TOML config format",
  };
  return apply_record(std::move(command), spec);
}

// `command` takes one word and `args` takes the rest, possibly none: `util exec -- my-qv-script a
// b` gives the command `my-qv-script` with arguments `a` and `b`. Flags meant for the program have
// to follow `--`, or they are parsed as flags of this command.
Command util_exec_args_define(Command command) {
  // In the inline script example the words after `--` are bash, `-c`, the script and an empty
  // string. Called with `a b`, the alias runs bash with the empty string as `$0`, `a` as `$1` and
  // `b` as `$2`. Without the empty string `a` would become `$0` and be missing from `$@`. The
  // escaped triple quotes are TOML's multi-line string, which lets the script span lines.
  static const RecordSpec spec = {
      .name = "UtilExecArgs",
      .fields =
          {
              ArgSpec{.id = "command",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .help = "External command to execute"},
              ArgSpec{.id = "args",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .hint = ValueHint::FilePath,
                      .help = "Arguments to pass to the external command"},
          },
      .about = "Execute an external command via qv",
      .details =
          "The command sees the environment variable `QV_WORKSPACE_ROOT`. This is meant for "
          "aliases that run arbitrary programs. Such an alias runs arbitrary code: treat it with "
          "the same care as a command typed into a terminal.\n"
          "\n"
          "This feature may be removed, or replaced by an embedded scripting language, in a later "
          "release.\n"
          "\n"
          "An alias that runs a script; the `--` makes the flags given to the alias reach the "
          "script instead of being parsed by qv:\n"
          "\n"
          "    [aliases]\n"
          "    my-script = [\"util\", \"exec\", \"--\", \"my-qv-script\"]\n"
          "\n"
          "A Bash script written into the configuration itself; the trailing empty string becomes "
          "the script's `$0`, and the alias's arguments follow as `$1`, `$2` and so on:\n"
          "\n"
          "    [aliases]\n"
          "    my-inline-script = [\"util\", \"exec\", \"--\", \"bash\", \"-c\", \"\"\"\n"
          "    set -euo pipefail\n"
          "    echo \"arguments: $@\"\n"
          "    \"\"\", \"\"]\n"
          "\n"
          "No shebang line is needed: the alias names the interpreter.",
  };
  return apply_record(std::move(command), spec);
}

// `expire` is declared as plain text without a default or a list of possible values. The two-week
// threshold and the word "now" stand only in the help text here, so a change to either in the
// command's behaviour needs this text changed with it.
Command util_gc_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "UtilGcArgs",
      .fields =
          {
              ArgSpec{.id = "expire",
                      .long_name = "expire",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .help = "Time threshold",
                      .details =
                          "By default, only obsolete objects and operations older than 2 weeks are "
                          "pruned.\n\nAt present only the string \"now\" is accepted; arbitrary "
                          "absolute and relative timestamps will be supported in a later release."},
          },
      .about = "Run backend-dependent garbage collection",
      .details =
          "To collect old operations and the commits and objects they reference, first abandon the "
          "old operations with `qv op abandon ..<some old operation>`, then run `qv util gc`.",
  };
  return apply_record(std::move(command), spec);
}

// The path is required and has no default, so a bare `util install-man-pages` is refused and no
// directory is picked on the user's behalf. It goes through `path_value()`, not the plain text
// parser that the exec and gc arguments use.
Command util_install_man_pages_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "UtilInstallManPagesArgs",
      .fields =
          {
              ArgSpec{.id = "path",
                      .kind = ArgKind::One,
                      .value = path_value(),
                      .required = true,
                      .help = "The path where manpages will installed. An example path might be "
                              "`/usr/share/man`. The provided path will be appended with "
                              "`man1`, etc., as appropriate"},
          },
      .about = "Install Quarvel's manpages to the provided path",
  };
  return apply_record(std::move(command), spec);
}

// Takes no arguments of its own. The word typed for it, `markdown-help`, is set in the table of
// `util_command_define`, not by the spec name here.
Command markdown_help_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "UtilMarkdownHelp",
      .about = "Print the CLI help for all subcommands in Markdown",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// The only function here visible outside the file; the subcommand functions sit in the unnamed
// namespace and are reached through this table.
Command util_command_define(Command command) {
  // A new subcommand needs an entry here as well as its own function, or it cannot be typed. No
  // entry declares an alias, unlike those of the `tag` group.
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "completion", .define = util_completion_args_define},
              {.name = "config-schema", .define = util_config_schema_args_define},
              {.name = "exec", .define = util_exec_args_define},
              {.name = "gc", .define = util_gc_args_define},
              {.name = "install-man-pages", .define = util_install_man_pages_args_define},
              {.name = "markdown-help", .define = markdown_help_args_define},
          },
      .about = "Infrequently used commands such as for generating shell completions",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
