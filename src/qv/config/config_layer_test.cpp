/*
 * Checks what a configuration layer is built from: names and their text form, layers made from
 * text, files and directories, the errors those loads raise, and the walk of a name through one
 * layer. File cases write their own input into a temporary directory, so each expectation can be
 * read off the lines above it. Failures go through load_error, which turns an expected throw into
 * a value whose kind, cause and path can be checked. The debug-form test also covers lookup and
 * migration errors, since they print their source path in the same form.
 */
#include "qv/config/config_layer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qv/config/config_migration.h"
#include "qv/config/stacked_config.h"
#include "qv/core/file_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::TempDir;
using qv::testing::write_file;

// A key read from text keeps the quotes it was written with, so 'b.c' comes back in single quotes;
// the same key built by from_keys is given double quotes.
TEST(ConfigKeyPathTest, ParsesAndRendersNames) {
  ConfigKeyPath quoted = parse_dotted_config_key("a.'b.c'.d");
  ASSERT_EQ(quoted.keys().size(), 3u);
  EXPECT_EQ(quoted.keys()[1].get(), "b.c");
  EXPECT_EQ(quoted.to_string(), "a.'b.c'.d");

  struct Case {
    std::vector<std::string> keys;
    std::string rendered;
  };
  // A blank, a dot, a quote or an empty key forces quoting, while letters, digits, "-" and "_"
  // stay bare. An empty list renders as empty text, unlike a list ending in an empty key, which
  // shows as two quotes.
  const std::vector<Case> cases = {
      {{"remotes", "my remote"}, "remotes.\"my remote\""},
      {{"a", "b.c"}, "a.\"b.c\""},
      {{"x", ""}, "x.\"\""},
      {{"q\"uote", "back\\slash"}, "\"q\\\"uote\".\"back\\\\slash\""},
      {{"Bare-key_09"}, "Bare-key_09"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigKeyPath::from_keys(c.keys).to_string(), c.rendered);
  }
  // Keys are compared exactly.
  EXPECT_FALSE(ConfigKeyPath("User") == ConfigKeyPath("user"));
  // Blanks around the dot belong to neither key, and a key parsed from text equals the same key
  // taken from a raw string.
  EXPECT_TRUE(ConfigKeyPath("a . b") == ConfigKeyPath::from_keys({"a", "b"}));
}

// Nothing stands between the two dots, which TOML does not allow for an unquoted key. The death
// test runs the call in a child process, because the failure ends the process instead of throwing.
TEST(ConfigKeyPathDeathTest, InvalidProgramNameIsABrokenInvariant) {
  EXPECT_DEATH(parse_dotted_config_key("a..b"), "valid TOML dotted key must be provided");
}

// Runs f and returns a copy of the ConfigLayerLoadError it throws. If f returns normally, the test
// is marked as failed and a placeholder Read error lets the caller carry on; exceptions of other
// types pass through.
ConfigLayerLoadError load_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const ConfigLayerLoadError& e) {
    return e;
  }
  ADD_FAILURE() << "no ConfigLayerLoadError";
  return ConfigLayerLoadError::read("", {});
}

TEST(ConfigLayerTest, LoadsFilesAndText) {
  TempDir dir;
  write_file(dir / "empty.toml", "");
  write_file(dir / "comments.toml", "# just a comment\n\n");
  write_file(dir / "values.toml", "a = 1 # one\n[t]\nb = 'x'\n");
  for (const char* name : {"empty.toml", "comments.toml"}) {
    ConfigLayer layer = load_config_layer_from_file(ConfigSource::Repo, dir / name);
    EXPECT_TRUE(config_layer_is_empty(layer)) << name;
  }
  EXPECT_TRUE(config_layer_is_empty(empty_config_layer(ConfigSource::User)));

  ConfigLayer layer = load_config_layer_from_file(ConfigSource::Repo, dir / "values.toml");
  EXPECT_EQ(layer.source, ConfigSource::Repo);
  EXPECT_EQ(layer.path, dir / "values.toml");
  EXPECT_FALSE(config_layer_is_empty(layer));
  // The document renders back exactly as read, including the comment and the single quotes.
  EXPECT_EQ(layer.data.to_string(), "a = 1 # one\n[t]\nb = 'x'\n");

  ConfigLayer text = parse_config_layer(ConfigSource::CommandArg, "x = true");
  EXPECT_EQ(text.source, ConfigSource::CommandArg);
  EXPECT_FALSE(text.path.has_value());
}

TEST(ConfigLayerTest, LoadFailures) {
  TempDir dir;
  write_file(dir / "bad.toml", "a = 1\nb = = 2\n");
  // 0xE9 opens a three-byte sequence in UTF-8, but a plain quote follows it, so the bytes are
  // invalid although the TOML around them is well formed.
  write_file(dir / "latin1.toml", "a = \"caf\xE9\"\n");
  fs::create_directory(dir / "sub.toml");

  // A syntax error in a file names the file; the same text parsed directly does not.
  auto from_file =
      load_error([&] { load_config_layer_from_file(ConfigSource::User, dir / "bad.toml"); });
  EXPECT_EQ(from_file.kind(), ConfigLayerLoadError::Kind::Parse);
  EXPECT_EQ(from_file.source_path(), dir / "bad.toml");
  EXPECT_EQ(from_file.message(), "Configuration cannot be parsed as TOML document");
  ASSERT_NE(from_file.cause(), nullptr);
  EXPECT_EQ(std::string(from_file.cause()->what()),
            "TOML parse error at line 2, column 5\n  |\n2 | b = = 2\n  |     ^\nexpected a value");
  auto from_text = load_error([&] { parse_config_layer(ConfigSource::User, "a = 1\nb = = 2\n"); });
  EXPECT_EQ(from_text.kind(), ConfigLayerLoadError::Kind::Parse);
  EXPECT_FALSE(from_text.source_path().has_value());

  struct ReadCase {
    std::string name;
    std::errc error;
  };
  // Bytes that are not UTF-8 are a read failure, not a parse failure.
  for (const ReadCase& c : {ReadCase{"latin1.toml", std::errc::illegal_byte_sequence},
                            ReadCase{"missing.toml", std::errc::no_such_file_or_directory},
                            ReadCase{"sub.toml", std::errc::is_a_directory}}) {
    auto e = load_error([&] { load_config_layer_from_file(ConfigSource::User, dir / c.name); });
    EXPECT_EQ(e.kind(), ConfigLayerLoadError::Kind::Read) << c.name;
    // Comparing an error_code with an errc goes through the portable error condition, so the test
    // does not depend on the code's own category.
    EXPECT_EQ(e.os_error(), c.error) << c.name;
    EXPECT_EQ(e.message(), "Failed to read configuration file");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(std::string(e.cause()->what()), "Cannot access " + (dir / c.name).string());
    // The chain is three deep: the load error, then the "Cannot access" error, then a further
    // cause below that.
    EXPECT_NE(cause_of(*e.cause()), nullptr);
  }
}

// b.toml is written before a.toml so that the expected order has to come from sorting by path, not
// from creation.
TEST(ConfigLayerTest, LoadsTomlFilesOfADirectoryInOrder) {
  TempDir dir;
  write_file(dir / "b.toml", "k = 'b'\n");
  write_file(dir / "a.toml", "k = 'a'\n");
  // The suffix is matched by exact case, so this file is not picked up.
  write_file(dir / "c.TOML", "k = 'c'\n");
  write_file(dir / "notes.txt", "k = 'notes'\n");
  // A name that is nothing but the suffix does not count; std::filesystem likewise sees no
  // extension in it.
  write_file(dir / ".toml", "k = 'hidden'\n");
  write_file(dir / "elsewhere" / "target", "k = 'linked'\n");
  fs::create_directory(dir / "d.toml");
  // What counts is the link's name, not its target's: "target" has no suffix, yet the layer is
  // loaded and its path stays e.toml.
  fs::create_symlink(dir / "elsewhere" / "target", dir / "e.toml");
  // A dangling link is not a regular file, so it is passed over without an error.
  fs::create_symlink(dir / "nowhere", dir / "f.toml");

  auto layers = load_config_layers_from_dir(ConfigSource::User, dir.path());
  std::vector<std::string> names;
  for (const auto& l : layers) {
    names.push_back(l.path->filename().string());
    EXPECT_EQ(l.source, ConfigSource::User);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.toml", "b.toml", "e.toml"}));

  // A directory without matching files gives an empty list, while a missing directory is a Read
  // error.
  EXPECT_TRUE(load_config_layers_from_dir(ConfigSource::User, dir / "elsewhere").empty());
  auto missing = load_error([&] { load_config_layers_from_dir(ConfigSource::User, dir / "no"); });
  EXPECT_EQ(missing.kind(), ConfigLayerLoadError::Kind::Read);

  // One broken file fails the whole directory.
  write_file(dir / "c.toml", "[[\n");
  // a.toml and b.toml come before c.toml and parse well, but the throw means the caller receives
  // neither.
  auto broken = load_error([&] { load_config_layers_from_dir(ConfigSource::User, dir.path()); });
  EXPECT_EQ(broken.kind(), ConfigLayerLoadError::Kind::Parse);
  EXPECT_EQ(broken.source_path(), dir / "c.toml");
}

// The errors that carry a configuration file show it in their debug forms, or None without one.
TEST(ConfigLayerTest, DebugFormsShowTheSourcePath) {
  // Makes a Parse error from a real syntax failure (no value after "=") and attaches the given
  // path, so the cause text is genuine.
  const auto parse_error = [](std::optional<fs::path> path) {
    try {
      toml::Document::parse("a = \n");
    } catch (const toml::ParseError& e) {
      return ConfigLayerLoadError::parse(e, std::move(path));
    }
    ADD_FAILURE() << "no parse error";
    return ConfigLayerLoadError::read("", {});
  };
  // The debug form escapes line breaks, so the expected text holds a backslash and an "n" where
  // the message itself has a newline.
  const std::string parse_text =
      "Error(\"TOML parse error at line 1, column 5\\n  |\\n1 | a = \\n  |     ^\\nexpected a "
      "value\")";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {parse_error("/home/me/a \"b\".toml").debug_string(),
       "Parse { error: " + parse_text + ", source_path: Some(\"/home/me/a \\\"b\\\".toml\") }"},
      {parse_error(std::nullopt).debug_string(),
       "Parse { error: " + parse_text + ", source_path: None }"},
      {ConfigLookupError::type("u.flag", std::make_exception_ptr(Error("bad")), "/p")
           .debug_string(),
       "Type { name: \"u.flag\", error: Error(\"bad\"), source_path: Some(\"/p\") }"},
      {ConfigMigrateError(ConfigMigrateStepError::type("x", std::make_exception_ptr(Error("bad"))),
                          std::nullopt)
           .debug_string(),
       "ConfigMigrateError { error: Type { name: \"x\", error: Error(\"bad\") }, source_path: "
       "None }"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(ConfigLayerTest, LooksUpItemsInOneLayer) {
  ConfigLayer layer = parse_config_layer(ConfigSource::User, "a = 5\n[t]\nx = 1\ni = { k = 1 }\n");
  using O = LayerItemLookup::Outcome;
  struct Case {
    std::string name;
    O item;
    O table;
  };
  // The second column is for the item lookup, the third for the table lookup. They differ where a
  // plain value is found: t.x is Found as an item but Blocked as a table. a.b is Blocked in both,
  // since a holds 5 and cannot contain b, while z.y is Absent because nothing stands at z.
  const std::vector<Case> cases = {
      {"", O::Found, O::Found},        {"a", O::Found, O::Blocked},
      {"a.b", O::Blocked, O::Blocked}, {"t", O::Found, O::Found},
      {"t.x", O::Found, O::Blocked},   {"t.i", O::Found, O::Found},
      {"t.i.k", O::Found, O::Blocked}, {"t.y", O::Absent, O::Absent},
      {"z.y", O::Absent, O::Absent},
  };
  for (const auto& c : cases) {
    // The root table is named by the empty path, which comes from the default constructor and not
    // from parsing text.
    ConfigKeyPath name = c.name.empty() ? ConfigKeyPath() : ConfigKeyPath(c.name);
    EXPECT_EQ(look_up_layer_item(layer, name).outcome, c.item) << c.name;
    EXPECT_EQ(look_up_layer_table(layer, name).outcome, c.table) << c.name;
  }
  // The item returned is the one in the way, the 5 at a, not anything for b.
  auto blocked = look_up_layer_item(layer, "a.b");
  ASSERT_NE(blocked.item, nullptr);
  EXPECT_EQ(*blocked.item->as_value(), ConfigValue(5));
  auto table = look_up_layer_table(layer, "t.i");
  ASSERT_NE(table.table, nullptr);
  EXPECT_EQ(table.table->size(), 1u);
}

}  // namespace
}  // namespace qv
