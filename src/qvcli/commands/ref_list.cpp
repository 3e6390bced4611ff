// `bookmark list` and `tag list`: one record for two kinds of ref. What tells them apart is a
// kind's few constants; every other word of their declarations is shared.
#include "qv/core/docs_address.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Passed as the template argument of ref_list_args_define, which reads the constants below; no
// object of this type is made. A constant added here for the shared declaration needs a
// counterpart in TagRefs, or the tag instantiation will not compile.
struct BookmarkRefs {
  // The singular form. The shared texts add a plain "s" for the plural, so "Show conflicted ", the
  // noun and "s only" join into "Show conflicted bookmarks only". The noun also completes the
  // setting name in the help of `--sort`, giving `ui.bookmark-list-sort-keys`, so changing it
  // changes more than prose.
  static constexpr StaticText kNoun = "bookmark";
  // Gives each kind its own record name although both share one declaration.
  static constexpr std::string_view kRecord = "BookmarkListArgs";
  // Read by `--remote` and `--tracked` together, so they are shown or hidden as a pair;
  // `--all-remotes` and `--conflicted` do not depend on it.
  static constexpr bool kRemoteFiltersHidden = false;
  static constexpr CompletionSpec kNameCompletion = {"complete_all_bookmarks"};
  // The literal ends in a blank line because the shared bookmark paragraphs are joined directly
  // behind it; without that they would run on from the last sentence.
  static constexpr StaticText kAboutDetails = joined<
      "By default, a tracked remote bookmark will be included only if its target is different "
      "from the local target. An untracked remote bookmark won't be listed. For a conflicted "
      "bookmark (both local and remote), old target revisions are preceded by a \"-\" and new "
      "target revisions are preceded by a \"+\".\n\n",
      kBookmarksHelpParagraphs>;
};

// Tags keep `--remote` and `--tracked` out of help, and their names complete to nothing.
struct TagRefs {
  // Also turns the `--revisions` example into `deleted_tag` and the sort setting into
  // `ui.tag-list-sort-keys`.
  static constexpr StaticText kNoun = "tag";
  static constexpr std::string_view kRecord = "TagListArgs";
  // Changes only the hidden flag of the two options: they are still declared for tags, with the
  // same conflict with `--all-remotes`.
  static constexpr bool kRemoteFiltersHidden = true;
  // An empty spec rather than a missing member, so the names argument is filled in the same way
  // for both kinds and needs no branch.
  static constexpr CompletionSpec kNameCompletion = {};
  // Nothing is joined after this text, so it ends without the blank line that the bookmark text
  // needs.
  static constexpr StaticText kAboutDetails =
      "By default, a tracked remote tag will be included only if its target is different from "
      "the local tag. An untracked remote tag won't be listed. For a conflicted tag (both local "
      "and remote), old target revisions are preceded by a \"-\" and new target revisions are "
      "preceded by a \"+\".";
};

// Builds the declaration for one kind of ref. Each kind gets its own instantiation and with it its
// own static spec, so the bookmark and tag texts exist side by side and neither call can see the
// other's.
template <class Refs>
Command ref_list_args_define(Command command) {
  // Has to be a compile-time constant because joined<...> takes it as a template argument.
  static constexpr StaticText kNoun = Refs::kNoun;
  // Initialised on the first call of each instantiation and reused afterwards. `--remote`,
  // `--tracked` and `--conflicted` each conflict with all_remotes but not with one another, which
  // is what lets them be combined as filters. Conflicts name the id, `all_remotes`, not the long
  // option `all-remotes`. The names argument has neither a long nor a short name, so it is
  // positional. `--sort` is the one field with a value delimiter, a comma, on top of being
  // repeatable.
  static const RecordSpec spec = {
      .name = Refs::kRecord,
      .fields =
          {
              ArgSpec{.id = "all_remotes",
                      .long_name = "all-remotes",
                      .short_name = 'a',
                      .aliases = {{"all"}},
                      .help = joined<"Show all tracked and untracked remote ", kNoun,
                                     "s including the ones whose targets are synchronized with "
                                     "the local ",
                                     kNoun, "s">},
              ArgSpec{.id = "remotes",
                      .long_name = "remote",
                      .value_name = "REMOTE",
                      .kind = ArgKind::Repeatable,
                      .hidden = Refs::kRemoteFiltersHidden,
                      .value = text_value(),
                      .conflicts = {"all_remotes"},
                      .complete = {"complete_git_remotes"},
                      .help = joined<"Show all tracked and untracked remote ", kNoun,
                                     "s belonging to this remote">,
                      .details = joined<"Can be combined with `--tracked` or `--conflicted` to "
                                        "filter the ",
                                        kNoun, "s shown (can be repeated.)\n\n",
                                        kStringPatternHelp<"remote">>},
              ArgSpec{.id = "tracked",
                      .long_name = "tracked",
                      .short_name = 't',
                      .hidden = Refs::kRemoteFiltersHidden,
                      .conflicts = {"all_remotes"},
                      .help = joined<"Show tracked remote ", kNoun, "s only">,
                      .details = joined<"This omits local Git-tracking ", kNoun, "s by default.">},
              ArgSpec{.id = "conflicted",
                      .long_name = "conflicted",
                      .short_name = 'c',
                      .conflicts = {"all_remotes"},
                      .help = joined<"Show conflicted ", kNoun, "s only">},
              ArgSpec{.id = "names",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = Refs::kNameCompletion,
                      .help = joined<"Show ", kNoun, "s whose local name matches">,
                      .details = kStringPatternHelp<kNoun>},
              ArgSpec{
                  .id = "revisions",
                  .long_name = "revisions",
                  .short_name = 'r',
                  .value_name = "REVSETS",
                  .kind = ArgKind::Repeatable,
                  .value = revision_value(),
                  .help =
                      joined<"Show ", kNoun, "s whose local targets are in the given revisions">,
                  .details =
                      joined<"Note that `-r deleted_", kNoun, "` will not work since `deleted_",
                             kNoun, "` wouldn't have a local target.">},
              template_arg(
                  {.help = joined<"Render each ", kNoun, " using the given template">,
                   .details = joined<
                       "All 0-argument methods of the [`CommitRef` type] are available "
                       "as keywords in the template expression. See [`qv help -k "
                       "templates`] for more information.\n\n[`CommitRef` type]: ",
                       kDocsAddress, "latest/templates/#commitref-type\n\n", kTemplatesHelpLink>}),
              ArgSpec{.id = "sort",
                      .long_name = "sort",
                      .value_name = "SORT_KEY",
                      .kind = ArgKind::Repeatable,
                      .value_delimiter = ',',
                      .value = list_sort_key_value(),
                      .help = joined<"Sort ", kNoun, "s based on the given key (or multiple keys)">,
                      .details =
                          joined<"Suffix the key with `-` to sort in descending order of the value "
                                 "(e.g. `--sort name-`). Note that when using multiple keys, the "
                                 "first key is the most significant.\n\nThis defaults to the "
                                 "`ui.",
                                 kNoun, "-list-sort-keys` setting.">},
          },
      .about = joined<"List ", kNoun, "s and their targets">,
      .details = Refs::kAboutDetails,
  };
  // The Command comes in by value and is moved on, so the caller gives it up and takes the
  // returned one; the spec stays for later calls.
  return apply_record(std::move(command), spec);
}

}  // namespace

// Selects the bookmark constants: the record is BookmarkListArgs, and `--remote` and `--tracked`
// appear in help.
Command bookmark_list_args_define(Command command) {
  return ref_list_args_define<BookmarkRefs>(std::move(command));
}

// Selects the tag constants: the record is TagListArgs, with the same arguments and conflicts as
// the bookmark one.
Command tag_list_args_define(Command command) {
  return ref_list_args_define<TagRefs>(std::move(command));
}

}  // namespace qv::cli
