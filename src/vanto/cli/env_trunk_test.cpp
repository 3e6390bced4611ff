/*
 * Tests the choice of the trunk's bookmark and the advice given when the local one is not there.
 * The first tests build a View in memory from short tables, get references by parsing revset text
 * with a chosen `trunk()` alias, and replace the default-branch lookup with a map, so no Git
 * repository takes part. The hint tests check the exact wording, then parse each suggested command
 * with the real command tree and read its arguments back, so advice and command line cannot drift
 * apart unnoticed.
 */
#include "vanto/cli/env_trunk.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qv/index/index_test_util.h"
#include "qv/op/view.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/revset_lowering.h"
#include "qvcli/cli/cli_parser.h"
#include "qvcli/commands/vc_commands.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/output/terminal_text.h"
#include "support/pasted_command.h"

namespace vanto {
namespace {

using qv::testing::test_commit_id;

// Every choice is asked about kTrunk. kElsewhere is merely a different commit: a View holds
// targets and no ancestry, so ahead and behind do not arise in these tables.
const qv::CommitId kTrunk = test_commit_id(1);
const qv::CommitId kElsewhere = test_commit_id(2);

// `trunk()` as the configuration of a user who set nothing defines it.
std::string builtin_trunk_definition() {
  // The definition is read from the built-in layers and not repeated here, so the cases that use
  // it follow a change of the shipped alias.
  qv::StackedConfig config = qv::stacked_config_with_defaults();
  for (qv::ConfigLayer& layer : qv::cli::build_builtin_config_layers()) {
    qv::add_config_layer(config, std::move(layer));
  }
  return qv::config_get_string(config, "revset-aliases.'trunk()'");
}

// What `text` names, read where 'trunk()' is `definition`.
std::vector<TrunkReference> references_in(const std::string& text,
                                          const std::string& definition = "root()") {
  auto aliases = std::make_shared<qv::RevsetAliasDefinitions>();
  qv::define_revset_alias(*aliases, "trunk()", definition);
  qv::RevsetTextContext context;
  context.alias_table = aliases;
  // The workspace is a fixed path and name, so the context does not depend on the directory the
  // tests run in.
  context.lowering.workspace = qv::RevsetWorkspaceContext{qv::WorkspacePathBase{"/ws", "/ws"},
                                                          qv::WorkspaceNameBuf("default")};
  qv::ParseWarnings warnings;
  return trunk_references(*qv::parse_revset_text(warnings, text, context));
}

// Parsing the call and not the definition itself sends the text through alias expansion, the way
// trunk_on_remotes gets it.
std::vector<TrunkReference> references_of(const std::string& definition) {
  return references_in("trunk()", definition);
}

// One row of a View, keyed by bookmark name.
struct Bookmark {
  std::string name;
  // Nullopt means there is no local bookmark, while the remotes below may still have one of this
  // name.
  std::optional<qv::CommitId> local;
  // Remote name to target.
  std::map<std::string, qv::CommitId> remotes;
  // Of those, the remotes where it is not tracked.
  std::set<std::string> untracked = {};
};

// Targets are single commits throughout, so a conflicted bookmark cannot be made here. A name in
// `untracked` without an entry in `remotes` has no effect.
qv::View view_of(const std::vector<Bookmark>& bookmarks,
                 const std::vector<std::string>& tags_at_trunk = {}) {
  qv::View view;
  for (const Bookmark& bookmark : bookmarks) {
    if (bookmark.local) {
      qv::view_set_local_bookmark(view, qv::RefName(bookmark.name),
                                  qv::RefTarget::normal(*bookmark.local));
    }
    for (const auto& [remote, target] : bookmark.remotes) {
      qv::view_set_remote_bookmark(
          view, qv::RemoteRefSymbol{qv::RefName(bookmark.name), qv::RemoteName(remote)},
          qv::RemoteRef{qv::RefTarget::normal(target), bookmark.untracked.contains(remote)
                                                           ? qv::RemoteRefState::New
                                                           : qv::RemoteRefState::Tracked});
    }
  }
  // For a bare name only the presence of a local tag matters to the choice, so the tags need no
  // target of their own.
  for (const std::string& tag : tags_at_trunk) {
    qv::view_set_local_tag(view, qv::RefName(tag), qv::RefTarget::normal(kTrunk));
  }
  return view;
}

// After a fast-forward merge of a-fix: both bookmarks, and both their branches on origin, sit on
// the trunk commit; a-fix sorts first.
const std::vector<Bookmark> kMerged = {
    {"a-fix", kTrunk, {{"origin", kTrunk}}},
    {"main", kTrunk, {{"origin", kTrunk}}},
    {"stack-1", kElsewhere, {{"origin", kElsewhere}}},
};

// "name@remote", with " (untracked)" where it is not tracked.
std::optional<std::string> shown(const std::optional<RemoteTrunk>& trunk) {
  // Folding the three fields into text lets a table row state the whole answer as one string and
  // makes a mismatch readable. A tracked main on origin reads `main@origin`.
  if (!trunk) return std::nullopt;
  return trunk->name + "@" + trunk->remote + (trunk->tracked ? "" : " (untracked)");
}

// Each row is put to both searches over one View. In the rows where main is missing or elsewhere
// and a-fix sits at the trunk, the local answer must be nullopt although a candidate exists, while
// the remote answer still names main@origin, from which the hints are made.
TEST(EnvTrunkTest, TheBookmarkThatIsTheTrunkOnTheRemoteIsChosen) {
  struct Case {
    const char* name;
    std::vector<Bookmark> bookmarks;
    // Left out, the references are empty from the start. `root()` reaches the same fallback
    // through the parser.
    std::optional<std::string> definition;  // of trunk(); none: no references at all
    // Remote name to the branch its HEAD points to; a remote that is not listed has no default
    // branch.
    std::map<std::string, std::string> default_branches;
    // The local bookmark to be chosen, or nullopt when none at the trunk commit may stand for it.
    std::optional<std::string> expected;
    // What remote_trunk_bookmark() answers.
    std::optional<std::string> on_remote = std::nullopt;
    // Used to show that a tag takes a bare name: with `trunk()` as `main` and a tag main, the
    // reference is dropped and a-fix wins by name order.
    std::vector<std::string> tags_at_trunk = {};
  };
  const std::string builtin = builtin_trunk_definition();
  const Bookmark merged = {"a-fix", kTrunk, {{"origin", kTrunk}}};
  // In kMerged both a-fix and main are at the trunk here and on origin. The glob row names both,
  // so the tie goes to a-fix as the first, or to main once origin's default branch says so. A row
  // that names main must get main without that help.
  const std::vector<Case> cases = {
      {"built-in alias: main@origin is named", kMerged, builtin, {}, "main", "main@origin"},
      {"built-in alias: master on upstream, main@origin elsewhere",
       {{"a-fix", kTrunk, {{"upstream", kTrunk}}},
        {"main", kElsewhere, {{"origin", kElsewhere}}},
        {"master", kTrunk, {{"upstream", kTrunk}, {"origin", kElsewhere}}}},
       builtin,
       {},
       "master",
       "master@upstream"},
      {"a remote bookmark named but not at the trunk there does not count",
       {{"a-fix", kTrunk, {{"origin", kTrunk}}}, {"main", kTrunk, {{"origin", kElsewhere}}}},
       "main@origin | a-fix@origin",
       {},
       "a-fix",
       "a-fix@origin"},
      {"a local bookmark named", kMerged, "main", {}, "main"},
      {"a pattern of bookmarks", kMerged, "bookmarks(exact:\"main\")", {}, "main"},
      {"what the set excludes names no trunk",
       kMerged,
       "~a-fix@origin & main@origin",
       {},
       "main",
       "main@origin"},
      {"a pattern naming several: the remote's default branch",
       kMerged,
       "remote_bookmarks(glob:\"*\", exact:\"origin\")",
       {{"origin", "main"}},
       "main",
       "main@origin"},
      {"a pattern naming several, no default branch: the first in name order",
       kMerged,
       "remote_bookmarks(glob:\"*\", exact:\"origin\")",
       {},
       "a-fix",
       "a-fix@origin"},
      {"the remote's default branch", kMerged, std::nullopt, {{"origin", "main"}}, "main"},
      {"nothing tells: the first in name order", kMerged, "root()", {}, "a-fix"},
      {"a commit id names no bookmark: the first in name order",
       kMerged,
       kTrunk.hex(),
       {},
       "a-fix"},
      {"a tag takes the bare name before a bookmark: the first in name order",
       kMerged,
       "main",
       {},
       "a-fix",
       std::nullopt,
       {"main"}},
      {"no local bookmark at the trunk",
       {{"main", kElsewhere, {{"origin", kTrunk}}}},
       builtin,
       {},
       std::nullopt,
       "main@origin"},
      // The merged bookmark alone on the trunk commit is not the trunk, whatever the local trunk
      // bookmark's state.
      {"the local trunk bookmark missing",
       {merged, {"main", std::nullopt, {{"origin", kTrunk}}}},
       builtin,
       {{"origin", "a-fix"}},
       std::nullopt,
       "main@origin"},
      {"the local trunk bookmark elsewhere",
       {merged, {"main", kElsewhere, {{"origin", kTrunk}}}},
       builtin,
       {},
       std::nullopt,
       "main@origin"},
      {"the local trunk bookmark elsewhere, untracked",
       {merged, {"main", kElsewhere, {{"origin", kTrunk}}, {"origin"}}},
       builtin,
       {},
       std::nullopt,
       "main@origin (untracked)"},
      {"a bookmark only made here at the trunk",
       {{"new", kTrunk, {}}, {"main", kElsewhere, {{"origin", kTrunk}}}},
       builtin,
       {},
       std::nullopt,
       "main@origin"},
      {"trunk() names a local bookmark elsewhere",
       {merged, {"main", kElsewhere, {{"origin", kTrunk}}}},
       "main",
       {},
       std::nullopt},
      {"Git's own refs are no remote",
       {merged, {"main", kElsewhere, {{"git", kTrunk}}}},
       "main@git",
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrunkOnRemotes on_remotes;
    if (c.definition) on_remotes.references = references_of(*c.definition);
    // The lookup holds the row by reference, which is enough because both searches run within this
    // turn of the loop.
    on_remotes.default_branch = [&](std::string_view remote) -> std::optional<std::string> {
      auto it = c.default_branches.find(std::string(remote));
      if (it == c.default_branches.end()) return std::nullopt;
      return it->second;
    };
    const qv::View view = view_of(c.bookmarks, c.tags_at_trunk);
    EXPECT_EQ(local_trunk_bookmark(view, kTrunk, on_remotes), c.expected);
    // A row that leaves `on_remote` out expects nullopt. For `trunk()` as `main`, the reference
    // has no remote, so remote_trunk_bookmark passes over it although origin has main at the
    // trunk.
    EXPECT_EQ(shown(remote_trunk_bookmark(view, kTrunk, on_remotes)), c.on_remote);
  }
}

// The references are empty, so the fallback over all candidates is taken. Only `trunk` sits at the
// commit, and with one item prefer_default_branch must return before it calls the lookup.
TEST(EnvTrunkTest, ALoneBookmarkAtTheTrunkAsksNothing) {
  TrunkOnRemotes on_remotes;
  on_remotes.default_branch = [](std::string_view remote) -> std::optional<std::string> {
    ADD_FAILURE() << "asked about " << remote;
    return std::nullopt;
  };
  EXPECT_EQ(local_trunk_bookmark(view_of({{"trunk", kTrunk, {}}, {"a", kElsewhere, {}}}), kTrunk,
                                 on_remotes),
            "trunk");
}

// The rows take each place at least once, and both Missing and Behind with a tracked and an
// untracked remote, because only there does tracking change the command. Ahead, Sideways and
// Conflicted must all carry --allow-backwards. In the last row the slash and the dot of
// release/2.x need no quoting.
TEST(EnvTrunkTest, TheHintsSayWhereTheLocalTrunkBookmarkIsAndHowToBringIt) {
  using Place = LocalTrunkPlace;
  struct Case {
    RemoteTrunk remote;
    Place place;
    std::vector<std::string> hints;
  };
  const RemoteTrunk tracked{"main", "origin", true};
  const RemoteTrunk untracked{"main", "origin", false};
  const std::string is = "The trunk is main@origin, and ";
  const std::vector<Case> cases = {
      {untracked,
       Place::Missing,
       {is + "there is no local bookmark main",
        "Run `qv bookmark track main --remote=origin` to create it at the trunk commit"}},
      {tracked,
       Place::Missing,
       {is + "there is no local bookmark main",
        "Run `qv bookmark set main -r main@origin` to create it at the trunk commit"}},
      {untracked,
       Place::Behind,
       {is + "the local bookmark main is behind it",
        "Run `qv bookmark track main --remote=origin` to move it to the trunk commit"}},
      {tracked,
       Place::Behind,
       {is + "the local bookmark main is behind it",
        "Run `qv bookmark set main -r main@origin` to move it to the trunk commit"}},
      {untracked,
       Place::Ahead,
       {is + "the local bookmark main is ahead of it",
        "Run `qv bookmark set main -r main@origin --allow-backwards` to move it to the trunk "
        "commit"}},
      {tracked,
       Place::Sideways,
       {is + "the local bookmark main is neither ahead of it nor behind it",
        "Run `qv bookmark set main -r main@origin --allow-backwards` to move it to the trunk "
        "commit"}},
      {tracked,
       Place::Conflicted,
       {is + "the local bookmark main is conflicted",
        "Run `qv bookmark set main -r main@origin --allow-backwards` to move it to the trunk "
        "commit"}},
      {{"release/2.x", "upstream", false},
       Place::Missing,
       {"The trunk is release/2.x@upstream, and there is no local bookmark release/2.x",
        "Run `qv bookmark track release/2.x --remote=upstream` to create it at the trunk "
        "commit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hints.back());
    EXPECT_EQ(local_trunk_hints(c.remote, c.place), c.hints);
  }
}

// Built once and kept, because the loops below parse 7 names × 2 remotes × 2 tracking states × 5
// places = 140 command lines.
const qv::cli::Command& quarvel_commands() {
  static const qv::cli::Command root = qv::cli::declared_command_tree().build();
  return root;
}

// A string-pattern argument as Quarvel reads it: a kind, a colon and the text, or a glob.
qv::StringPatternMatcher string_pattern_argument(std::string_view text) {
  // The split is at the first colon, so `exact:a:b` is read as the kind exact with the text a:b.
  // Text without a colon is a glob, in which special characters in a name would match more than
  // the name itself.
  const std::size_t colon = text.find(':');
  return qv::string_expression_to_matcher(qv::string_expression_pattern(
      colon == std::string_view::npos
          ? qv::string_pattern_glob(text)
          : qv::parse_string_pattern_kind(text.substr(0, colon), text.substr(colon + 1))));
}

// Every hint's command, pasted into bash as the terminal shows it, is a command of Quarvel's
// command line that puts exactly the named bookmark at exactly the named remote bookmark, moving
// it backwards only where it must, whatever the names hold.
TEST(EnvTrunkTest, TheHintedCommandWorksPastedIntoAShell) {
  // The names hold what a shell, a revset or a pattern could misread: quotes, a dollar sign, a
  // backslash, backticks, a space, a leading dash, a letter outside ASCII and a control character.
  const std::vector<std::string> names = {
      "main", "feat/x-1.2", "it's $HOME", "-lead", "caf\xc3\xa9", "a\"b\\c`d`", "c1-\xc2\x9bx",
  };
  const std::vector<std::string> remotes = {"origin", "my remote!"};
  // Gathers the subcommands met, so that the last check can tell whether both branches of the loop
  // really ran.
  std::set<std::string> commands;
  for (const std::string& name : names) {
    for (const std::string& remote : remotes) {
      for (bool tracked : {false, true}) {
        for (LocalTrunkPlace place :
             {LocalTrunkPlace::Missing, LocalTrunkPlace::Conflicted, LocalTrunkPlace::Ahead,
              LocalTrunkPlace::Behind, LocalTrunkPlace::Sideways}) {
          const std::vector<std::string> hints = local_trunk_hints({name, remote, tracked}, place);
          ASSERT_EQ(hints.size(), 2u);
          // The test goes on with the text as the terminal would show it, since that is what a
          // user copies.
          const std::string line = qv::cli::terminal_text(hints.back());
          SCOPED_TRACE(line);
          // A name may hold backticks itself, so the command does not end at the next one. It
          // starts after the first backtick of the line and ends at the last one followed by ` to
          // `, which belongs to the hint's own sentence.
          const std::size_t open = line.find('`');
          const std::size_t close = line.rfind("` to ");
          ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close);
          std::vector<std::string> words =
              qv::testing::pasted_command_words("qv", line.substr(open + 1, close - open - 1));
          // The parser expects the program name as the first word, so it is put back in front.
          words.insert(words.begin(), "qv");
          const qv::cli::ArgMatches top = qv::cli::parse_command_line(quarvel_commands(), words);
          ASSERT_EQ(*top.subcommand_name(), "bookmark");
          // The outer matches hold `bookmark` and the inner ones its subcommand, `track` or `set`,
          // with the arguments.
          const qv::cli::ArgMatches& args = *top.subcommand_matches()->subcommand_matches();
          const std::string command = *top.subcommand_matches()->subcommand_name();
          commands.insert(command);
          const bool forward =
              place == LocalTrunkPlace::Missing || place == LocalTrunkPlace::Behind;
          if (command == "track") {
            // Only where tracking moves nothing backwards and the bookmark is not tracked yet.
            EXPECT_TRUE(forward && !tracked);
            // `track` takes patterns for both the name and the remote, so each must be shown to
            // match its text and nothing longer. A pattern `main*` would pass the first check and
            // fail on `mainx`.
            for (const auto& [id, text] :
                 {std::pair{"names", name}, std::pair{"remotes", remote}}) {
              const std::vector<std::string> patterns = args.get_many<std::string>(id);
              ASSERT_EQ(patterns.size(), 1u);
              const qv::StringPatternMatcher matcher = string_pattern_argument(patterns.front());
              EXPECT_TRUE(matcher.is_match(text)) << patterns.front();
              EXPECT_FALSE(matcher.is_match(text + "x")) << patterns.front();
            }
            // The checks below read arguments that belong to `set`.
            continue;
          }
          ASSERT_EQ(command, "set");
          // `set` must receive the name literally, with no pattern kind in front and no shell
          // quoting left over.
          EXPECT_EQ(args.get_many<std::string>("names"), std::vector<std::string>{name});
          EXPECT_EQ(args.get_flag("allow_backwards"), !forward);
          // The revision is parsed again as a revset and must name one symbol. For main@origin
          // that is a reference written as the name main and the remote origin; a pattern would
          // leave `written` empty and stop the test before it is dereferenced.
          const std::vector<TrunkReference> target =
              references_in(*args.get_one<std::string>("revision"));
          ASSERT_EQ(target.size(), 1u);
          ASSERT_TRUE(target.front().written);
          EXPECT_EQ(target.front().written->name, name);
          EXPECT_EQ(target.front().written->remote, remote);
        }
      }
    }
  }
  // Without this the loop would also pass if local_trunk_hints suggested only `set`, and the
  // checks for `track` would never have run.
  EXPECT_EQ(commands, (std::set<std::string>{"set", "track"}));
}

}  // namespace
}  // namespace vanto
