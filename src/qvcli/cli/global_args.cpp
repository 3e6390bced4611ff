/*
 * Defines the options shared by the whole command line and turns their parsed matches into plain
 * structs. The definition side nests: args_define calls global_args_define, which ends by calling
 * early_args_define, and the Command is moved through the chain and handed back. The extraction
 * side mirrors it, with args_from_matches calling global_args_from_matches and that calling
 * early_args_from_matches. The two sides are tied only by the id strings, such as "at_operation",
 * so renaming an id means changing both. The early options can also be defined and read on their
 * own.
 */
#include "qvcli/cli/global_args.h"

#include "qv/core/docs_address.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/commands/completer_names.h"

namespace qv::cli {

namespace {

constexpr std::string_view kTutorialAddress = joined<kDocsAddress, "latest/tutorial/">;

// Ids use underscores and long names use hyphens, as in "no_pager" and "no-pager". Lookups in the
// matches and group membership go by id, so the hyphenated spelling must not be used there.
Arg global_flag(std::string id, std::string long_name) {
  Arg arg(std::move(id));
  arg.long_name(std::move(long_name)).kind(ArgKind::Flag).global();
  return arg;
}

// The kind decides how the value has to be read back: the ArgKind::One options go through
// remove_one, the ArgKind::Repeatable ones through take_indexed.
Arg global_value(std::string id, std::string long_name, std::string value_name, ArgKind kind) {
  Arg arg(std::move(id));
  arg.long_name(std::move(long_name)).value_name(std::move(value_name)).kind(kind).global();
  return arg;
}

// A flag's value; the parser gives every flag it defines an entry, so a missing one means the
// definition lacks it.
bool take_flag(ArgMatches& matches, std::string_view id) {
  std::optional<bool> value = matches.remove_one<bool>(id);
  // Tests whether an entry exists, not what it holds: a flag that is present with the value false
  // passes and returns false.
  if (!value) throw CliError::missing_entry(id);
  return *value;
}

// Moves the values of a repeatable option out of the matches, each paired with its recorded index.
// An option with no entry gives an empty vector rather than an error, unlike take_flag.
std::vector<IndexedValue> take_indexed(ArgMatches& matches, std::string_view id) {
  std::vector<IndexedValue> out;
  const MatchedArg* found = matches.find(id);
  if (!found) return out;
  std::vector<std::string> values = matches.get_many<std::string>(id);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Values and indices are matched by position. If there are fewer indices than values, say
    // three values and two indices, the third value gets index 0 instead of reading past the end.
    out.push_back({i < found->indices.size() ? found->indices[i] : 0, std::move(values[i])});
  }
  // Must stay after the loop, because found points at the entry being erased and its indices are
  // read there.
  matches.erase(id);
  return out;
}

}  // namespace

// Takes the command by value and returns it, so a caller has to use the result; the object moved
// in is no longer the configured one.
Command args_define(Command command) {
  command.group(ArgGroup("Args").multiple(true));
  command = global_args_define(std::move(command));
  command.about("Quarvel (An experimental VCS)");
  command.long_about(
      "Quarvel (An experimental VCS)\n\nTo get started, see the tutorial [`qv help -k "
      "tutorial`].\n\n[`qv help -k tutorial`]: " +
      std::string(kTutorialAddress));
  return command;
}

Command global_args_define(Command command) {
  command.next_help_heading("Global Options");
  command.group(ArgGroup("GlobalArgs").multiple(true));
  command.arg(global_value("repository", "repository", "REPOSITORY", ArgKind::One)
                  .short_name('R')
                  .value_hint(ValueHint::DirPath)
                  .help("Path to repository to operate on")
                  .long_help("Path to repository to operate on\n\nBy default, Quarvel searches for "
                             "the closest .qv/ directory in an ancestor of the current working "
                             "directory."));
  command.arg(
      global_flag("ignore_working_copy", "ignore-working-copy")
          .help("Don't snapshot the working copy, and don't update it")
          .long_help("Don't snapshot the working copy, and don't update it\n\nBy default, Quarvel "
                     "snapshots the working copy at the beginning of every command. The working "
                     "copy is also updated at the end of the command, if the command modified the "
                     "working-copy commit (`@`). If you want to avoid snapshotting the working "
                     "copy and instead see a possibly stale working-copy commit, you can use "
                     "`--ignore-working-copy`. This may be useful e.g. in a command prompt, "
                     "especially if you have another process that commits the working "
                     "copy.\n\nLoading the repository at a specific operation with "
                     "`--at-operation` implies `--ignore-working-copy`."));
  command.arg(global_flag("ignore_immutable", "ignore-immutable")
                  .help("Allow rewriting immutable commits")
                  .long_help("Allow rewriting immutable commits\n\nBy default, Quarvel prevents "
                             "rewriting commits in the configured set of immutable commits. This "
                             "option disables that check and lets you rewrite any commit but the "
                             "root commit.\n\nThis option only affects the check. It does not "
                             "affect the `immutable_heads()` revset or the `immutable` template "
                             "keyword."));
  // Held in a named variable because attach_completion changes the Arg in place, which has to
  // happen before it is passed to the command.
  Arg at_operation = global_value("at_operation", "at-operation", "AT_OPERATION", ArgKind::One);
  attach_completion(at_operation, "complete_operations", "");
  command.arg(
      at_operation.alias("at-op", true)
          .help("Operation to load the repo at")
          .long_help(
              "Operation to load the repo at\n\nOperation to load the repo at. By default, Quarvel "
              "loads the repo at the most recent operation, or at the merge of the divergent "
              "operations if any.\n\nYou can use `--at-op=<operation ID>` to see what the repo "
              "looked like at an earlier operation. For example `qv --at-op=<operation ID> st` "
              "will show you what `qv st` would have shown you when the given operation had just "
              "finished. `--at-op=@` is pretty much the same as the default except that divergent "
              "operations will never be merged.\n\nUse `qv op log` to find the operation ID you "
              "want. Any unambiguous prefix of the operation ID is enough.\n\nWhen loading the "
              "repo at an earlier operation, the working copy will be ignored, as if "
              "`--ignore-working-copy` had been specified.\n\nIt is possible to run mutating "
              "commands when loading the repo at an earlier operation. Doing that is equivalent "
              "to having run concurrent commands starting at the earlier operation. There's "
              "rarely a reason to do that, but it is possible."));
  command.arg(global_flag("debug", "debug").help("Enable debug logging"));
  // Added last, so the early options follow `--debug` in declaration order, which is also the
  // order the completion scripts offer them in.
  return early_args_define(std::move(command));
}

Command early_args_define(Command command) {
  // Members are listed by id before the args themselves are added below. A new early option needs
  // its id here as well as its own arg call.
  command.group(ArgGroup("EarlyArgs")
                    .multiple(true)
                    .arg("color")
                    .arg("quiet")
                    .arg("no_pager")
                    .arg("config")
                    .arg("config_file"));
  std::vector<PossibleValue> colors;
  // Runs parallel to colors: both are filled in the same loop, so position 2 is ColorChoice::Debug
  // in each. Adding to one without the other would shift the pairing of text and value.
  std::vector<ColorChoice> choices;
  for (ColorChoice choice :
       {ColorChoice::Always, ColorChoice::Never, ColorChoice::Debug, ColorChoice::Auto}) {
    colors.push_back({std::string(fmt_color_choice(choice)), {}, "", false});
    choices.push_back(choice);
  }
  // The parser is built from ColorChoice values, which is why early_args_from_matches asks for a
  // ColorChoice and not a string.
  command.arg(global_value("color", "color", "WHEN", ArgKind::One)
                  .value_parser(ValueParser::enumerated(std::move(colors), std::move(choices)))
                  .help("When to colorize output"));
  command.arg(global_flag("quiet", "quiet")
                  .help("Silence non-primary command output")
                  .long_help("Silence non-primary command output\n\nFor example, `qv file list` "
                             "will still list files, but it won't tell you if the working copy "
                             "was snapshotted or if descendants were rebased.\n\nWarnings and "
                             "errors will still be printed."));
  command.arg(global_flag("no_pager", "no-pager").help("Disable the pager"));
  Arg config = global_value("config", "config", "NAME=VALUE", ArgKind::Repeatable);
  attach_completion(config, "complete_config_key_value", "");
  command.arg(config.help("Additional configuration options (can be repeated)")
                  .long_help("Additional configuration options (can be repeated)\n\nThe name "
                             "should be specified as TOML dotted keys. The value should be "
                             "specified as a TOML expression. If string value isn't enclosed by "
                             "any TOML constructs (such as array notation), quotes can be "
                             "omitted."));
  command.arg(global_value("config_file", "config-file", "PATH", ArgKind::Repeatable)
                  .value_hint(ValueHint::FilePath)
                  .help("Additional configuration files (can be repeated)"));
  return command;
}

// Consumes entries from the matches as it goes. If take_flag throws for a missing flag, the
// options handled before it have already been removed, so the matches should not be reused after a
// failure.
GlobalArgs global_args_from_matches(ArgMatches& matches) {
  GlobalArgs args;
  // Stays empty when the option was not given, so the caller can tell that apart from an explicit
  // path.
  args.repository = matches.remove_one<std::string>("repository");
  args.ignore_working_copy = take_flag(matches, "ignore_working_copy");
  args.ignore_immutable = take_flag(matches, "ignore_immutable");
  args.at_operation = matches.remove_one<std::string>("at_operation");
  args.debug = take_flag(matches, "debug");
  args.early_args = early_args_from_matches(matches);
  return args;
}

// Unlike the flags in global_args_from_matches, quiet and no_pager are stored without take_flag,
// so a missing entry stays absent and does not throw.
EarlyArgs early_args_from_matches(ArgMatches& matches) {
  EarlyArgs args;
  args.color = matches.remove_one<ColorChoice>("color");
  args.quiet = matches.remove_one<bool>("quiet");
  args.no_pager = matches.remove_one<bool>("no_pager");
  // `--config` and `--config-file` end up in separate lists, so the relative order of the two
  // options survives only in the index kept with each value.
  args.config = take_indexed(matches, "config");
  args.config_file = take_indexed(matches, "config_file");
  return args;
}

Args args_from_matches(const ArgMatches& matches) {
  // The extractors remove what they read, so they work on a copy and the caller's const matches
  // keep all their entries.
  ArgMatches copy = matches;
  return Args{global_args_from_matches(copy)};
}

}  // namespace qv::cli
