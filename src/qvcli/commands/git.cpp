/*
 * Declares the git command group: a choice table of nine subcommands, and the argument records for
 * clone, export, import, init and root. git_command_define is the way in, and the row for the
 * typed word leads to the function that applies the arguments. The help texts on colocation are
 * constants because clone and init offer the same pair of flags. Parsing rejects conflicting
 * flags, but which layout results when neither is given is decided later, from the `git.colocate`
 * setting.
 */
#include "qv/core/docs_address.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Shared by clone and init, so its wording has to fit both a fresh clone and a newly created repo.
constexpr std::string_view kColocateHelp = "Colocate the Quarvel repo with the git repo";
// A StaticText and not a string_view like its neighbours, because init passes it to joined as a
// template argument, which a std::string_view cannot be. Clone uses the same constant directly as
// its details.
constexpr StaticText kColocateDetails =
    "The repo is then also a valid Git repo, with a `.git` directory at its top level, on which "
    "both `qv` and `git` commands work. This is the default; the flag only has an effect when "
    "`git.colocate` is set to `false`.";
constexpr std::string_view kNoColocateHelp =
    "Disable colocation of the Quarvel repo with the git repo";
// Used unchanged by both commands. Anything that is true of only one of them belongs in that
// command's record, the way init appends a sentence to the text for --colocate.
constexpr std::string_view kNoColocateDetails =
    "The Git repository that holds most of the repo data is then hidden in a subdirectory of the "
    "`.qv` directory, so that Git tools and plain `git` commands cannot operate on the repo.";

// Takes a required source and an optional destination as positionals, in that order, so a single
// word is always the source. The default directory name cannot be written in the record, since it
// depends on the source; it has to be worked out after parsing.
Command git_clone_args_define(Command command) {
  // Ids and option names differ in places: --remote is stored as remote_name and --branch as
  // branches, and code that reads the result needs the id. no_colocate lists colocate as a
  // conflict, again by id, so giving both is an error; giving neither is valid and leaves the
  // choice open. depth, fetch_tags and branches have no default, so an omitted one can be told
  // apart from any typed value. For branches, absence means that all of them are fetched.
  static const RecordSpec spec = {
      .name = "GitCloneArgs",
      .fields =
          {
              ArgSpec{.id = "source",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .hint = ValueHint::Url,
                      .help = "URL or path of the Git repo to clone",
                      .details = "A local path is resolved to its absolute form."},
              ArgSpec{.id = "destination",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .hint = ValueHint::DirPath,
                      .help = "Specifies the target directory for the Quarvel repository clone. "
                              "If not provided, defaults to a directory named after the last "
                              "component of the source URL. The full directory path will be "
                              "created if it doesn't exist"},
              ArgSpec{.id = "remote_name",
                      .long_name = "remote",
                      .kind = ArgKind::One,
                      .value = remote_name_value(),
                      .defaults = {"origin"},
                      .help = "Name of the newly created remote"},
              ArgSpec{.id = "colocate",
                      .long_name = "colocate",
                      .help = kColocateHelp,
                      .details = kColocateDetails},
              ArgSpec{.id = "no_colocate",
                      .long_name = "no-colocate",
                      .conflicts = {"colocate"},
                      .help = kNoColocateHelp,
                      .details = kNoColocateDetails},
              ArgSpec{.id = "depth",
                      .long_name = "depth",
                      .kind = ArgKind::One,
                      .value = nonzero_u32_value(),
                      .help = "Create a shallow clone of the given depth"},
              ArgSpec{.id = "fetch_tags",
                      .long_name = "fetch-tags",
                      .kind = ArgKind::One,
                      .value = fetch_tags_choice_value(),
                      .help = "Configure when to fetch tags",
                      .details = "Unless specified, the initial clone fetches all tags, while "
                                 "every later fetch only fetches the included ones."},
              ArgSpec{
                  .id = "branches",
                  .long_name = "branch",
                  .short_name = 'b',
                  .aliases = {{"bookmark", false}},
                  .value_name = "BRANCH",
                  .kind = ArgKind::Repeatable,
                  .value = text_value(),
                  .help = "Name of the branch to fetch and use as the parent of the "
                          "working-copy change (can be repeated)",
                  .details =
                      "If not present, all branches are fetched and the repository's default "
                      "branch is used as the parent of the working-copy change.\n\nBy default, the "
                      "specified pattern matches branch names with glob syntax, in which only `*` "
                      "is expanded. Patterns can be combined with union (`|`) and negative "
                      "intersection (`~`) only, e.g. `main | release-* ~ release-old`. If several "
                      "branches match, the first exact branch name is used as the parent."},
          },
      .about = "Create a new repo backed by a clone of a Git repo",
  };
  // The static keeps the value parsers created by calls such as remote_name_value() from being
  // made again; they are evaluated once, when the record is first initialized.
  return apply_record(std::move(command), spec);
}

// Declares a command without arguments of its own. It still goes through apply_record, since that
// is how the name and help texts reach the Command.
Command git_export_args_define(Command command) {
  // With no .fields given, the member takes its default. Designated initializers must follow the
  // member order of the struct, so a field list added later goes between .name and .about.
  static const RecordSpec spec = {
      .name = "GitExportArgs",
      .about = "Update the underlying Git repo with changes made in the repo",
      .details =
          "There is no need to run this command in a colocated workspace: the export happens "
          "automatically there.",
  };
  return apply_record(std::move(command), spec);
}

// The counterpart of export, and equally without arguments: what to import cannot be narrowed on
// the command line.
Command git_import_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "GitImportArgs",
      .about = "Update repo with changes made in the underlying Git repo",
      .details =
          "If a working-copy commit gets abandoned, it will be given a new, empty commit. This is "
          "true in general; it is not specific to this command.\n\nThere is no need to run this "
          "command in a colocated workspace: the import happens automatically there.",
  };
  return apply_record(std::move(command), spec);
}

// Creates a repo either with a new Git repo behind it or on top of an existing one named by
// --git-repo. Which case applies shows only in whether git_repo has a value, as there is no
// separate mode argument.
Command git_init_args_define(Command command) {
  // The destination defaults to ".", so it always has a value after a successful parse, unlike the
  // destination of clone. The conflicts run between colocate and git_repo, and between no_colocate
  // and colocate. `--colocate --git-repo p` is therefore refused, while no conflict is declared
  // between --no-colocate and --git-repo. Conflict entries are ids, so it is "git_repo" with an
  // underscore, not the spelling of the option. joined builds the longer details text at compile
  // time, which gives a constant with static lifetime.
  static const RecordSpec spec = {
      .name = "GitInitArgs",
      .fields =
          {
              ArgSpec{.id = "destination",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .defaults = {"."},
                      .hint = ValueHint::DirPath,
                      .help = "The destination directory where the `qv` repo will be created. If "
                              "the directory does not exist, it will be created. If no directory "
                              "is given, the current directory is used",
                      .details = "By default, the Git repo is under `$destination/.qv`."},
              // `--git-repo` names the backing repo itself, which rules out asking for
              // colocation.
              ArgSpec{
                  .id = "colocate",
                  .long_name = "colocate",
                  .conflicts = {"git_repo"},
                  .help = kColocateHelp,
                  .details = joined<kColocateDetails,
                                    "\n\nThis option is mutually exclusive with `--git-repo`.">},
              ArgSpec{.id = "no_colocate",
                      .long_name = "no-colocate",
                      .conflicts = {"colocate"},
                      .help = kNoColocateHelp,
                      .details = kNoColocateDetails},
              ArgSpec{.id = "git_repo",
                      .long_name = "git-repo",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .conflicts = {"colocate"},
                      .hint = ValueHint::DirPath,
                      .help = "Specifies a path to an **existing** git repository to be used as "
                              "the backing git repo for the newly created `qv` repo",
                      .details = "If the path is the repo's own directory (the `.qv` and `.git` "
                                 "directories side by side), both `qv` and `git` commands work on "
                                 "the same repo: a colocated workspace.\n\nThis option is mutually "
                                 "exclusive with `--colocate`, so it turns colocation off."},
          },
      .about = "Create a new Git backed repo",
  };
  // The exclusion is written in both records' conflicts and in both long helps, so lifting it
  // means changing four places.
  return apply_record(std::move(command), spec);
}

// Takes no arguments and carries only a short description, so there is no long text to keep in
// step.
Command git_root_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "GitRootArgs",
      .about = "Show the underlying Git directory of a repository using the Git backend",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// The only function here with external linkage; the args functions above it are reached solely
// through its table.
Command git_command_define(Command command) {
  // The rows for colocation and remote set .group = true; their define functions are
  // command_define functions like this one, where the other rows name args_define functions. A new
  // row needs the same distinction. The details are joined at compile time, so kDocsAddress has to
  // be usable as a template argument. The path after it has no leading slash and relies on the
  // address to end in one.
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "clone", .define = git_clone_args_define},
              {.name = "colocation", .define = git_colocation_command_define, .group = true},
              {.name = "export", .define = git_export_args_define},
              {.name = "fetch", .define = git_fetch_args_define},
              {.name = "import", .define = git_import_args_define},
              {.name = "init", .define = git_init_args_define},
              {.name = "push", .define = git_push_args_define},
              {.name = "remote", .define = git_remote_command_define, .group = true},
              {.name = "root", .define = git_root_args_define},
          },
      .about = "Commands for working with Git remotes and the underlying Git repo",
      .details = joined<"See the [comparison with Git], including a table of corresponding "
                        "commands.\n\n[comparison with Git]: ",
                        kDocsAddress, "latest/git-comparison/">,
  };
  // Applies the choice to the Command and returns the result; the nested groups get their own
  // subcommands from their define functions, not from this table.
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
