/*
 * Tests the attaching of completions by name, the labels this produces and the report of names
 * without a function. Most cases use a small private table and a hand-built `qv sub` command, so
 * their results do not depend on the real completers. One case instead checks the real table
 * against the declared command trees.
 */
#include "qvcli/commands/completer_names.h"

#include <gtest/gtest.h>

#include "qvcli/cli/cli_completion.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"
#include "qvcli/completion/query_command.h"
#include "qvcli/cli/global_args.h"

namespace qv::cli {
namespace completer_names_test {

// The second name gives the engine something to drop: for the typed text `ma` only `main` may
// remain.
std::vector<CompletionCandidate> bookmarks() { return {{"main", "", 0}, {"feature", "", 0}}; }

// Joins both inputs with `@`, so one candidate shows that the typed text and the domain each
// arrived, and in the right order.
std::vector<CompletionCandidate> revsets(std::string_view typed, std::string_view domain) {
  return {{std::string(typed) + "@" + std::string(domain), "", 0}};
}

// Members left out of a row keep their null defaults. The last row therefore has no function at
// all, which is the unresolved case. The rows are not in name order, so lookup must not rely on
// sorting.
const CompleterEntry kTable[] = {
    {"complete_local_bookmarks", CompletionKind::CandidateList, bookmarks},
    {"complete_revset_expression", CompletionKind::ValueCompleter, nullptr, revsets},
    {"complete_operations", CompletionKind::CandidateList},
};

// Returns the tree without building it. The label and unresolved checks read it as it is, while
// values() builds its own copy before completing.
Command command() {
  Command root("qv");
  Arg bookmark = Arg("bookmark").long_name("bookmark").kind(ArgKind::One);
  attach_completion(bookmark, "complete_local_bookmarks", "", kTable);
  Arg revision = Arg("revision").long_name("revision").kind(ArgKind::One);
  attach_completion(revision, "complete_revset_expression", "mutable()", kTable);
  Arg operation = Arg("operation").kind(ArgKind::One);
  attach_completion(operation, "complete_operations", "", kTable);
  Command sub("sub");
  sub.arg(std::move(bookmark)).arg(std::move(revision)).arg(std::move(operation));
  root.subcommand(std::move(sub));
  return root;
}

// Completes the last of the given words, after putting the program name in front, and keeps just
// the candidate texts in the order offered.
std::vector<std::string> values(std::vector<std::string> words) {
  Command root = command();
  root.build();
  words.insert(words.begin(), "qv");
  std::vector<std::string> out;
  for (const CompletionCandidate& c : complete_words(root, words)) out.push_back(c.value);
  return out;
}

// A candidate list is filtered by the engine; a value completer gets the typed text and the
// declared domain; a name without a function offers nothing and is reported as unresolved.
TEST(CompleterNames, AttachedByNameAndResolvedThroughTheTable) {
  using V = std::vector<std::string>;
  EXPECT_EQ(values({"sub", "--bookmark", "ma"}), V{"main"});
  EXPECT_EQ(values({"sub", "--revision", "x"}), V{"x@mutable()"});
  // The empty last word stands where the positional operation goes, and that argument's row has no
  // function.
  EXPECT_EQ(values({"sub", ""}), V{});
  EXPECT_EQ(unresolved_completions(command()), V{"qv sub: complete_operations"});
}

TEST(CompleterNames, LabelsNameTheDomain) {
  Command root = command();
  const Command& sub = root.subcommands().front();
  EXPECT_EQ(sub.find_arg("revision")->get_completion_name(),
            "complete_revset_expression(\"mutable()\")");
  EXPECT_EQ(sub.find_arg("bookmark")->get_completion_name(), "complete_local_bookmarks");
}

// Every completion that the version-control declarations and the global options name has a
// function behind it, of the kind its row says.
TEST(CompleterNames, EveryNamedCompleterResolves) {
  using V = std::vector<std::string>;
  for (const CompleterEntry& entry : completer_table()) {
    bool list = entry.kind == CompletionKind::CandidateList;
    // Exactly one pointer may be set, and it must be the one for the row's kind: a list row that
    // also had a completer would fail.
    EXPECT_TRUE(list ? entry.candidates && !entry.completer : entry.completer && !entry.candidates)
        << entry.name;
  }
  EXPECT_EQ(unresolved_completions(commands_define(args_define(Command("qv")))), V{});
  EXPECT_EQ(unresolved_completions(declared_command_tree()), V{});
  EXPECT_EQ(unresolved_completions(shared_records_tree()), V{});
  Command global = global_args_define(Command("qv"));
  EXPECT_EQ(unresolved_completions(global), V{});
  EXPECT_EQ(global.find_arg("at_operation")->get_completion_name(), "complete_operations");
  EXPECT_EQ(global.find_arg("config")->get_completion_name(), "complete_config_key_value");
}

TEST(CompleterNamesDeathTest, UnknownNameIsADefinitionError) {
  Arg arg("x");
  // The statement runs in a child process, so the abort does not end the test and arg is unchanged
  // for the next check.
  EXPECT_DEATH(attach_completion(arg, "complete_nothing", "", kTable),
               "names the unknown completer `complete_nothing`");
  // The name is in the table here, so the lookup succeeds and the domain check is what stops it.
  EXPECT_DEATH(attach_completion(arg, "complete_local_bookmarks", "mutable()", kTable),
               "gives the candidate list");
}

}  // namespace completer_names_test
}  // namespace qv::cli
