/*
 * Exercises the completers at three depths. The schema tests pass a small schema of their own, so
 * their expected lists do not depend on the program's real keys. The program-schema tests use the
 * default argument and check the built-in configuration against it through a Python child process,
 * which needs python3 with tomllib and jsonschema. The remaining tests work with a StandInQuery,
 * which supplies canned output and counts the queries, so they can also assert that no query was
 * made.
 */
#include "qvcli/completion/config_completers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "qv/config/default_config.h"
#include "qv/core/process.h"
#include "qvcli/config/builtin_config.h"
#include "qvcli/completion/query_texts.h"
#include "qvcli/completion/stand_in_query_test_support.h"

namespace qv::cli {
namespace {

using testing::StandInQuery;
using testing::values;
using Candidates = std::vector<CompletionCandidate>;
using V = std::vector<std::string>;

// Written out of byte order on purpose: the walk sorts the members.
constexpr std::string_view kSchema = R"json({
  "type": "object",
  "definitions": {"choice": {"enum": ["x", "y", 3]}, "flag": {"type": "boolean"}},
  "properties": {
    "t": {"type": "object", "description": "table t", "properties": {
      "s": {"type": "string", "description": "leaf s"},
      "g": {"type": "object", "properties": {"s": {"type": "integer"}}},
      "free": {"type": "object", "description": "free-form"}
    }},
    "k": {"type": "string", "description": "key k", "enum": ["x", "y"]},
    "b": {"type": "boolean"},
    "a b": {"type": ["string", "boolean"], "description": "quoted"},
    "B": {"$ref": "#/definitions/choice"},
    "flag": {"$ref": "#/definitions/flag"},
    "self": {"$ref": "#"},
    "gone": {"$ref": "#/definitions/missing"},
    "notarray": {"type": "string", "enum": "x"},
    "untyped": {"description": "no type"}
  }
})json";

// Sorting uses the raw names, not the quoted text: B (0x42) precedes a b (0x61), although the
// quote character in "a b" would sort before both. Members follow their table at once, so t.free,
// t.g and t.g.s come before t.s.
TEST(ConfigSchemaKeys, DepthFirstInByteOrderTablesBeforeTheirMembers) {
  Candidates all = config_schema_keys(false, "", kSchema);
  EXPECT_EQ(values(all), (V{"B", "\"a b\"", "b", "flag", "gone", "k", "notarray", "self", "t",
                            "t.free", "t.g", "t.g.s", "t.s", "untyped"}));
  // Index 1 is "a b", 8 is t and 10 is t.g, which has no description and so has empty help.
  EXPECT_EQ(all[1].help, "quoted");
  EXPECT_EQ(all[8].help, "table t");
  EXPECT_EQ(all[10].help, "");
  // The tables t and t.g disappear while their leaves stay. t.free disappears altogether, since it
  // has no "properties" to descend into.
  EXPECT_EQ(values(config_schema_keys(true, "=", kSchema)),
            (V{"B=", "\"a b\"=", "b=", "flag=", "gone=", "k=", "notarray=", "self=", "t.g.s=",
               "t.s=", "untyped="}));
}

TEST(ConfigSchemaKeys, KeyValueCompletion) {
  struct Case {
    std::string typed;
    Candidates want;
  };
  // The empty results come about in different ways: self= has a reference that does not start with
  // "#/", gone= one whose target is absent, notarray= an "enum" that is not an array, untyped= no
  // "type", and "a b"= a list of types. t.s= is a known string whose values are open.
  const Case cases[] = {
      // Leaves only, each followed by "=", with the description as help.
      {"t", {{"t.g.s=", "", 0}, {"t.s=", "leaf s", 0}}},
      {"t.s", {{"t.s=", "leaf s", 0}}},
      {"zz", {}},
      {"k=", {{"k=x", "", 0}, {"k=y", "", 0}}},
      {"k=x", {{"k=x", "", 0}}},
      {"k=z", {}},
      {"b=", {{"b=false", "", 0}, {"b=true", "", 0}}},
      {"b=t", {{"b=true", "", 0}}},
      // The name is written in its normal form, not as typed.
      {"'k'=", {{"k=x", "", 0}, {"k=y", "", 0}}},
      {" k =x", {{"k=x", "", 0}}},
      {"\"a b\"=", {}},
      {"'flag'=f", {{"flag=false", "", 0}}},
      // Values through a reference; string elements only.
      {"B=", {{"B=x", "", 0}, {"B=y", "", 0}}},
      {"self=", {}},
      {"gone=", {}},
      {"notarray=", {}},
      {"untyped=", {}},
      {"t.s=", {}},
      // Below a table without properties, below a leaf, unknown, and not a dotted name.
      {"t.free.x=", {}},
      {"k.x=", {}},
      {"nothing=", {}},
      {"\"unclosed=", {}},
      {"=", {}},
      {"t\xff", {}},
  };
  // The typed text is streamed into the message so that a failing row can be told from the others.
  for (const Case& c : cases) {
    EXPECT_EQ(complete_config_key_value(c.typed, kSchema), c.want) << c.typed;
  }
}

// EXPECT_DEATH runs each call in a child process and matches the pattern against its error output.
// The inputs break different checks: text that does not parse, a description that is not a string,
// and an entry that is not an object.
TEST(ConfigSchemaKeysDeathTest, ABrokenSchemaStopsTheProgram) {
  EXPECT_DEATH(config_schema_keys(false, "", "{"), "configuration schema");
  EXPECT_DEATH(config_schema_keys(false, "", R"({"properties": {"a": {"description": 1}}})"),
               "description");
  EXPECT_DEATH(config_schema_keys(false, "", R"({"properties": {"a": 5}})"), "entry");
}

// The program's own schema: every key of the built-in configuration is offered by --config, and
// the defaults conform to it, as a JSON Schema validator that nobody here wrote sees them.
TEST(ProgramConfigSchema, CoversAndAcceptsTheBuiltInConfiguration) {
  qv::testing::TempDir dir;
  qv::testing::write_file(dir / "schema.json", config_schema_text());
  // The script reads the schema from its first argument and treats the rest as configuration
  // layers. 0.toml, the default text, comes first so that later files override it when the layers
  // are merged.
  std::vector<std::string> argv = {"python3", (dir / "check.py").string(),
                                   (dir / "schema.json").string(), (dir / "0.toml").string()};
  qv::testing::write_file(dir / "0.toml", kDefaultConfigText);
  // Starts at 1 because 0.toml is already taken by the default text.
  int n = 1;
  for (std::string_view text : builtin_config_texts()) {
    std::string name = std::to_string(n++) + ".toml";
    qv::testing::write_file(dir / name, text);
    argv.push_back((dir / name).string());
  }
  // Merges the layers as tables merge, validates, and prints the leaf key paths as JSON.
  qv::testing::write_file(dir / "check.py", R"py(
import json, sys, tomllib, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft4Validator.check_schema(schema)
def merge(a, b):
    for k, v in b.items():
        if isinstance(v, dict) and isinstance(a.get(k), dict): merge(a[k], v)
        else: a[k] = v
config = {}
for path in sys.argv[2:]:
    merge(config, tomllib.load(open(path, "rb")))
jsonschema.Draft4Validator(schema).validate(config)
def leaves(prefix, table):
    for k, v in table.items():
        if isinstance(v, dict): yield from leaves(prefix + [k], v)
        else: yield prefix + [k]
print(json.dumps(list(leaves([], config))))
)py");
  ProcessSpec spec;
  spec.argv = argv;
  ProcessOutput out = run_process(spec);
  // The script reports a schema or validation error by an uncaught exception, which makes its exit
  // status nonzero; its traceback is then shown as the failure message. The output is parsed only
  // after this has passed.
  ASSERT_TRUE(out.success()) << out.stderr_data;
  nlohmann::json keys = nlohmann::json::parse(out.stdout_data);
  // Guards the loop below, which would pass without checking anything if the script printed an
  // empty list.
  ASSERT_GT(keys.size(), 100u);

  // An ordered set is needed because the lookup below searches by prefix with lower_bound.
  std::set<std::string> names;
  for (const CompletionCandidate& c : complete_config_keys()) names.insert(c.value);
  // A table whose keys are the user's: in the schema, with no member in it.
  auto free_form = [&](const std::string& name) {
    // In sorted order the members of a table stand directly at or after NAME followed by a dot, so
    // looking at one element is enough. For merge-tools that element is operation, which lacks the
    // prefix, so the table has no listed members.
    auto below = names.lower_bound(name + ".");
    return names.count(name) && (below == names.end() || !below->starts_with(name + "."));
  };
  for (const nlohmann::json& path : keys) {
    std::string name;
    bool covered = false;
    for (const nlohmann::json& key : path) {
      // Rebuilds the path one component at a time, quoting where TOML requires it, and tests each
      // prefix. A key below a table such as colors thus counts as covered as soon as the path
      // reaches colors, whatever the user-chosen part is called.
      name += (name.empty() ? "" : ".") + toml::Key(key.get<std::string>()).repr();
      if (free_form(name)) covered = true;
    }
    if (covered) continue;
    Candidates offered = complete_config_key_value(name);
    EXPECT_TRUE(std::find_if(offered.begin(), offered.end(),
                             [&](const CompletionCandidate& c) { return c.value == name + "="; }) !=
                offered.end())
        << name << " is not offered";
  }
}

// Keys the program reads that have no default: offered too, and their values where the schema
// names them.
TEST(ProgramConfigSchema, OffersTheKeysAndValuesTheProgramReads) {
  for (std::string_view key :
       {"ui.default-command", "revsets.short-prefixes", "signing.key", "debug.randomness-seed",
        "vanto.output", "vanto.upstream-remote", "vanto.auto-accept-changes", "vanto.auto-clean",
        "signing.backends.ssh.allowed-signers", "signing.backends.ssh.revocation-list", "git.push",
        "git.fetch", "gerrit.default-remote"}) {
    EXPECT_EQ(values(complete_config_key_value(key)).size() >= 1, true) << key;
    // The exact key must come first even when longer keys share the prefix: git.push also matches
    // git.push-new-bookmarks. The walk orders the bare names, where push precedes
    // push-new-bookmarks; sorting the finished text would reverse them, because "-" is less than
    // "=".
    EXPECT_EQ(values(complete_config_key_value(key)).front(), std::string(key) + "=") << key;
  }
  // Enumerated values keep the order of the schema's array; only object members are sorted.
  EXPECT_EQ(values(complete_config_key_value("ui.color=")),
            (V{"ui.color=always", "ui.color=never", "ui.color=debug", "ui.color=auto"}));
  // This key holds a "$ref", so its values come from the shared definition.
  EXPECT_EQ(values(complete_config_key_value("ui.conflict-marker-style=g")),
            (V{"ui.conflict-marker-style=git"}));
  EXPECT_EQ(values(complete_config_key_value("ui.quiet=")), (V{"ui.quiet=false", "ui.quiet=true"}));
  // The schema has no "properties" for merge-tools, so a tool's name cannot be looked up and has
  // no values, while the table itself is still listed as a key.
  EXPECT_EQ(values(complete_config_key_value("merge-tools.meld=")), V{});
  Candidates tables = complete_config_keys();
  EXPECT_NE(std::find_if(tables.begin(), tables.end(),
                         [](const CompletionCandidate& c) { return c.value == "merge-tools"; }),
            tables.end());
}

TEST(CompleteConfigNames, ListsTheNamesOfTheChosenLevels) {
  const std::string line_ok = "ui.color\tuser\t\"never\"\n";
  // Besides three usable lines the text holds lines to be dropped: sources default and
  // command-arg, a value with a tab inside, which makes three tabs, and a line with a single tab.
  const std::string output = line_ok +
                             "user.name\trepo\t\"A\"\n"
                             "ui.editor\tdefault\t\"vi\"\n"
                             "x.y\tworkspace\t[1, 2]\n"
                             "tab.value\tuser\t\"a\tb\"\n"
                             "short\tuser\n"
                             "ui.pager\tcommand-arg\t\"less\"\n";
  const V list = {"config", "list", "--template", std::string(kConfigListTemplate)};
  struct Case {
    V typed;
    int calls;
    V query;
    Candidates want;
  };
  // The canned output is the same in each row, so a typed level flag shows only in the arguments
  // of the query. The row with two flags expects no query at all, because the completer returns
  // before making one.
  const Case cases[] = {
      {{"config", "unset", ""},
       1,
       list,
       {{"ui.color", "user: \"never\"", 0},
        {"user.name", "repo: \"A\"", 0},
        {"x.y", "workspace: [1, 2]", 0}}},
      {{"config", "unset", "--user", ""},
       1,
       {"config", "list", "--include-overridden", "--user", "--template",
        std::string(kConfigListTemplate)},
       {{"ui.color", "user: \"never\"", 0},
        {"user.name", "repo: \"A\"", 0},
        {"x.y", "workspace: [1, 2]", 0}}},
      {{"config", "unset", "--user", "--repo", ""}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    StandInQuery query;
    query.respond(1, output);
    EXPECT_EQ(complete_config_names(query.env(c.typed)), c.want);
    // Has to stop this test on a mismatch, since the arguments of the first call are read next.
    ASSERT_EQ(query.calls(), c.calls);
    if (c.calls) {
      EXPECT_EQ(query.query_args(1), c.query);
    }
  }
}

TEST(ToolCompleters, FixedNamesThenTheToolsWithTheirArguments) {
  // editonly empties its merge arguments, merger empties its edit and diff arguments, and plain
  // sets nothing. broken gives a string where the other tools have lists, and is expected in none
  // of the three results.
  const std::string tools = R"x(
[merge-tools.editonly]
merge-args = []
[merge-tools.merger]
merge-args = ["$base", "$output"]
edit-args = []
diff-args = []
[merge-tools.plain]
[merge-tools.broken]
edit-args = "nope"
)x";
  struct Case {
    std::string name;
    // The exact pointer type picks the overload that takes a CompletionEnv; each completer also
    // has one without parameters.
    Candidates (*complete)(const CompletionEnv&);
    V want;
  };
  const Case cases[] = {
      // A tool without edit or diff arguments gets the default ones.
      {"diff editors", complete_diff_editors, {":builtin", "editonly", "plain"}},
      {"merge tools", complete_merge_tools, {":builtin", ":ours", ":theirs", "merger"}},
      {"diff formatters",
       complete_diff_formatters,
       {":summary", ":stat", ":types", ":name-only", ":git", ":color-words", "editonly", "plain"}},
  };
  for (const Case& c : cases) {
    StandInQuery query;
    EXPECT_EQ(values(c.complete(query.env({}, tools))), c.want) << c.name;
    // Tool names come from the loaded configuration, so no child query may be made.
    EXPECT_EQ(query.calls(), 0) << c.name;
  }
  // An environment made without that tool text gives the fixed names alone.
  StandInQuery query;
  EXPECT_EQ(values(complete_merge_tools(query.env())), (V{":builtin", ":ours", ":theirs"}));
}

}  // namespace
}  // namespace qv::cli
