// Collecting revset aliases from the configuration layers, with the warnings of bad entries, and
// bookmark names given as arguments.
#include "qvcli/services/revset_util.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/index/revset_test_util.h"
#include "qv/op/op_store.h"
#include "qv/revset/fake_repo_access.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/cli/cli_parser.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/output/ui.h"
#include "qvcli/output/ui_test_streams.h"
#include "qvcli/services/command_error.h"
#include "qvcli/services/error_hints.h"
#include "support/repo_fixture.h"

namespace qv::cli {
namespace {

// Keeps warnings and hints in the order they arrive, so tests can compare both text and sequence.
// With `fail` set, it acts as an output whose reader has gone away.
class RecordingSink final : public UiMessageSink {
 public:
  void write_warning(std::string_view text) override {
    // Throws before recording, so a failed warning does not appear in `warnings`.
    if (fail) throw IoError(EPIPE);
    warnings.emplace_back(text);
  }
  void write_hint(std::string_view text) override { hints.emplace_back(text); }

  bool fail = false;
  std::vector<std::string> warnings;
  std::vector<std::string> hints;
};

// Parses `text` into a shared layer. `path` stands for the file the layer came from; without one,
// as for command-line settings, an error has no file to point at.
StackedConfig::LayerHandle layer(ConfigSource source, const std::string& text,
                                 std::optional<std::string> path = std::nullopt) {
  ConfigLayer l = parse_config_layer(source, text);
  if (path) l.path = *path;
  return std::make_shared<const ConfigLayer>(std::move(l));
}

// The definition of a symbol alias as an owned string, or nullopt when the name is not defined.
std::optional<std::string> symbol(const RevsetAliasDefinitions& aliases, std::string_view name) {
  auto found = aliases.find_symbol_alias(name);
  if (!found) return std::nullopt;
  return std::string(found->second);
}

// Looks up one overload by name and parameter count. Every lookup result other than a match
// becomes nullopt, so an unknown name and a wrong parameter count look the same here.
std::optional<std::string> function(const RevsetAliasDefinitions& aliases, std::string_view name,
                                    std::size_t params) {
  const FunctionAliasLookup found = aliases.find_function_alias(name, params);
  if (const auto* match = std::get_if<FunctionAliasMatch>(&found)) {
    return std::string(match->definition);
  }
  return std::nullopt;
}

TEST(CollectRevsetAliasesTest, HigherLayersAndLaterEntriesWin) {
  RecordingSink ui;
  // Higher layers win; within one table the later of two declarations of one overload wins.
  const std::vector<StackedConfig::LayerHandle> valid = {
      layer(ConfigSource::Default,
            "[revset-aliases]\n'trunk()' = 'main'\n'f(x)' = 'x'\n'immutable()' = 'none()'\n"
            "'mutable()' = 'all()'\n"),
      layer(ConfigSource::User,
            "[revset-aliases]\n'f(y)' = 'y | y'\n'f(a, b)' = 'a & b'\nsym = 'one'\n"
            "'immutable( )' = 'root()'\n'h(p)' = 'first'\n'h(q)' = 'second'\n"),
      layer(ConfigSource::User, "revset-aliases = { sym = 'two' }\n"),
      layer(ConfigSource::Repo, "x = 1\n"),
      layer(ConfigSource::CommandArg, "revset-aliases.'trunk()' = 'dev'\n"),
  };
  // The layers are passed lowest priority first, and the two user layers count as separate steps.
  // The repository layer has no alias table at all, which is accepted silently.
  const RevsetAliasDefinitions aliases = collect_revset_aliases(ui, valid);
  EXPECT_EQ(ui.warnings, std::vector<std::string>{});
  EXPECT_EQ(function(aliases, "trunk", 0), "dev");
  // `f(y)` replaces the default `f(x)` because an overload is identified by name and parameter
  // count, not by parameter names. `f(a, b)` has two parameters and therefore lives beside it.
  EXPECT_EQ(function(aliases, "f", 1), "y | y");
  EXPECT_EQ(function(aliases, "f", 2), "a & b");
  // The second user layer writes its aliases as an inline table, which is accepted like a
  // `[revset-aliases]` section and overrides the `sym` of the layer before.
  EXPECT_EQ(symbol(aliases, "sym"), "two");
  EXPECT_EQ(function(aliases, "h", 1), "second");
  // `immutable( )` parses to the same function as `immutable()` and so replaces it. Its text
  // differs from the protected spelling, which is why the list of warnings above stays empty.
  EXPECT_EQ(function(aliases, "immutable", 0), "root()");
  EXPECT_EQ(function(aliases, "mutable", 0), "all()");
}

TEST(CollectRevsetAliasesTest, BadEntriesWarnAndTheRestLoads) {
  RecordingSink ui;
  const std::vector<StackedConfig::LayerHandle> layers = {
      layer(ConfigSource::User,
            "[revset-aliases]\n"
            "'immutable()' = 'root()'\n"
            "'mutable()' = 1\n"
            "count = 5\n"
            "'g(a, a)' = 'a'\n"
            "'x y' = 'a'\n"
            "after = 'still here'\n"),
  };
  const RevsetAliasDefinitions aliases = collect_revset_aliases(ui, layers);
  // Five entries give six warnings, because `mutable()` is both a protected name and not a string.
  // The last entry, `after`, gives none.
  ASSERT_EQ(ui.warnings.size(), 6u);
  EXPECT_EQ(ui.warnings[0],
            "Redefining `revset-aliases.immutable()` is not recommended; redefine "
            "`immutable_heads()` instead");
  // The redefinition warning for `mutable()` comes before its type error: the protected-name check
  // does not depend on the value being usable.
  EXPECT_EQ(ui.warnings[1],
            "Redefining `revset-aliases.mutable()` is not recommended; redefine "
            "`immutable_heads()` instead");
  EXPECT_EQ(ui.warnings[2],
            "Failed to load `revset-aliases.mutable()`: Expected a string, but is "
            "integer");
  EXPECT_EQ(ui.warnings[3],
            "Failed to load `revset-aliases.count`: Expected a string, but is "
            "integer");
  // The parse error's rendering spans several lines, so only its start, its reason and the quoted
  // source line are checked.
  const std::string repeated = "Failed to load `revset-aliases.g(a, a)`: ";
  EXPECT_EQ(ui.warnings[4].substr(0, repeated.size()), repeated);
  EXPECT_NE(ui.warnings[4].find("Redefinition of function parameter"), std::string::npos)
      << ui.warnings[4];
  EXPECT_NE(ui.warnings[4].find("\n1 | g(a, a)\n"), std::string::npos) << ui.warnings[4];
  // 36 is the length of the expected prefix, up to and including the colon; the parser's own text
  // after it is not checked.
  EXPECT_EQ(ui.warnings[5].substr(0, 36), "Failed to load `revset-aliases.x y`:");

  // A discouraged redefinition still takes effect, whereas the entries that failed to load leave
  // no alias behind.
  EXPECT_EQ(function(aliases, "immutable", 0), "root()");
  EXPECT_FALSE(function(aliases, "mutable", 0));
  EXPECT_FALSE(symbol(aliases, "count"));
  EXPECT_FALSE(function(aliases, "g", 2));
  EXPECT_EQ(symbol(aliases, "after"), "still here");
}

// Only the default layer may define the protected aliases without a warning; a setting from the
// command line is treated like one from a user file.
TEST(CollectRevsetAliasesTest, CommandLineRedefinitionWarns) {
  RecordingSink ui;
  collect_revset_aliases(
      ui, std::vector{layer(ConfigSource::CommandArg,
                            "revset-aliases.'builtin_immutable_heads()' = 'none()'\n")});
  EXPECT_EQ(ui.warnings,
            std::vector<std::string>{"Redefining `revset-aliases.builtin_immutable_heads()` is not "
                                     "recommended; redefine `immutable_heads()` instead"});
}

// Goes through the real Ui instead of the recording sink, to pin the `Warning: ` prefix and the
// final newline that a user sees.
TEST(CollectRevsetAliasesTest, WarningBytesOnTheErrorStream) {
  TestStreams streams;
  StackedConfig config = stacked_config_with_defaults();
  extend_config_layers(config, build_builtin_config_layers());
  Ui ui = ui_from_config(config, streams.streams);
  collect_revset_aliases(
      ui, std::vector{layer(ConfigSource::User, "[revset-aliases]\n'immutable()' = 'x'\n")});
  EXPECT_EQ(streams.err(),
            "Warning: Redefining `revset-aliases.immutable()` is not recommended; redefine "
            "`immutable_heads()` instead\n");
}

// A wrong type for the whole table is fatal, unlike a bad entry inside it, which only warns.
TEST(CollectRevsetAliasesTest, ATableOfAnotherKindFailsTheCollection) {
  RecordingSink ui;
  try {
    collect_revset_aliases(ui, std::vector{layer(ConfigSource::User, "revset-aliases = 5\n",
                                                 "/home/me/.config/qv/config.toml")});
    FAIL() << "an integer is no alias table";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), CommandErrorKind::Config);
    const std::vector<std::string> chain = error_chain(e);
    // The chain holds the general message about the key and, beneath it, the type mismatch that
    // caused it.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Invalid type or value for revset-aliases");
    EXPECT_EQ(chain[1], "Expected a table, but is integer");
    ASSERT_EQ(e.hints().size(), 1u);
    EXPECT_EQ(std::get<std::string>(e.hints()[0]),
              "Check the config file: /home/me/.config/qv/config.toml");
  }

  // This layer has no path, so the error carries no hint about a file to check. It also shows that
  // an array of tables is not taken for a table.
  try {
    collect_revset_aliases(
        ui, std::vector{layer(ConfigSource::CommandArg, "[[revset-aliases]]\nx = 'y'\n")});
    FAIL() << "an array of tables is no alias table";
  } catch (const CommandError& e) {
    EXPECT_EQ(error_chain(e).at(1), "Expected a table, but is array of tables");
    EXPECT_TRUE(e.hints().empty());
  }
}

// The integer value is there only to provoke a warning. The sink's EPIPE then comes out as a
// CommandError of kind BrokenPipe rather than as the raw IoError.
TEST(CollectRevsetAliasesTest, AWarningThatCannotBeWrittenStopsTheCollection) {
  RecordingSink ui;
  ui.fail = true;
  try {
    collect_revset_aliases(ui, std::vector{layer(ConfigSource::User, "revset-aliases.a = 1\n")});
    FAIL() << "the warning failed";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), CommandErrorKind::BrokenPipe);
  }
}

TEST(ConfigItemTypeNameTest, NamesEveryKind) {
  // One key for each kind of value. An inline table and a `[h]` section get different names,
  // although both can serve as an alias table.
  const ConfigLayer doc = parse_config_layer(
      ConfigSource::User,
      "s = 'x'\ni = 1\nf = 1.5\nb = true\nd = 1979-05-27\na = [1]\nt = { x = 1 }\n[h]\n"
      "[[aot]]\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"s", "string"},       {"i", "integer"},  {"f", "float"},
      {"b", "boolean"},      {"d", "datetime"}, {"a", "array"},
      {"t", "inline table"}, {"h", "table"},    {"aot", "array of tables"},
  };
  for (const auto& [key, name] : cases) {
    EXPECT_EQ(config_item_type_name(*doc.data.root().get(key)), name) << key;
  }
  // A default-constructed item holds no value and still has a name.
  EXPECT_EQ(config_item_type_name(toml::Item()), "none");
}

TEST(ParseBookmarkNameTest, OneSymbolOrOneQuotedName) {
  EXPECT_EQ(parse_bookmark_name("main"), "main");
  EXPECT_EQ(parse_bookmark_name("feature/x"), "feature/x");
  EXPECT_EQ(parse_bookmark_name("\"a b\""), "a b");
  // The input holds a backslash and a `t` inside double quotes, which the parser turns into a real
  // tab. In the single-quoted input below, the backslash and the `n` stay as two characters.
  EXPECT_EQ(parse_bookmark_name("\"tab\\there\""), "tab\there");
  EXPECT_EQ(parse_bookmark_name("'raw\\n'"), "raw\\n");

  struct Case {
    std::string input;
    std::string message;
  };
  // An empty `message` means that only the common prefix is checked. The cases are an empty quoted
  // name, two symbols, a name with a remote, and no input at all.
  const std::vector<Case> failures = {
      {"\"\"", "Failed to parse bookmark name: Expected non-empty string"},
      {"a b", ""},
      {"x@origin", ""},
      {"", ""},
  };
  for (const Case& c : failures) {
    try {
      parse_bookmark_name(c.input);
      ADD_FAILURE() << c.input;
    } catch (const BookmarkNameParseError& e) {
      EXPECT_EQ(e.input(), c.input);
      const std::string message = e.what();
      // The prefix is 31 characters long, counting the space after the colon.
      EXPECT_EQ(message.substr(0, 31), "Failed to parse bookmark name: ") << c.input;
      if (!c.message.empty()) {
        EXPECT_EQ(message, c.message);
      }
      // The cause is the parse error itself, with its positioned rendering.
      EXPECT_EQ(error_chain(e).at(1), raw_error_message(e.source())) << c.input;
    }
  }
}

TEST(ParseBookmarkNameTest, ValueParserOfTheCommandLine) {
  Command root("tool");
  root.arg(Arg("name").kind(ArgKind::One).value_parser(bookmark_name_value_parser()));
  root = root.build();
  // The value is fetched as std::string, which works only because the parser stores exactly that
  // type in its std::any.
  EXPECT_EQ(parse_command_line(root, {"tool", "\"a b\""}).get_one<std::string>("name"), "a b");
  try {
    parse_command_line(root, {"tool", "a b"});
    FAIL() << "two symbols";
  } catch (const CliError& e) {
    EXPECT_EQ(e.kind(), CliErrorKind::ValueValidation);
    const std::string text = e.render(false);
    // `[NAME]` is the argument's own display form, and the reason after it is the message of the
    // BookmarkNameParseError.
    EXPECT_NE(text.find("invalid value 'a b' for '[NAME]': Failed to parse bookmark name: "),
              std::string::npos)
        << text;
  }
  try {
    // The byte 0xff never occurs in UTF-8, so the text parser refuses the argument before the
    // bookmark name is parsed, and the kind is InvalidUtf8 instead of ValueValidation.
    parse_command_line(root, {"tool", "bad\xff"});
    FAIL() << "not UTF-8";
  } catch (const CliError& e) {
    EXPECT_EQ(e.kind(), CliErrorKind::InvalidUtf8);
  }
}

TEST(RevisionArgumentHintsTest, HintsForTheCauses) {
  // Wraps each cause in an unrelated outer error, so a hint can come only from walking down to the
  // cause.
  const auto hint_for = [](const auto& cause) {
    return hint_for_error_cause(Error("outer", std::make_exception_ptr(cause)));
  };
  // Returns the parse error as a value. If the text parses after all, the logic_error ends the
  // test instead of letting it go on without an error to examine.
  const auto bookmark_error = [](std::string_view text) -> BookmarkNameParseError {
    try {
      parse_bookmark_name(text);
    } catch (const BookmarkNameParseError& e) {
      return e;
    }
    throw std::logic_error("parsed");
  };
  // A name followed by a remote is split at the `@` into the two arguments of the suggested
  // command.
  EXPECT_EQ(hint_for(bookmark_error("feat@origin")),
            "Looks like remote bookmark. Run `qv bookmark track feat --remote=origin` to track "
            "it.");
  // Names containing spaces are quoted again in the suggestion, so the command can be typed as
  // shown.
  EXPECT_EQ(hint_for(bookmark_error("\"a b\"@\"my remote\"")),
            "Looks like remote bookmark. Run `qv bookmark track \"a b\" --remote=\"my remote\"` "
            "to track it.");
  const std::string quoting =
      "See " + std::string(kDocsAddress) +
      "latest/revsets/ or use `qv help -k revsets` for how to quote symbols.";
  // Text that does not have the shape of a remote bookmark falls back to the general advice on
  // quoting.
  EXPECT_EQ(hint_for(bookmark_error("a b")), quoting);
  EXPECT_EQ(hint_for(bookmark_error("a | b")), quoting);

  const SymbolResolutionError missing = SymbolResolutionError::no_such_revision("mian", {"main"});
  // The hint is the same whether the resolution error is wrapped in an evaluator error or given
  // directly, as in the next check.
  EXPECT_EQ(hint_for(RevsetEvaluatorError::resolution(missing)), "Did you mean `main`?");
  EXPECT_EQ(hint_for(missing), "Did you mean `main`?");
  // Without similar names there is nothing to suggest, so no hint is given.
  EXPECT_EQ(hint_for(RevsetEvaluatorError::resolution(
                SymbolResolutionError::no_such_revision("zzz", {}))),
            std::nullopt);
  const CommitId target = qv::testing::test_commit_id(7);
  // A conflicted bookmark lists its targets, each shortened to the first 12 hex digits.
  EXPECT_EQ(hint_for(RevsetEvaluatorError::resolution(
                SymbolResolutionError::conflicted_ref("bookmark", "main", {target}))),
            "Use commit ID to select single revision from: " + target.hex().substr(0, 12));
  EXPECT_EQ(hint_for(RevsetEvaluatorError::evaluation(qv::testing::test_error("broken"))),
            std::nullopt);
}

using qv::testing::FakeRepo;

// A linear history in which the only parent of node i is node i - 1. With n = 3, node 2 has parent
// 1, node 1 has parent 0, and the entry of node 0 is left as constructed.
qv::testing::TestGraph chain(std::size_t n) {
  qv::testing::TestGraph graph(n);
  for (std::size_t i = 1; i < n; ++i) graph[i] = {static_cast<std::uint32_t>(i - 1)};
  return graph;
}

TEST(EvaluateRevsetToCommitsTest, CommitsAreReadOnlyAsTheyArePulled) {
  auto repo = qv::testing::make_test_repo(chain(40), {});
  const auto& id = repo->ids;
  std::optional<RevsetCommitIter> commits;
  {
    FakeRepo access(repo->store(), repo->idx(), {id[39]});
    // Emptying the caches makes a commit read reach the backend, where it is counted; a cached
    // commit would hide an early read.
    repo->store()->clear_caches();
    const int before = repo->memory.backend->read_commit_calls;
    commits.emplace(evaluate_resolved_revset_to_commits(
        new_ancestors_node(new_commits_node({id[39]})), access));
    // The set has 40 commits, yet evaluating it reads none of them.
    EXPECT_EQ(repo->memory.backend->read_commit_calls - before, 0);
  }
  // The access object is gone; the iterator holds its own store and set.
  const int before = repo->memory.backend->read_commit_calls;
  const std::optional<StoreCommit> first = commits->next();
  const std::optional<StoreCommit> second = commits->next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, id[39]);
  EXPECT_EQ(second->id, id[38]);
  // Two pulls cost exactly two backend reads, with no reading ahead into the other 38 commits.
  EXPECT_EQ(repo->memory.backend->read_commit_calls - before, 2);
}

TEST(EvaluateRevsetToCommitsTest, EmptySetsAndFailures) {
  auto repo = qv::testing::make_test_repo(chain(3), {});
  const auto& id = repo->ids;
  FakeRepo access(repo->store(), repo->idx(), {id[2]});

  RevsetCommitIter none = evaluate_resolved_revset_to_commits(new_none_node(), access);
  // An empty set is reported as an immediate end, not as an error.
  EXPECT_FALSE(none.next());

  // This id belongs to no commit of the three-node graph, so evaluation itself fails, before there
  // is an iterator to pull from.
  const CommitId unknown = qv::testing::test_commit_id(424242);
  try {
    evaluate_resolved_revset_to_commits(new_ancestors_node(new_commits_node({unknown})), access);
    FAIL() << "evaluated";
  } catch (const RevsetEvaluatorError& e) {
    EXPECT_EQ(e.kind(), RevsetEvaluatorError::Kind::Evaluation);
    ASSERT_NE(e.evaluation_error(), nullptr);
    EXPECT_EQ(std::string(e.what()), "Commit ID " + unknown.hex() +
                                         " not found in index (index or view might be corrupted)");
  }

  // A commit the store cannot read is an item that failed; the walk goes on after it.
  RevsetCommitIter commits =
      evaluate_resolved_revset_to_commits(new_commits_node({id[2], id[1]}), access);
  // The caches are emptied so that the next read has to go to the backend, which is then told to
  // fail.
  repo->store()->clear_caches();
  repo->memory.backend->fail_reads = true;
  try {
    // Evaluation has already succeeded, so the failure arrives as a plain RevsetEvaluationError,
    // not wrapped in a RevsetEvaluatorError.
    commits.next();
    FAIL() << "read";
  } catch (const RevsetEvaluationError& e) {
    EXPECT_EQ(e.kind(), RevsetEvaluationError::Kind::Backend);
  }
  repo->memory.backend->fail_reads = false;
  // The failed call used up id[2], the newer commit, so the walk resumes at id[1] instead of
  // trying id[2] again.
  const std::optional<StoreCommit> next = commits.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, id[1]);
}

// On a repository loaded from disk: the stack above trunk, newest first.
TEST(EvaluateRevsetToCommitsTest, LoadedRepository) {
  qv::testing::TestWorkspace workspace;
  const qv::testing::SampleStack stack = qv::testing::build_sample_stack(workspace);
  // The iterator reads the repository's index: it lives no longer than the repository.
  const ReadonlyRepoPtr repo = workspace.load();
  // The first operand of the range is excluded along with its ancestors, so trunk is not among the
  // results, while the second operand, s3, is included.
  RevsetCommitIter commits = evaluate_resolved_revset_to_commits(
      new_range_node(new_commits_node({stack.trunk}), new_commits_node({stack.s3})), *repo);
  std::vector<CommitId> ids;
  while (std::optional<StoreCommit> commit = commits.next()) ids.push_back(commit->id);
  EXPECT_EQ(ids, (std::vector<CommitId>{stack.s3, stack.s2, stack.s1}));
}

}  // namespace
}  // namespace qv::cli
