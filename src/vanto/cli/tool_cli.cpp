/*
 * Declares the command line as a tree of commands and turns the parsed matches back into a typed
 * Cli value. The two halves meet through text: the argument ids and subcommand names given to the
 * builders are the keys the readers look up later, so a rename has to be made on both sides.
 * build_cli_command puts the tree together from one builder per subcommand; cli_from_matches goes
 * down it again, group first and then subcommand, and fills one argument struct. The shell
 * argument also depends on order, as the position of a name becomes its enum value.
 */
#include "vanto/cli/tool_cli.h"

#include "qv/core/str_util.h"
#include "qvcli/cli/cli_error.h"

namespace vanto {

using qv::cli::Arg;
using qv::cli::ArgKind;
using qv::cli::ArgMatches;
using qv::cli::CliError;
using qv::cli::CliErrorKind;
using qv::cli::Command;
using qv::cli::help_with_details;
using qv::cli::StyledText;

namespace {

// These tables are help text only: they neither define nor check a setting. format_config_help
// prints them, and a line break inside a description starts a new indented line there.
constexpr ConfigHelpEntry kStackConfigHelp[] = {
    {"vanto.output", "Terminal output fidelity: \"modern\" (default) or \"classic\""},
    {"vanto.upstream-remote", "Override the upstream remote name for fork workflows (string)"},
    {"vanto.forges.<hostname>.type", "Forge type for a custom hostname: \"github\" or \"gitlab\""},
};
// The default named here is the one configured_output_fidelity falls back to. kStackConfigHelp
// describes the same key, so a change of the default touches both tables and that function.
constexpr ConfigHelpEntry kLogConfigHelp[] = {
    {"vanto.output",
     "Terminal output fidelity: \"modern\" (default) or \"classic\".\nControls status badge "
     "rendering and link format."},
};
// `vanto.auto-clean` is described here and in kSyncConfigHelp in different words; a change of its
// default has to reach both.
constexpr ConfigHelpEntry kSubmitConfigHelp[] = {
    {"vanto.auto-accept-changes",
     "Skip the push-confirmation prompt (bool, default: unset).\nSet, it wins over --auto-accept: "
     "false asks even with the flag."},
    {"vanto.auto-clean", "Remove closed CRs from tracking automatically (bool, default: true)."},
};
constexpr ConfigHelpEntry kSyncConfigHelp[] = {
    {"vanto.auto-clean",
     "Remove stale/inactive CRs from tracking automatically (bool, default: true)."},
};

qv::cli::HelpStyles tool_help_styles() {
  using qv::cli::AnsiColor;
  qv::cli::HelpStyles styles;
  styles.header = {.bold = true, .foreground = AnsiColor::Yellow};
  styles.error = {.bold = true, .foreground = AnsiColor::Red};
  styles.usage = {.bold = true, .foreground = AnsiColor::Yellow};
  styles.literal = {.bold = true, .foreground = AnsiColor::Green};
  styles.placeholder = {.foreground = AnsiColor::Green};
  styles.valid = {.foreground = AnsiColor::Green};
  styles.invalid = {.foreground = AnsiColor::Yellow};
  // Taken from the library's standard styles, so it follows them, while the styles above are fixed
  // here.
  styles.context_value = qv::cli::HelpStyles::standard().context_value;
  return styles;
}

// What `--allow-inactive` of `stack submit` and `stack sync` says after its short help.
constexpr std::string_view kAllowInactiveDetails =
    "Allow tracking closed and merged change requests when fetching them from remote.\n\nBy "
    "default, qv-vanto will only track change requests that are open, or in draft.";
// The same for `--draft` and `--no-draft`.
constexpr std::string_view kDraftDetails = "By default, the user is prompt to choose the CR state.";

// `id` is the key read_flag looks up and `long_name` is what the user types. They differ in their
// separators, as in "dry_run" and "dry-run", and a mix-up compiles because both are plain strings.
Arg flag(std::string id, std::string long_name, std::string value_name, std::string help) {
  Arg arg(std::move(id));
  arg.long_name(std::move(long_name))
      .value_name(std::move(value_name))
      .kind(ArgKind::Flag)
      .help(std::move(help));
  return arg;
}

// `arg` with a long help that goes on from its short one (help_with_details).
Arg with_details(Arg arg, std::string_view details) {
  arg.long_help(help_with_details(arg.get_help(), details));
  return arg;
}

// The command's short text and a long one that goes on from it (help_with_details).
void about_with_details(Command& command, std::string about, std::string_view details) {
  command.long_about(help_with_details(about, details));
  command.about(std::move(about));
}

// Used for both `stack` and `util`, which do nothing by themselves: the work is in their
// subcommands.
Command group_command(std::string name) {
  Command command(std::move(name));
  command.subcommand_required().arg_required_else_help();
  return command;
}

Command clean_command() {
  Command command("clean");
  command.arg(
      flag("dry_run", "dry-run", "DRY_RUN", "Show what would be removed without making changes"));
  about_with_details(
      command, "Remove stale and inactive change request entries from local tracking",
      "Stale entries are bookmarks that no longer exist in the repository. Inactive entries are "
      "change requests that are closed or merged on the forge. Both kinds are removed by default.");
  return command;
}

Command log_command() {
  Command command("log");
  // No default value is declared: without `-r`, LogArgs receives an empty optional, and the
  // default range in the help is only described here, not filled in.
  command.arg(with_details(Arg("revisions")
                               .short_name('r')
                               .long_name("revisions")
                               .value_name("REVISIONS")
                               .kind(ArgKind::One)
                               .help("Which revisions to show bookmarks for"),
                           "Accepts any qv revset expression. Only bookmarks whose commit falls "
                           "within the evaluated set are shown.\n\nDefaults to all local bookmarks "
                           "(equivalent to `trunk()..bookmarks()`). Use `-r 'trunk()..@'` to see "
                           "only the current stack."));
  command.about("Show the bookmark DAG with change request status");
  command.after_long_help(format_config_help(kLogConfigHelp));
  return command;
}

Command submit_command() {
  Command command("submit");
  // sync_command declares the same id without a clash, because each subcommand is read from its
  // own matches. The long text is shared with it as well, while the short texts are separate.
  command.arg(with_details(flag("allow_inactive", "allow-inactive", "ALLOW_INACTIVE",
                                "Allow intactive (merged and closed) change requests to be tracked")
                               .default_value("false"),
                           kAllowInactiveDetails));
  command.arg(with_details(
      flag("auto_accept", "auto-accept", "AUTO_ACCEPT", "Auto accepts pushing untracked changes"),
      "By default, the user will be prompted if some changes are untracked. If the --auto-accept "
      "flag is passed, untracked changes will be automatically pushed.\n\n"
      "The configuration wins over this flag: set to false, `vanto.auto-accept-changes` asks even "
      "with --auto-accept; set to true, it pushes without asking also without the flag.\n\n"
      "[config: `vanto.auto-accept-changes`]"));
  // The long help is written out whole here, so its first line repeats the short help by hand and
  // has to be changed together with it.
  command.arg(flag("auto_track_bookmarks", "auto-track-bookmarks", "AUTO_TRACK_BOOKMARKS",
                   "Auto track bookmarks")
                  .long_help("Auto track bookmarks\n\nWhen a bookmark has no remote, allow them to "
                             "be tracked directly when submitting changes."));
  // `--draft` and `--no-draft` each name the other as a conflict, so SubmitArgs never has both
  // set. Both false is a third state, meaning that neither was given, and it has to stay distinct
  // from an explicit `--no-draft`.
  command.arg(with_details(flag("draft", "draft", "DRAFT", "Set the change request in draft state")
                               .conflicts_with("no_draft"),
                           kDraftDetails));
  command.arg(with_details(
      flag("no_draft", "no-draft", "NO_DRAFT", "Set the change request in non-draft state")
          .conflicts_with("draft"),
      kDraftDetails));
  command.about("Submit the current stack of bookmarks for review");
  command.after_long_help(format_config_help(kSubmitConfigHelp));
  return command;
}

Command sync_command() {
  Command command("sync");
  command.arg(flag("force", "force", "FORCE",
                   "Re-discover change requests even for bookmarks that are already tracked"));
  command.arg(with_details(flag("allow_inactive", "allow-inactive", "ALLOW_INACTIVE",
                                "Allow inactive (merged and closed) change requests to be tracked")
                               .default_value("false"),
                           kAllowInactiveDetails));
  // The flag defaults to off, and its help promises that the stack is then left where it is while
  // the trunk is still fetched.
  command.arg(
      with_details(flag("restack", "restack", "RESTACK", "Restack the current stack onto trunk"),
                   "By default, latest version of the trunk is fetched, but the stack is not "
                   "rebased."));
  command.about("Discover and track existing change requests for bookmarks in the stack");
  command.after_long_help(format_config_help(kSyncConfigHelp));
  return command;
}

Command untrack_command() {
  Command command("untrack");
  // A positional argument, as it has no long or short name. It is not required, so `stack untrack`
  // alone parses to an empty list with all_inactive false, and run_stack_untrack then removes
  // nothing. Names and `--all-inactive` exclude each other here; the command itself would handle
  // the inactive records first and the names after them.
  command.arg(Arg("bookmarks")
                  .value_name("BOOKMARKS")
                  .kind(ArgKind::Several)
                  .values_per_occurrence(1)
                  .conflicts_with("all_inactive")
                  .help("Bookmark names to stop tracking"));
  command.arg(flag("all_inactive", "all-inactive", "ALL_INACTIVE",
                   "Remove all entries whose change request is closed or merged on the forge"));
  about_with_details(command, "Stop tracking change requests for specific bookmarks",
                     "Removes the bookmark-to-CR mapping from local storage so that a new change "
                     "request can be created on the next `stack submit`.");
  return command;
}

// The six accepted texts of `shell`, without aliases or help.
std::vector<qv::cli::PossibleValue> shell_values() {
  std::vector<qv::cli::PossibleValue> values;
  // Keeps the order of completion_shell_names, which parse_shell_value relies on when it turns the
  // matched index into a shell.
  for (const std::string& name : completion_shell_names()) values.push_back({name, {}, "", false});
  return values;
}

Command completion_command() {
  Command command("completion");
  command.arg(Arg("shell")
                  .value_name("SHELL")
                  .kind(ArgKind::One)
                  .required()
                  .value_parser(qv::cli::ValueParser(
                      [](const Command& cmd, const Arg* arg, std::string_view raw) {
                        // The std::any has to hold exactly a CompletionShell, since
                        // util_command_from asks for that type. The values passed next to the
                        // parser describe the accepted names; the conversion itself matches
                        // against a fresh shell_values().
                        return std::any(parse_shell_value(cmd, arg, raw));
                      },
                      shell_values()))
                  .help("The shell to generate completions for"));
  // The dynamic form first: only the program itself knows the keys and values of `--config`.
  about_with_details(
      command, "Print a command-line-completion script",
      "The fullest completion comes from the program itself, asked at each Tab: commands, options, "
      "directories for `--repository`, and the keys and values of `--config`. Register it with "
      "one line in the shell's start-up file:\n\n"
      "- Bash (~/.bashrc): `eval \"$(COMPLETE=bash qv-vanto)\"`\n"
      "- Zsh (~/.zshrc, after `compinit`): `eval \"$(COMPLETE=zsh qv-vanto)\"`\n"
      "- Fish (~/.config/fish/config.fish): `COMPLETE=fish qv-vanto | source`\n"
      "- Elvish (~/.config/elvish/rc.elv): `eval (env COMPLETE=elvish qv-vanto | slurp)`\n"
      "- PowerShell ($PROFILE): `$env:COMPLETE = 'powershell'; qv-vanto | Out-String | "
      "Invoke-Expression; Remove-Item Env:\\COMPLETE`\n\n"
      "This command prints a static script instead, which completes commands and options "
      "without running the program but offers no configuration keys or values:\n\n"
      "- Bash: `source <(qv-vanto util completion bash)`\n"
      "- Zsh (after `compinit`): `source <(qv-vanto util completion zsh)`\n"
      "- Fish: `qv-vanto util completion fish | source`\n"
      "- Elvish: `eval (qv-vanto util completion elvish | slurp)`\n"
      "- Nushell: `qv-vanto util completion nushell | save -f \"completions-qv-vanto.nu\"`, then "
      "`use \"completions-qv-vanto.nu\" *`\n"
      "- PowerShell: `qv-vanto util completion power-shell | Out-String | Invoke-Expression`");
  return command;
}

Command install_aliases_command() {
  Command command("install-aliases");
  command.arg(flag("print", "print", "PRINT",
                   "Print the TOML snippet to stdout instead of writing to the qv config file"));
  about_with_details(
      command, "Register qv aliases so qv-vanto commands can be invoked as qv subcommands",
      "By default this writes the aliases directly to the user-level qv config file "
      "(`~/.config/qv/config.toml` or equivalent). Use `--print` to preview the TOML snippet "
      "without modifying any file.\n\nThe following aliases are installed:\n\n- `qv stack <cmd>` "
      "→ `qv-vanto stack <cmd>` - `qv vanto <cmd>` → `qv-vanto <cmd>`");
  return command;
}

// A second check behind subcommand_required: the readers hold matches whose subcommand is optional
// by type, so its absence needs an error of its own.
CliError missing_subcommand() {
  return CliError(CliErrorKind::MissingSubcommand,
                  "a subcommand is required but one was not provided");
}

// Also what a maintainer meets after adding a builder without a matching branch in the readers:
// the command line parses, and the conversion then throws this.
CliError unknown_subcommand(std::string_view name) {
  return CliError(CliErrorKind::InvalidSubcommand,
                  "the subcommand '" + std::string(name) + "' wasn't recognized");
}

// A flag the user left off is expected to hold a stored false. Having no value at all is a
// different case and throws, so it cannot pass for false.
bool read_flag(const ArgMatches& matches, std::string_view id) {
  std::optional<bool> value = matches.get_one<bool>(id);
  if (!value) throw CliError::missing_entry(id);
  return *value;
}

StackCommand stack_command_from(const std::string& name, const ArgMatches& m) {
  if (name == "clean") return CleanArgs{read_flag(m, "dry_run")};
  if (name == "log") return LogArgs{m.get_one<std::string>("revisions")};
  if (name == "submit") {
    // The values fill SubmitArgs by position. All five are bool, so a swapped pair would compile
    // and silently exchange two options; the order here has to follow the struct's fields.
    return SubmitArgs{read_flag(m, "allow_inactive"), read_flag(m, "auto_accept"),
                      read_flag(m, "auto_track_bookmarks"), read_flag(m, "draft"),
                      read_flag(m, "no_draft")};
  }
  if (name == "sync") {
    // Filled by position like SubmitArgs, with the same need to keep to the order of the fields.
    return SyncArgs{read_flag(m, "force"), read_flag(m, "allow_inactive"), read_flag(m, "restack")};
  }
  if (name == "untrack") {
    return UntrackArgs{m.get_many<std::string>("bookmarks"), read_flag(m, "all_inactive")};
  }
  throw unknown_subcommand(name);
}

UtilCommand util_command_from(const std::string& name, const ArgMatches& m) {
  if (name == "completion") {
    std::optional<CompletionShell> shell = m.get_one<CompletionShell>("shell");
    // The argument is declared required, so a parsed command line has it; the check keeps the
    // dereference below from ever reading an empty optional.
    if (!shell) throw CliError::missing_entry("shell");
    return CompletionArgs{*shell};
  }
  if (name == "install-aliases") return InstallAliasesArgs{read_flag(m, "print")};
  throw unknown_subcommand(name);
}

}  // namespace

// The order is part of the contract: parse_shell_value casts a name's position to CompletionShell.
// A new shell needs its enumerator at the same position. run_main keeps a separate list for the
// COMPLETE variable, with "powershell" as one word and no "nushell", so the two are not
// interchangeable.
const std::vector<std::string>& completion_shell_names() {
  static const std::vector<std::string> names = {"bash",    "elvish",      "fish",
                                                 "nushell", "power-shell", "zsh"};
  return names;
}

// Builds a new tree at each call. run_main also hands this function itself to the completion code,
// so a command or option added here reaches both parsing and completion.
Command build_cli_command() {
  Command command("qv-vanto");
  command.version("0.3.0");
  command.about("CLI for qv-vanto — stacked change requests for Quarvel VCS");
  command.help_styles(tool_help_styles());
  command.subcommand_required().arg_required_else_help();
  // Adds the options that global_args_from_matches reads back. The command is moved in and handed
  // back, so the result has to be assigned before more is added.
  command = qv::cli::global_args_define(std::move(command));

  Command stack = group_command("stack");
  stack.about("Manage the bookmark stack");
  stack.after_long_help(format_config_help(kStackConfigHelp));
  command.subcommand(define_cli_subcommands(std::move(stack)));

  Command util = group_command("util");
  util.about("Miscellaneous utility commands");
  util.subcommand(completion_command());
  util.subcommand(install_aliases_command());
  command.subcommand(std::move(util));
  return command;
}

// Takes the command by value and returns it extended, so the caller has to use the result. Each
// name added here needs its branch in stack_command_from.
Command define_cli_subcommands(Command stack) {
  stack.subcommand(clean_command());
  stack.subcommand(log_command());
  stack.subcommand(submit_command());
  stack.subcommand(sync_command());
  stack.subcommand(untrack_command());
  return stack;
}

// Lays out a heading, then each key indented by 6 spaces with its description lines indented by
// 10. It uses tool_help_styles, so the section matches the colours of the rest of the help.
StyledText format_config_help(std::span<const ConfigHelpEntry> entries) {
  qv::cli::HelpStyles styles = tool_help_styles();
  StyledText text;
  text.append("Configuration:", styles.header);
  text.append("\n");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text.append("      ");
    text.append(entries[i].key, styles.literal);
    text.append("\n");
    std::string_view rest = entries[i].description;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      // Without a line break `end` is npos, and substr then takes all that is left. "a\nb" gives
      // the lines "a" and "b"; a break at the very end adds no empty line, because `rest` is empty
      // by then.
      std::string_view line = rest.substr(0, end);
      text.append("          ");
      text.append(line);
      text.append("\n");
      // npos has to be tested first: npos + 1 wraps to 0, which would keep the whole text in
      // `rest` and never end the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // A blank line goes between entries but not after the last one.
    if (i + 1 < entries.size()) text.append("\n");
  }
  return text;
}

Cli cli_from_matches(ArgMatches matches) {
  // The command given here is only a placeholder to make the value complete; each path that
  // reaches the return replaces it. The global options are read while `matches` is still whole,
  // before the subcommand is taken out.
  Cli cli{qv::cli::global_args_from_matches(matches), UtilArgs{InstallAliasesArgs{}}};
  auto top = matches.remove_subcommand();
  if (!top) throw missing_subcommand();
  // These names refer into `top`, so taking the inner subcommand out below changes the matches
  // held there.
  auto& [group, group_matches] = *top;
  // Checked before the inner level, so an unknown group is reported under its own name. It also
  // leaves "util" as the only possibility in the else branch below.
  if (group != "stack" && group != "util") throw unknown_subcommand(group);
  auto sub = group_matches.remove_subcommand();
  if (!sub) throw missing_subcommand();
  if (group == "stack") {
    cli.command = StackArgs{stack_command_from(sub->first, sub->second)};
  } else {
    cli.command = UtilArgs{util_command_from(sub->first, sub->second)};
  }
  return cli;
}

OutputFidelity configured_output_fidelity(const qv::StackedConfig& settings) {
  std::string text;
  try {
    text = qv::config_get_string(settings, "vanto.output");
  } catch (const qv::Error&) {
    // A setting that cannot be read as a string, for instance because it is not set, counts as the
    // default and is not reported. Exceptions other than qv::Error pass through.
    return OutputFidelity::Modern;
  }
  // Letter case is ignored, so "Classic" selects the classic output. Other texts, misspellings
  // included, give the modern one without a message.
  return qv::ascii_equal_ignore_case(text, "classic") ? OutputFidelity::Classic
                                                      : OutputFidelity::Modern;
}

CompletionShell parse_shell_value(const Command& command, const Arg* arg, std::string_view raw) {
  // Never case-insensitive: `shell` is not declared so.
  std::size_t index = qv::cli::match_possible_value(command, arg, raw, shell_values());
  // The cast is unchecked and holds only while the enumerators follow completion_shell_names:
  // "bash" is index 0, "fish" 2 and "zsh" 5.
  return static_cast<CompletionShell>(index);
}

}  // namespace vanto
