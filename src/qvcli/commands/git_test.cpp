/*
 * Pins down how command lines of the `git` commands and of `gerrit upload` parse. Each test gives
 * check a table of rows, which pair the words after the program name with an outcome, and check
 * passes it with the shared tree to expect_outcomes. A successful outcome reads as the command
 * path, a bar, then id=value pairs sorted by id, each closed by a semicolon; a value filled in
 * rather than typed is marked (default). A refused line is given by its error text instead.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace git_test {

using testing::expect_outcomes;
using testing::ParseCase;

const Command& tree() {
  // Built on the first call and then kept, so the tests here check the same const tree. The
  // git_test namespace keeps this tree() apart from the function of the same name in other test
  // files.
  static const Command root = declared_command_tree().build();
  return root;
}

void check(const std::vector<ParseCase>& cases) { expect_outcomes(tree(), cases); }

// The depth rows walk the edges of a non-zero 32-bit count. 4294967295 is 2^32 - 1 and passes;
// 4294967296 is one more and too large. A leading plus is accepted, so `+7` gives 7. `+000` is
// read as a number and then refused for being zero, while a lone `+` is an invalid digit.
// `--depth=-1` ties the value to the option, so the dash cannot be taken for the start of another
// one.
TEST(GitCloneInitRootExportImport, ParseTable) {
  // `--remote=` gives an empty remote_name without the (default) mark: an empty value counts as
  // typed and replaces "origin". A conflict tried in both orders shows that the message names the
  // option typed first. The number in FetchTagsChoice#2 matches the position of none in all,
  // included, none, counted from 0. These names are case-sensitive, hence the refusal of ALL.
  check({
      // clone: a source, an optional destination, the remote "origin" unless named.
      {{"git", "clone"}, "error: the following required arguments were not provided:\n  <SOURCE>"},
      {{"git", "clone", "https://h/r.git"},
       "git clone|remote_name=\"origin\"(default);source=\"https://h/r.git\";"},
      {{"git", "clone", "src", "dst", "--remote", "upstream"},
       "git clone|destination=\"dst\";remote_name=\"upstream\";source=\"src\";"},
      {{"git", "clone", "src", "--remote="}, "git clone|remote_name=\"\";source=\"src\";"},
      {{"git", "clone", "src", "dst", "more"}, "error: unexpected argument 'more' found"},
      {{"git", "clone", "src", "--colocate", "--no-colocate"},
       "error: the argument '--colocate' cannot be used with '--no-colocate'"},
      {{"git", "clone", "src", "--no-colocate", "--colocate"},
       "error: the argument '--no-colocate' cannot be used with '--colocate'"},
      {{"git", "clone", "src", "--no-colocate"},
       "git clone|no_colocate=true;remote_name=\"origin\"(default);source=\"src\";"},
      // --depth: a non-zero 32-bit count.
      {{"git", "clone", "src", "--depth", "1"},
       "git clone|depth=u32 1;remote_name=\"origin\"(default);source=\"src\";"},
      {{"git", "clone", "src", "--depth", "+7"},
       "git clone|depth=u32 7;remote_name=\"origin\"(default);source=\"src\";"},
      {{"git", "clone", "src", "--depth", "4294967295"},
       "git clone|depth=u32 4294967295;remote_name=\"origin\"(default);source=\"src\";"},
      {{"git", "clone", "src", "--depth", "0"},
       "error: invalid value '0' for '--depth <DEPTH>': number would be zero for non-zero type"},
      {{"git", "clone", "src", "--depth", "+000"},
       "error: invalid value '+000' for '--depth <DEPTH>': number would be zero for non-zero "
       "type"},
      {{"git", "clone", "src", "--depth=-1"},
       "error: invalid value '-1' for '--depth <DEPTH>': invalid digit found in string"},
      {{"git", "clone", "src", "--depth="},
       "error: invalid value '' for '--depth <DEPTH>': cannot parse integer from empty string"},
      {{"git", "clone", "src", "--depth", "+"},
       "error: invalid value '+' for '--depth <DEPTH>': invalid digit found in string"},
      {{"git", "clone", "src", "--depth", "4294967296"},
       "error: invalid value '4294967296' for '--depth <DEPTH>': number too large to fit in "
       "target type"},
      // --fetch-tags: exactly one of the three names.
      {{"git", "clone", "src", "--fetch-tags", "none"},
       "git clone|fetch_tags=FetchTagsChoice#2;remote_name=\"origin\"(default);source=\"src\";"},
      {{"git", "clone", "src", "--fetch-tags", "ALL"},
       "error: invalid value 'ALL' for '--fetch-tags <FETCH_TAGS>'\n\n  [possible values: all, "
       "included, none]"},
      {{"git", "clone", "src", "--fetch-tags", "some"},
       "error: invalid value 'some' for '--fetch-tags <FETCH_TAGS>'\n\n  [possible values: all, "
       "included, none]"},
      // Branches by -b, --branch or the hidden --bookmark, in the order typed.
      {{"git", "clone", "src", "-b", "main", "--bookmark", "dev", "--branch", "push-*"},
       "git clone|branches=\"main\",\"dev\",\"push-*\";remote_name=\"origin\"(default);source="
       "\"src\";"},
      // init: here, unless told where; --git-repo rules out --colocate only.
      {{"git", "init"}, "git init|destination=\".\"(default);"},
      {{"git", "init", "--colocate", "--git-repo", "../repo"},
       "error: the argument '--colocate' cannot be used with '--git-repo <GIT_REPO>'"},
      {{"git", "init", "--git-repo", "../repo", "--colocate"},
       "error: the argument '--git-repo <GIT_REPO>' cannot be used with '--colocate'"},
      {{"git", "init", "--no-colocate", "--git-repo", "../repo"},
       "git init|destination=\".\"(default);git_repo=\"../repo\";no_colocate=true;"},
      {{"git", "init", "--no-colocate", "--colocate"},
       "error: the argument '--no-colocate' cannot be used with '--colocate'"},
      // root, export and import take nothing.
      {{"git", "root"}, "git root|"},
      {{"git", "root", "extra"}, "error: unexpected argument 'extra' found"},
      {{"git", "export", "extra"}, "error: unexpected argument 'extra' found"},
      {{"git", "import", "extra"}, "error: unexpected argument 'extra' found"},
  });
}

// The conflict is declared on `--tracked` alone, yet it holds in both orders. Messages show an
// argument by its long name and value name, so `-t` is reported as `--tag <TAG>`, although help
// hides that option.
TEST(GitFetch, ParseTable) {
  // Results are keyed by id, so `--branch` and its hidden alias `--bookmark` fill one list: `-b
  // main --bookmark dev` gives branches "main","dev". Patterns such as `v*` and `up*` arrive as
  // typed, unexpanded. The command has no positional, which is why a bare `origin` is refused
  // instead of being taken as the remote.
  check({
      {{"git", "fetch"}, "git fetch|"},
      // --tracked chooses by tracking, so no branch or tag may be named with it.
      {{"git", "fetch", "--tracked"}, "git fetch|tracked=true;"},
      {{"git", "fetch", "--tracked", "--branch", "main"},
       "error: the argument '--tracked' cannot be used with '--branch <BRANCH>'"},
      {{"git", "fetch", "-t", "release-1", "--tracked"},
       "error: the argument '--tag <TAG>' cannot be used with '--tracked'"},
      {{"git", "fetch", "--branch", "main", "--tag", "release-1"},
       "git fetch|branches=\"main\";tags=\"release-1\";"},
      {{"git", "fetch", "-b", "main", "--bookmark", "dev", "-t", "v*"},
       "git fetch|branches=\"main\",\"dev\";tags=\"v*\";"},
      // Remotes: named ones, or all of them.
      {{"git", "fetch", "--remote", "origin", "--remote", "up*"},
       "git fetch|remotes=\"origin\",\"up*\";"},
      {{"git", "fetch", "--all-remotes", "--remote", "origin"},
       "error: the argument '--all-remotes' cannot be used with '--remote <REMOTE>'"},
      {{"git", "fetch", "--remote", "origin", "--all-remotes"},
       "error: the argument '--remote <REMOTE>' cannot be used with '--all-remotes'"},
      {{"git", "fetch", "--all-remotes", "--tracked"}, "git fetch|all_remotes=true;tracked=true;"},
      {{"git", "fetch", "origin"}, "error: unexpected argument 'origin' found"},
  });
}

// Missing positionals are reported together and in field order: `add` alone lists <REMOTE> and
// <URL>, `add origin` just <URL>. The default for `--fetch-tags` appears as
// FetchTagsChoice#1(default), and typing `all` turns it into FetchTagsChoice#0 without the mark.
// The last row holds `set-url` to accepting a remote with no URL at all.
TEST(GitRemote, ParseTable) {
  check({
      {{"git", "remote", "add"},
       "error: the following required arguments were not provided:\n  <REMOTE>\n  <URL>"},
      {{"git", "remote", "add", "origin"},
       "error: the following required arguments were not provided:\n  <URL>"},
      {{"git", "remote", "add", "origin", "../repo"},
       "git remote add|fetch_tags=FetchTagsChoice#1(default);remote=\"origin\";url=\"../repo\";"},
      {{"git", "remote", "add", "origin", "../repo", "--fetch-tags", "all"},
       "git remote add|fetch_tags=FetchTagsChoice#0;remote=\"origin\";url=\"../repo\";"},
      {{"git", "remote", "add", "origin", "../repo", "--fetch-tags", "ALL"},
       "error: invalid value 'ALL' for '--fetch-tags <FETCH_TAGS>'\n\n  [possible values: all, "
       "included, none]"},
      {{"git", "remote", "add", "origin", "../repo", "--push-url", "../push-repo"},
       "git remote add|fetch_tags=FetchTagsChoice#1(default);push_url=\"../push-repo\";remote="
       "\"origin\";url=\"../repo\";"},
      {{"git", "remote", "add", "origin", "../repo", "third"},
       "error: unexpected argument 'third' found"},
      {{"git", "remote", "list"}, "git remote list|"},
      {{"git", "remote", "list", "origin"}, "error: unexpected argument 'origin' found"},
      // Any text names a remote, the empty one too.
      {{"git", "remote", "remove"},
       "error: the following required arguments were not provided:\n  <REMOTE>"},
      {{"git", "remote", "remove", ""}, "git remote remove|remote=\"\";"},
      {{"git", "remote", "rename", "origin"},
       "error: the following required arguments were not provided:\n  <NEW>"},
      {{"git", "remote", "rename", "origin", "upstream"},
       "git remote rename|new=\"upstream\";old=\"origin\";"},
      // set-url: the positional URL is the fetch URL, so not with --fetch.
      {{"git", "remote", "set-url", "origin", "url", "--fetch", "other"},
       "error: the argument '[URL]' cannot be used with '--fetch <FETCH>'"},
      {{"git", "remote", "set-url", "origin", "--fetch", "other", "url"},
       "error: the argument '--fetch <FETCH>' cannot be used with '[URL]'"},
      {{"git", "remote", "set-url", "origin", "--push", "p", "--fetch", "f"},
       "git remote set-url|fetch=\"f\";push=\"p\";remote=\"origin\";"},
      {{"git", "remote", "set-url", "origin", "url", "--push", "p"},
       "git remote set-url|push=\"p\";remote=\"origin\";url=\"url\";"},
      {{"git", "remote", "set-url", "origin"}, "git remote set-url|remote=\"origin\";"},
  });
}

// The refusals trace back to the groups in git_push_args_define. `--all` and `--tracked` are in
// "what", which admits one member at a time and conflicts with "specific". `--deleted` conflicts
// with "specific" and is accepted beside `--all`; `-N` conflicts with "what" and is accepted
// beside `-b main`. Moving an option from one group to the other would show up in these rows.
TEST(GitPush, ParseTable) {
  // Pairs are sorted by id, so named comes before revisions although `--named` is typed last;
  // within one id the values keep the typed order. An empty revision is reported as a missing
  // value, because revision_value refuses it, whereas `--named` and `--remote` keep the empty
  // string. A second `--remote` is an error and does not replace the first.
  check({
      {{"git", "push"}, "git push|"},
      // --all and --tracked: one of them, and no bookmark chosen otherwise.
      {{"git", "push", "--all", "--tracked"},
       "error: the argument '--all' cannot be used with '--tracked'"},
      {{"git", "push", "--all", "--bookmark", "main"},
       "error: the argument '--all' cannot be used with '--bookmark <BOOKMARK>'"},
      {{"git", "push", "-b", "main", "--all"},
       "error: the argument '--bookmark <BOOKMARK>' cannot be used with '--all'"},
      {{"git", "push", "--tracked", "-r", "main"},
       "error: the argument '--tracked' cannot be used with '--revisions <REVSETS>'"},
      {{"git", "push", "--all", "--named", "x=main"},
       "error: the argument '--all' cannot be used with '--named <NAME=REVISION>'"},
      {{"git", "push", "-c", "x", "--tracked"},
       "error: the argument '--change <REVSETS>' cannot be used with '--tracked'"},
      // --deleted: not with chosen bookmarks, but with --all or --tracked.
      {{"git", "push", "--deleted", "-b", "main"},
       "error: the argument '--deleted' cannot be used with '--bookmark <BOOKMARK>'"},
      {{"git", "push", "--named", "a=b", "--deleted"},
       "error: the argument '--named <NAME=REVISION>' cannot be used with '--deleted'"},
      {{"git", "push", "--deleted", "--all"}, "git push|all=true;deleted=true;"},
      {{"git", "push", "--deleted", "--tracked"}, "git push|deleted=true;tracked=true;"},
      // The hidden --allow-new: not with --all or --tracked.
      {{"git", "push", "-N", "--all"},
       "error: the argument '--allow-new' cannot be used with '--all'"},
      {{"git", "push", "--tracked", "--allow-new"},
       "error: the argument '--tracked' cannot be used with '--allow-new'"},
      {{"git", "push", "-N", "-b", "main"}, "git push|allow_new=true;bookmark=\"main\";"},
      // The ways of choosing bookmarks combine, and each repeats in order.
      {{"git", "push", "-b", "main", "-c", "xyz", "-r", "x::", "--named", "feature=main"},
       "git push|bookmark=\"main\";change=\"xyz\";named=\"feature=main\";revisions=\"x::\";"},
      {{"git", "push", "--branch", "main", "-b", "push-*", "-c", "a", "--change", "b"},
       "git push|bookmark=\"main\",\"push-*\";change=\"a\",\"b\";"},
      // Revisions are never empty; a name and a remote may be.
      {{"git", "push", "-r", ""},
       "error: a value is required for '--revisions <REVSETS>' but none was supplied"},
      {{"git", "push", "-c", ""},
       "error: a value is required for '--change <REVSETS>' but none was supplied"},
      {{"git", "push", "--named", "", "--remote", ""}, "git push|named=\"\";remote=\"\";"},
      {{"git", "push", "--remote", "a", "--remote", "b"},
       "error: the argument '--remote <REMOTE>' cannot be used multiple times"},
      {{"git", "push", "origin"}, "error: unexpected argument 'origin' found"},
  });
}

// `-b` is short for `--remote-branch` here, not for a bookmark as in `git push`, so `-b main`
// fills remote_branch. Long and short spellings count as the same argument, which makes
// `--remote-branch a -b b` a refused repeat. Revisions do repeat, but an empty one is refused, as
// in push. Nothing is required, so the bare command parses to an empty list.
TEST(GerritUpload, ParseTable) {
  check({
      {{"gerrit", "upload"}, "gerrit upload|"},
      {{"gerrit", "upload", "-r", "a", "-r", "b::c"}, "gerrit upload|revisions=\"a\",\"b::c\";"},
      {{"gerrit", "upload", "-r", ""},
       "error: a value is required for '--revisions <REVISIONS>' but none was supplied"},
      {{"gerrit", "upload", "-b", "main", "--remote", "gerrit", "-n"},
       "gerrit upload|dry_run=true;remote=\"gerrit\";remote_branch=\"main\";"},
      {{"gerrit", "upload", "--remote-branch", "a", "-b", "b"},
       "error: the argument '--remote-branch <REMOTE_BRANCH>' cannot be used multiple times"},
      {{"gerrit", "upload", "--remote", "a", "--remote", "b"},
       "error: the argument '--remote <REMOTE>' cannot be used multiple times"},
      {{"gerrit", "upload", "x"}, "error: unexpected argument 'x' found"},
  });
}

}  // namespace git_test
}  // namespace qv::cli
