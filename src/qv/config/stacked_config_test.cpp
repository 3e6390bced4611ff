/*
 * Stacks small TOML layers, reads settings back through the lookup and the typed readers, and
 * compares the results with values parsed from TOML text. Case tables drive the merge rules, the
 * errors of typed reads and the accepted spellings of enum settings. The built-in defaults are
 * checked twice: as a stacked layer, and as raw text given to a separate TOML reader. Each test
 * builds its own stack, so edits in one test do not reach another; only the const default layer is
 * shared between stacks.
 */
#include "qv/config/stacked_config.h"

#include <gtest/gtest.h>

#include "qv/config/config_conversion.h"
#include "qv/config/config_edit.h"
#include "qv/config/default_config.h"
#include "qv/config/toml_json_test_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace stacked_config_test {

// One layer of a test stack: the source decides its place among the others, and the text is its
// whole TOML content.
struct LayerSpec {
  ConfigSource source;
  std::string text;
  std::string path = {};  // empty: no path
};

// Builds the stack through add_config_layer, so the layers end up ordered by source whatever the
// order of the specs. A layer_index expected by a case counts from 0 in that sorted order, not in
// the order of the list.
StackedConfig stack_of(const std::vector<LayerSpec>& specs) {
  StackedConfig stack;
  for (const auto& s : specs) {
    ConfigLayer layer = parse_config_layer(s.source, s.text);
    // The path stays unset for an empty string, so that errors from such a layer carry no source
    // path.
    if (!s.path.empty()) layer.path = s.path;
    add_config_layer(stack, std::move(layer));
  }
  return stack;
}

// The value of `v = <text>`.
ConfigValue value_of(const std::string& text) {
  // The source has no effect here, since only the parsed data is used. The text must be a valid
  // TOML value: `{ x = 1 }` makes the document `v = { x = 1 }`, whose entry is an inline table and
  // therefore a value. The result is copied out before the layer is destroyed.
  ConfigLayer l = parse_config_layer(ConfigSource::Default, "v = " + text);
  return *l.data.root().get("v")->as_value();
}

// Runs `f` and returns a copy of the ConfigLookupError it throws, so that a test can check kind,
// message, cause and path separately. An exception of another type is not caught here and fails
// the test.
ConfigLookupError lookup_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const ConfigLookupError& e) {
    return e;
  }
  ADD_FAILURE() << "no ConfigLookupError";
  // ADD_FAILURE records the failure but does not return, so the caller still needs an object to
  // inspect. The test is already marked failed, even where the caller expects NotFound.
  return ConfigLookupError::not_found("");
}

// An error without a cause gives a fixed text instead of a null dereference, and that text then
// shows up in the failed comparison.
std::string cause_text(const Error& e) { return e.cause() ? e.cause()->what() : "(none)"; }

TEST(StackedConfigTest, LookupMergesTablesAndLetsHigherValuesWin) {
  struct Case {
    std::string what;
    std::vector<LayerSpec> layers;
    std::string name;
    std::optional<std::string> expected;  // TOML text of the value; nullopt: nothing found
    // Compared only when a value is expected, so the case with nullopt leaves it at 0.
    std::size_t layer_index = 0;
  };
  // The scan runs from the highest layer down. With `[a] x = 1` in Default, `a = 5` in User and
  // `[a] y = 2` in Repo, it takes the Repo table, meets the value 5 and stops, so x never joins:
  // the result is `{ y = 2 }` with index 2. Without a value in between, tables keep merging down
  // to the lowest layer, and the index still names the highest layer that contributed.
  const std::vector<Case> cases = {
      {"higher layer wins",
       {{ConfigSource::Default, "merge.hunk-level = 'line'"},
        {ConfigSource::User, "merge.hunk-level = 'word'"}},
       "merge.hunk-level",
       "'word'",
       1},
      {"table above hides a value below",
       {{ConfigSource::User, "a = 5"}, {ConfigSource::Repo, "[a]\nx = 1"}},
       "a",
       "{ x = 1 }",
       1},
      {"value above hides a table below",
       {{ConfigSource::User, "[a]\nx = 1"}, {ConfigSource::Repo, "a = 5"}},
       "a",
       "5",
       1},
      {"tables merge recursively in the lowest layer's order",
       {{ConfigSource::Default, "[t]\np = 1\n[t.n]\nq = 1"},
        {ConfigSource::User, "t.p = 2"},
        {ConfigSource::Repo, "[t.n]\nr = 3"}},
       "t",
       "{ p = 2, n = { q = 1, r = 3 } }",
       2},
      {"inline tables merge like tables",
       {{ConfigSource::Default, "t = { a = 1, b = 2 }"}, {ConfigSource::User, "[t]\nb = 3\nc = 4"}},
       "t",
       "{ a = 1, b = 3, c = 4 }",
       1},
      // A table that lands inside an inline table is an inline table there, not a raw table
      // that value readers cannot see.
      {"a table merged into an inline table becomes an inline table",
       {{ConfigSource::Default, "a = { x = 1 }"}, {ConfigSource::User, "[a.n]\nq = 2"}},
       "a",
       "{ x = 1, n = { q = 2 } }",
       1},
      {"a table replacing a value inside an inline table becomes an inline table",
       {{ConfigSource::Default, "p = { i = 'quit-if-one-page', w = 'anywhere' }"},
        {ConfigSource::User, "[p.i]\nfull = {}\n[p.i.deeper]\nk = [1]"}},
       "p",
       "{ i = { full = {}, deeper = { k = [1] } }, w = 'anywhere' }",
       1},
      {"an array of tables merged into an inline table becomes an array of inline tables",
       {{ConfigSource::Default, "a = { x = 1 }"}, {ConfigSource::User, "[[a.list]]\nq = 2"}},
       "a",
       "{ x = 1, list = [{ q = 2 }] }",
       1},
      {"arrays are replaced, not concatenated",
       {{ConfigSource::Default, "a = [1, 2]"}, {ConfigSource::User, "a = [3]"}},
       "a",
       "[3]",
       1},
      {"a value on the way ends the scan",
       {{ConfigSource::User, "[a.b]\nx = 1"}, {ConfigSource::Repo, "a = 5"}},
       "a.b",
       std::nullopt},
      {"a value at the name stops the merge of lower tables",
       {{ConfigSource::Default, "[a]\nx = 1"},
        {ConfigSource::User, "a = 5"},
        {ConfigSource::Repo, "[a]\ny = 2"}},
       "a",
       "{ y = 2 }",
       2},
      {"missing in a higher layer, found lower",
       {{ConfigSource::Default, "[u]\nname = 'n'"}, {ConfigSource::User, "[other]\nk = 1"}},
       "u.name",
       "'n'",
       0},
      {"arrays of tables become arrays of inline tables",
       {{ConfigSource::User, "[[a]]\nx = 1\n[[a]]\nx = 2"}},
       "a",
       "[{ x = 1 }, { x = 2 }]",
       0},
      {"the empty name merges the roots",
       {{ConfigSource::Default, "a = 1\n[t]\nx = 1"}, {ConfigSource::User, "b = 2\nt.y = 2"}},
       "",
       "{ a = 1, t = { x = 1, y = 2 }, b = 2 }",
       1},
  };
  for (const auto& c : cases) {
    StackedConfig stack = stack_of(c.layers);
    // An empty name in the table stands for the root, which is the default-constructed path; the
    // other names are dotted text.
    ConfigKeyPath name = c.name.empty() ? ConfigKeyPath() : ConfigKeyPath(c.name);
    auto found = look_up_config_value(stack, name);
    if (!c.expected) {
      EXPECT_FALSE(found.has_value()) << c.what;
      // The table scan has to agree with the lookup. In the case that reaches this line, `a = 5`
      // in Repo stands on the way to `a.b`, so neither function gets down to the User table.
      EXPECT_TRUE(config_tables_at_key(stack, name).empty()) << c.what;
      continue;
    }
    // A fatal check, because the lines below dereference the result.
    ASSERT_TRUE(found.has_value()) << c.what;
    // The lookup may return a table while the expected text parses to an inline table. Converting
    // the found item brings both sides to the same form, and it also shows that nested tables are
    // visible to value readers.
    EXPECT_EQ(config_item_to_value(found->item), value_of(*c.expected))
        << c.what << ": " << config_item_to_value(found->item).to_toml();
    EXPECT_EQ(found->layer_index, c.layer_index) << c.what;
  }
}

TEST(StackedConfigTest, TypedReadErrors) {
  // Two layers, of which only the User one has a path. The built-in defaults are not part of this
  // stack, which is why `user.email` can be missing below.
  StackedConfig stack = stack_of({
      {ConfigSource::Default, "[d]\nname = 'n'"},
      {ConfigSource::User, "[u]\nflag = 'yes'\nseed = -1\nseed2 = 'x'\npath = 3\nok = 42",
       "/home/me/.qvconfig.toml"},
  });
  // The generic read with an explicit converter and the named seed reader must give the same
  // number for a setting that fits.
  EXPECT_EQ(config_get(stack, "u.ok", config_value_to_u64), 42u);
  EXPECT_EQ(config_get_seed(stack, "u.ok"), 42u);

  auto missing = lookup_error([&] { config_get_string(stack, "user.email"); });
  EXPECT_EQ(missing.kind(), ConfigLookupError::Kind::NotFound);
  EXPECT_EQ(missing.message(), "Value not found for user.email");
  // No conversion was attempted, so there is no underlying error to attach.
  EXPECT_EQ(missing.cause(), nullptr);

  struct Case {
    // The closures capture the stack by reference, so it must not be destroyed or rebuilt while
    // the cases are in use.
    std::function<void()> read;
    std::string name;
    std::string cause;
    std::optional<std::string> source_path;
  };
  // The errors describe the value after config_item_to_value has run. That is why reading the
  // table `[u]` as a string complains about an inline table, although the layer text uses a table
  // header.
  const std::vector<Case> cases = {
      {[&] { config_get_bool(stack, "u.flag"); }, "u.flag",
       "invalid type: string \"yes\", expected a boolean", "/home/me/.qvconfig.toml"},
      {[&] { config_get(stack, "u.seed", config_value_to_u64); }, "u.seed",
       "invalid value: integer `-1`, expected u64", "/home/me/.qvconfig.toml"},
      // A seed is an unsigned 64-bit number: -1 is refused, not taken as its 64 bits.
      {[&] { config_get_seed(stack, "u.seed"); }, "u.seed",
       "invalid value: integer `-1`, expected u64", "/home/me/.qvconfig.toml"},
      {[&] { config_get_seed(stack, "u.seed2"); }, "u.seed2",
       "invalid type: string \"x\", expected u64", "/home/me/.qvconfig.toml"},
      {[&] { config_get_path(stack, "u.path"); }, "u.path",
       "invalid type: integer `3`, expected path string", "/home/me/.qvconfig.toml"},
      {[&] { config_get_string(stack, "u"); }, "u", "invalid type: inline table, expected a string",
       "/home/me/.qvconfig.toml"},
      // The built-in layer has no path to point the user at.
      {[&] { config_get_bool(stack, "d.name"); }, "d.name",
       "invalid type: string \"n\", expected a boolean", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = lookup_error(c.read);
    EXPECT_EQ(e.kind(), ConfigLookupError::Kind::Type) << c.name;
    EXPECT_EQ(e.message(), "Invalid type or value for " + c.name);
    // The message names only the setting; the reason for the refusal is in the cause, so the two
    // are compared separately.
    EXPECT_EQ(cause_text(e), c.cause);
    EXPECT_EQ(e.source_path(),
              c.source_path ? std::optional<std::filesystem::path>(*c.source_path) : std::nullopt)
        << c.name;
  }

  // Optional reads take a missing setting as absent and still fail on a wrong type.
  EXPECT_EQ(config_get_optional(stack, "u.absent", config_value_to_string), std::nullopt);
  // Here the optional wraps the converted value, and the layer it came from makes no difference.
  EXPECT_EQ(config_get_optional(stack, "d.name", config_value_to_string), "n");
  EXPECT_THROW(config_get_optional(stack, "u.flag", config_value_to_bool), ConfigLookupError);
}

// The layer texts are empty because only order and membership matter. The paths serve as labels
// that tell layers of the same source apart.
TEST(StackedConfigTest, LayersOfOneSource) {
  auto paths = [](const StackedConfig& s) {
    std::vector<std::string> out;
    for (const auto& l : s.layers()) out.push_back(l->path ? l->path->string() : "-");
    return out;
  };
  StackedConfig stack = stack_of({{ConfigSource::Default, "", "d"},
                                  {ConfigSource::User, "", "u1"},
                                  {ConfigSource::User, "", "u2"},
                                  {ConfigSource::User, "", "u3"},
                                  {ConfigSource::Workspace, "", "w"}});
  // The span borrows the handles stored in the stack, so it is read only before the removals below
  // change that list.
  auto users = config_layers_for_source(stack, ConfigSource::User);
  // A fatal check, since the next line indexes the span and dereferences the layer's path.
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(*users[0]->path, "u1");
  EXPECT_TRUE(config_layers_for_source(stack, ConfigSource::Repo).empty());

  // Removing a source that has no layers must leave the stack as it was.
  remove_config_layers(stack, ConfigSource::Repo);
  EXPECT_EQ(paths(stack), (std::vector<std::string>{"d", "u1", "u2", "u3", "w"}));
  // The whole run of the source goes, not just its first layer, and the layers on both sides keep
  // their order.
  remove_config_layers(stack, ConfigSource::User);
  EXPECT_EQ(paths(stack), (std::vector<std::string>{"d", "w"}));
}

TEST(DefaultConfigTest, DefaultsAnswerEveryLibrarySetting) {
  StackedConfig stack = stacked_config_with_defaults();
  // A fatal check, because the lines after it index the first layer.
  ASSERT_EQ(stack.layers().size(), 1u);
  EXPECT_EQ(stack.layers()[0]->source, ConfigSource::Default);
  EXPECT_FALSE(stack.layers()[0]->path.has_value());
  // Every stack shares the one parsed layer.
  EXPECT_EQ(stacked_config_with_defaults().layers()[0], stack.layers()[0]);

  // Setting names with their values as TOML text, so the type is checked along with the content:
  // `'none'` is a string and `false` a boolean. `debug` holds nothing but comment lines, yet its
  // header makes it an empty table that the lookup finds.
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"fsmonitor.backend", "'none'"},
      {"fsmonitor.watchman.register-snapshot-trigger", "false"},
      {"git.abandon-unreachable-commits", "true"},
      {"git.auto-local-bookmark", "false"},
      {"git.executable-path", "'git'"},
      {"git.write-change-id-header", "true"},
      {"merge.hunk-level", "'line'"},
      {"merge.same-change", "'accept'"},
      {"operation.hostname", "''"},
      {"operation.username", "''"},
      {"signing.backend", "'none'"},
      {"signing.behavior", "'keep'"},
      {"signing.backends.gpg.allow-expired-keys", "false"},
      {"signing.backends.gpg.program", "'gpg'"},
      {"signing.backends.gpgsm.allow-expired-keys", "false"},
      {"signing.backends.gpgsm.program", "'gpgsm'"},
      {"signing.backends.ssh.program", "'ssh-keygen'"},
      {"ui.conflict-marker-style", "'diff'"},
      {"user.email", "''"},
      {"user.name", "''"},
      {"working-copy.eol-conversion", "'none'"},
      {"working-copy.exec-bit-change", "'auto'"},
      {"experimental.record-predecessors-in-commit", "true"},
      {"debug", "{}"},
  };
  for (const auto& [name, text] : defaults) {
    auto found = look_up_config_value(stack, name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(config_item_to_value(found->item), value_of(text)) << name;
  }
  // These settings must be truly absent, so that code can tell "not set" from a value. `user.name`
  // differs: it is present with an empty string, and reading it succeeds.
  for (const char* absent : {"signing.key", "signing.backends.ssh.allowed-signers",
                             "signing.backends.ssh.revocation-list", "debug.commit-timestamp",
                             "debug.operation-timestamp", "debug.randomness-seed"}) {
    EXPECT_EQ(lookup_error([&] { config_get_string(stack, absent); }).kind(),
              ConfigLookupError::Kind::NotFound)
        << absent;
  }
  // The typed readers must accept the spellings used in the built-in text. A default that no
  // variant matches would make each read of that setting fail until a higher layer overrides it.
  EXPECT_EQ(config_get_path(stack, "git.executable-path"), "git");
  EXPECT_EQ(config_get_same_change(stack, "merge.same-change"), SameChange::Accept);
  EXPECT_EQ(config_get_marker_style(stack, "ui.conflict-marker-style"), ConflictMarkerStyle::Diff);
  EXPECT_EQ(config_get_exec_change(stack, "working-copy.exec-bit-change"), ExecChangeSetting::Auto);
  EXPECT_EQ(config_get_sign_behavior(stack, "signing.behavior"), SignBehavior::Keep);
  EXPECT_EQ(config_get_hunk_level(stack, "merge.hunk-level"), FileMergeHunkLevel::Line);
  EXPECT_EQ(config_get_eol_conversion(stack, "working-copy.eol-conversion"),
            EolConversionMode::None);
  EXPECT_EQ(config_get_string(stack, "user.name"), "");
  EXPECT_FALSE(config_get_bool(stack, "git.auto-local-bookmark"));
}

// The built-in text as another TOML reader sees it: exactly these keys and values, nothing more.
TEST(DefaultConfigTest, TextHoldsExactlyTheListedSettings) {
  using nlohmann::json;
  // The reader used for comparison gives each scalar as an object with its type name and its value
  // as text, so a boolean appears as the string "true" or "false".
  const auto str = [](const char* v) { return json{{"type", "string"}, {"value", v}}; };
  const auto boolean = [](bool v) {
    return json{{"type", "bool"}, {"value", v ? "true" : "false"}};
  };
  // nlohmann reads a braced list as an object when each element is a pair that starts with a
  // string. A table with one entry, such as `watchman`, therefore needs doubled braces; a single
  // pair would become an array of two elements.
  const json expected = {
      {"debug", json::object()},
      {"fsmonitor",
       {{"backend", str("none")}, {"watchman", {{"register-snapshot-trigger", boolean(false)}}}}},
      {"git",
       {{"abandon-unreachable-commits", boolean(true)},
        {"auto-local-bookmark", boolean(false)},
        {"executable-path", str("git")},
        {"write-change-id-header", boolean(true)}}},
      {"merge", {{"hunk-level", str("line")}, {"same-change", str("accept")}}},
      {"operation", {{"hostname", str("")}, {"username", str("")}}},
      {"signing",
       {{"backend", str("none")},
        {"behavior", str("keep")},
        {"backends",
         {{"gpg", {{"allow-expired-keys", boolean(false)}, {"program", str("gpg")}}},
          {"gpgsm", {{"allow-expired-keys", boolean(false)}, {"program", str("gpgsm")}}},
          {"ssh", {{"program", str("ssh-keygen")}}}}}}},
      {"ui", {{"conflict-marker-style", str("diff")}}},
      {"user", {{"email", str("")}, {"name", str("")}}},
      {"working-copy", {{"eol-conversion", str("none")}, {"exec-bit-change", str("auto")}}},
      {"experimental", {{"record-predecessors-in-commit", boolean(true)}}},
  };
  qv::testing::TempDir dir;
  qv::testing::write_file(dir / "default.toml", std::string(kDefaultConfigText));
  // The result is keyed by file name. Whole objects are compared, so an extra key fails just as a
  // missing one does. JSON objects compare without regard to key order, which is why the order of
  // tables is checked separately below.
  EXPECT_EQ(toml::testing::tomllib_load_dir(dir.path())["default.toml"], expected);

  // Tables come in the listed order, and settings without a default are documented as comment
  // lines in their own table.
  std::vector<std::string> lines;
  // Splits at newlines without keeping them. For "a\nb" the starts are 0 and 2, and the position
  // ends at 4, past the size 3, so the condition must be less-than. A newline at the very end adds
  // no empty line.
  for (std::size_t at = 0; at < kDefaultConfigText.size();) {
    std::size_t end = kDefaultConfigText.find('\n', at);
    if (end == std::string_view::npos) end = kDefaultConfigText.size();
    lines.emplace_back(kDefaultConfigText.substr(at, end - at));
    at = end + 1;
  }
  // Order matters here: a placeholder comment that moved under another header would change its
  // position in the list. `[signing.backends]` has no header of its own, since the longer headers
  // imply it.
  const std::vector<std::string> wanted = {
      "[debug]",
      "# commit-timestamp = <now>",
      "# operation-timestamp = <now>",
      "# randomness-seed = <random>",
      "[fsmonitor]",
      "[fsmonitor.watchman]",
      "[git]",
      "[merge]",
      "[operation]",
      "[signing]",
      "# key = <none>",
      "[signing.backends.gpg]",
      "[signing.backends.gpgsm]",
      "[signing.backends.ssh]",
      "# allowed-signers = <unknown>",
      "[ui]",
      "[user]",
      "[working-copy]",
      "[experimental]",
  };
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // Keeps table headers and the placeholder comments, recognized by ` = <`. Ordinary settings
    // are dropped, as the JSON comparison above covers them.
    if (line.starts_with('[') || line.find(" = <") != std::string::npos) found.push_back(line);
  }
  EXPECT_EQ(found, wanted);
}

TEST(ConfigEnumsTest, NamesSelectVariantsAndOtherValuesFail) {
  using Reader = std::function<int(const StackedConfig&)>;
  // The readers return different enum types; casting to int lets one case table hold them all. The
  // numbers in the cases therefore pin the numeric value of each enumerator, and reordering an
  // enum breaks them. The lambda keeps only the pointer to the name, which is fine for string
  // literals.
  auto reader = [](auto read, const char* name) {
    return Reader([=](const StackedConfig& s) { return static_cast<int>(read(s, name)); });
  };
  const Reader marker = reader(config_get_marker_style, "ui.conflict-marker-style");
  const Reader hunk = reader(config_get_hunk_level, "merge.hunk-level");
  const Reader same = reader(config_get_same_change, "merge.same-change");
  const Reader eol = reader(config_get_eol_conversion, "working-copy.eol-conversion");
  const Reader exec = reader(config_get_exec_change, "working-copy.exec-bit-change");
  const Reader sign = reader(config_get_sign_behavior, "signing.behavior");
  struct Case {
    Reader read;
    std::string line;
    std::variant<int, std::string> expected;  // variant index, or the cause of the Type error
  };
  // A variant can be written as a string or as a table with exactly one entry whose content is an
  // empty table or array, so `'git'` and `{ git = {} }` both give 3. Names match exactly: neither
  // `Git` nor ` git` is accepted. The table forms also rely on a table in the User layer hiding
  // the default string below it.
  const std::vector<Case> cases = {
      {marker, "ui.conflict-marker-style = 'diff'", 0},
      {marker, "ui.conflict-marker-style = 'diff-experimental'", 1},
      {marker, "ui.conflict-marker-style = 'snapshot'", 2},
      {marker, "ui.conflict-marker-style = 'git'", 3},
      {marker, "ui.conflict-marker-style = 'Git'",
       "unknown variant `Git`, expected one of `diff`, `diff-experimental`, `snapshot`, `git`"},
      {marker, "ui.conflict-marker-style = ' git'",
       "unknown variant ` git`, expected one of `diff`, `diff-experimental`, `snapshot`, `git`"},
      {marker, "ui.conflict-marker-style = { git = {} }", 3},
      {marker, "ui.conflict-marker-style = { snapshot = [] }", 2},
      {marker, "[ui.conflict-marker-style]\ngit = {}", 3},
      {marker, "ui.conflict-marker-style = { git = { a = 1 } }", "expected empty table"},
      {marker, "ui.conflict-marker-style = { git = [1] }", "expected empty array"},
      {marker, "ui.conflict-marker-style = { git = 1 }", "expected table, found integer"},
      {marker, "ui.conflict-marker-style = { git = 'x' }", "expected table, found string"},
      {marker, "ui.conflict-marker-style = { nope = {} }",
       "unknown variant `nope`, expected one of `diff`, `diff-experimental`, `snapshot`, `git`"},
      {marker, "ui.conflict-marker-style = {}", "wanted exactly 1 element, found 0 elements"},
      {marker, "ui.conflict-marker-style = { git = {}, diff = {} }",
       "wanted exactly 1 element, more than 1 element"},
      {marker, "ui.conflict-marker-style = ['git']", "wanted string or table"},
      {hunk, "merge.hunk-level = 'line'", 0},
      {hunk, "merge.hunk-level = 'word'", 1},
      {hunk, "merge.hunk-level = 1", "wanted string or table"},
      {same, "merge.same-change = 'keep'", 0},
      {same, "merge.same-change = 'accept'", 1},
      {same, "merge.same-change = 'both'", "unknown variant `both`, expected `keep` or `accept`"},
      {eol, "working-copy.eol-conversion = 'none'", 0},
      {eol, "working-copy.eol-conversion = 'input'", 1},
      {eol, "working-copy.eol-conversion = 'input-output'", 2},
      {eol, "working-copy.eol-conversion = true", "wanted string or table"},
      {exec, "working-copy.exec-bit-change = 'ignore'", 0},
      {exec, "working-copy.exec-bit-change = 'respect'", 1},
      {exec, "working-copy.exec-bit-change = 'auto'", 2},
      {exec, "working-copy.exec-bit-change = 'Auto'",
       "unknown variant `Auto`, expected one of `ignore`, `respect`, `auto`"},
      {sign, "signing.behavior = 'drop'", 0},
      {sign, "signing.behavior = 'keep'", 1},
      {sign, "signing.behavior = 'own'", 2},
      {sign, "signing.behavior = 'force'", 3},
      {sign, "signing.behavior = 1979-05-27", "wanted string or table"},
  };
  for (const auto& c : cases) {
    // A fresh stack for each case. It shares the default layer, but adding the User layer changes
    // only this stack's own list of handles.
    StackedConfig stack = stacked_config_with_defaults();
    add_config_layer(stack, parse_config_layer(ConfigSource::User, c.line));
    // get_if gives null when the case holds the text of an error, which selects the failure
    // branch.
    if (const int* index = std::get_if<int>(&c.expected)) {
      EXPECT_EQ(c.read(stack), *index) << c.line;
    } else {
      auto e = lookup_error([&] { c.read(stack); });
      // The defaults hold a value for each setting read here, so a refused value must show up as
      // Type, never as NotFound or as a silent fall back to the default.
      EXPECT_EQ(e.kind(), ConfigLookupError::Kind::Type) << c.line;
      EXPECT_EQ(cause_text(e), std::get<std::string>(c.expected)) << c.line;
    }
  }
}

}  // namespace stacked_config_test
}  // namespace qv
