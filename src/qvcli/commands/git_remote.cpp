/*
 * Declares the `git remote` group and its subcommands for adding, listing, removing and renaming
 * remotes and for setting their URLs. git_remote_command_define is the entry point; its table ties
 * each subcommand name to a define function, and each of those applies its own static record to
 * the command it gets. Arguments without a long or short name are positionals, filled in the order
 * of the fields, so reordering fields changes what the user has to type.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// A remote that must already exist, offered from the repository's remotes.
ArgSpec existing_remote_arg(std::string_view id, std::string_view help) {
  // Parsing does not check that the remote exists: completion offers known ones, but even an empty
  // name passes, so `git remote remove ''` parses. Both views come from string literals in the
  // callers, which keeps their characters alive as long as the static records.
  return ArgSpec{.id = id,
                 .kind = ArgKind::One,
                 .value = remote_name_value(),
                 .required = true,
                 .complete = {"complete_git_remotes"},
                 .help = help};
}

Command git_remote_add_args_define(Command command) {
  // remote stands before url, so `add origin` fills the name and reports <URL> as missing. The
  // default "included" has to be one of the names fetch_tags_choice_value accepts. push_url has no
  // default and is absent from the result unless typed.
  static const RecordSpec spec = {
      .name = "GitRemoteAddArgs",
      .fields =
          {
              ArgSpec{.id = "remote",
                      .kind = ArgKind::One,
                      .value = remote_name_value(),
                      .required = true,
                      .help = "The remote's name"},
              ArgSpec{.id = "url",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .hint = ValueHint::Url,
                      .help = "The remote's URL or path",
                      .details = "A local path is resolved to its absolute form."},
              ArgSpec{.id = "fetch_tags",
                      .long_name = "fetch-tags",
                      .kind = ArgKind::One,
                      .value = fetch_tags_choice_value(),
                      .defaults = {"included"},
                      .help = "Configure when to fetch tags"},
              ArgSpec{.id = "push_url",
                      .long_name = "push-url",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .hint = ValueHint::Url,
                      .help = "The URL used for push",
                      .details = "A local path is resolved to its absolute form."},
          },
      .about = "Add a Git remote",
  };
  return apply_record(std::move(command), spec);
}

Command git_remote_list_args_define(Command command) {
  // Without fields, a stray word as in `list origin` is an unexpected argument.
  static const RecordSpec spec = {
      .name = "GitRemoteListArgs",
      .about = "List Git remotes",
  };
  return apply_record(std::move(command), spec);
}

Command git_remote_remove_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "GitRemoteRemoveArgs",
      .fields = {existing_remote_arg("remote", "The remote's name")},
      .about = "Remove a Git remote and forget its bookmarks",
  };
  return apply_record(std::move(command), spec);
}

Command git_remote_rename_args_define(Command command) {
  // `rename origin upstream` sets old to "origin" and new to "upstream". new is a name still to be
  // introduced, so it gets no completion from the existing remotes.
  static const RecordSpec spec = {
      .name = "GitRemoteRenameArgs",
      .fields =
          {
              existing_remote_arg("old", "The name of an existing remote"),
              ArgSpec{.id = "new",
                      .kind = ArgKind::One,
                      .value = remote_name_value(),
                      .required = true,
                      .help = "The desired name for `old`"},
          },
      .about = "Rename a Git remote",
  };
  return apply_record(std::move(command), spec);
}

// The positional URL is the short form of `--fetch`, so only one of the two may be given.
Command git_remote_set_url_args_define(Command command) {
  // url is the optional positional, hence [URL] in messages where a required one reads <URL>. The
  // conflict is declared on fetch alone, yet the pair is refused in either order. push conflicts
  // with neither, so both URLs can be set in one call. With none of the three, `set-url origin`
  // still parses and yields just the remote, so code that reads the result has to expect that
  // case.
  static const RecordSpec spec = {
      .name = "GitRemoteSetUrlArgs",
      .fields =
          {
              existing_remote_arg("remote", "The remote's name"),
              ArgSpec{.id = "url",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .hint = ValueHint::Url,
                      .help = "The URL or path to fetch from",
                      .details = "This is a short form of `--fetch`.\n\nA local path is resolved "
                                 "to its absolute form."},
              ArgSpec{.id = "push",
                      .long_name = "push",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .hint = ValueHint::Url,
                      .help = "The URL or path to push to",
                      .details = "A local path is resolved to its absolute form."},
              ArgSpec{.id = "fetch",
                      .long_name = "fetch",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .conflicts = {"url"},
                      .hint = ValueHint::Url,
                      .help = "The URL or path to fetch from",
                      .details = "A local path is resolved to its absolute form."},
          },
      .about = "Set the URL of a Git remote",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

Command git_remote_command_define(Command command) {
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "add", .define = git_remote_add_args_define},
              {.name = "list", .define = git_remote_list_args_define},
              {.name = "remove", .define = git_remote_remove_args_define},
              {.name = "rename", .define = git_remote_rename_args_define},
              {.name = "set-url", .define = git_remote_set_url_args_define},
          },
      .about = "Manage Git remotes",
      .details = "The Git repo will be a bare Git repository stored inside the `.qv/` directory.",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
