/*
 * Exercises the path a setting takes: text is parsed into a layer, edited by dotted name, saved to
 * disk and read back through a stack of layers. The edit tests compare the whole serialized text,
 * so comments, quoting and table order count as much as values, and refused edits must leave that
 * text as it was. The file tests work in temporary directories and check links, permissions,
 * leftovers and error kinds. The stack tests check where a new layer lands among those already
 * there, since that position decides which value wins a lookup.
 */
#include "qv/config/config_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qv/config/toml_json_test_util.h"
#include "qv/core/utf8.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::TempDir;
using qv::testing::write_file;

// Malformed text throws from the parser, so a typo in a test's input shows up as a failure and not
// as an empty layer.
ConfigLayer layer_of(std::string_view text) { return parse_config_layer(ConfigSource::User, text); }

std::string text_of(const ConfigLayer& layer) { return layer.data.to_string(); }

// The stack holds this one layer and no defaults, so a lookup through it can only answer from what
// is on disk.
StackedConfig stack_with_file(const fs::path& path) {
  StackedConfig stack;
  add_config_layer(stack, load_config_layer_from_file(ConfigSource::User, path));
  return stack;
}

TEST(ConfigEditTest, SetCreatesTablesAndReplacesValues) {
  ConfigLayer empty = empty_config_layer(ConfigSource::User);
  // Nothing was there before, so the old value is nullopt even though the tables a and a.b had to
  // be created on the way.
  EXPECT_EQ(set_config_value(empty, "a.b.c", 1), std::nullopt);
  // Only the table that holds a value gets a header.
  EXPECT_EQ(text_of(empty), "[a.b]\nc = 1\n");
  // Table a existed only as the parent of a.b. Now that it holds a value itself it gets its own
  // header, placed ahead of its child's.
  set_config_value(empty, "a.x", "y");
  EXPECT_EQ(text_of(empty), "[a]\nx = \"y\"\n\n[a.b]\nc = 1\n");

  ConfigLayer layer = layer_of("a = 1  # one\n");
  // The returned value is the one being replaced: 1 on the first call, then 2 on the next, which
  // also proves that the first edit took effect. The trailing comment outlives both.
  EXPECT_EQ(set_config_value(layer, "a", 2), ConfigValue(1));
  EXPECT_EQ(set_config_value(layer, "a", 3), ConfigValue(2));
  EXPECT_EQ(text_of(layer), "a = 3  # one\n");

  // An inline table is a value: it can be replaced whole.
  ConfigLayer inline_table = layer_of("a = { x = 1 }\n");
  auto old = set_config_value(inline_table, "a", 1);
  ASSERT_TRUE(old.has_value());
  EXPECT_TRUE(old->is_inline_table());
  EXPECT_EQ(text_of(inline_table), "a = 1\n");

  // Blanks around the keys of the name do not reach the text; quotes do.
  ConfigLayer spaced = empty_config_layer(ConfigSource::User);
  // The name is parsed as a TOML dotted key, giving the keys t and 'k'. The second keeps its
  // quoted spelling when it is written.
  set_config_value(spaced, ConfigKeyPath(" t . 'k' "), ConfigValue::array({1, 2}));
  EXPECT_EQ(text_of(spaced), "[t]\n'k' = [1, 2]\n");
}

// Each case starts from a freshly parsed layer, so a change made by one refused edit cannot hide
// in the next case.
TEST(ConfigEditTest, RefusedEditsNameTheSettingAndChangeNothing) {
  struct Case {
    std::string text;
    std::string name;
    bool remove;
    ConfigEditError::Kind kind;
    std::string message;
  };
  using K = ConfigEditError::Kind;
  // When a value sits where a parent table is needed, the message names the path up to that value:
  // setting t.a.b.c over a = 5 in [t] reports t.a, not the full name. When the name itself is a
  // table, the full name is reported. An array of tables is refused in both roles, as a parent and
  // as the target.
  const std::vector<Case> cases = {
      {"a = 5\n", "a.b", false, K::WouldOverwriteValue,
       "Would overwrite non-table value with parent table a"},
      {"[t]\na = 5\n", "t.a.b.c", false, K::WouldOverwriteValue,
       "Would overwrite non-table value with parent table t.a"},
      {"a = [1]\n", "a.b", false, K::WouldOverwriteValue,
       "Would overwrite non-table value with parent table a"},
      // The partial name is written with plain keys.
      {"[\"x.y\"]\nz = 1\n", "'x.y'.z.w", false, K::WouldOverwriteValue,
       "Would overwrite non-table value with parent table x.y.z"},
      {"[[a]]\nx = 1\n", "a.x", false, K::WouldOverwriteValue,
       "Would overwrite non-table value with parent table a"},
      {"[a]\nx = 1\n", "a", false, K::WouldOverwriteTable, "Would overwrite entire table a"},
      {"[a.b]\nx = 1\n", "a", false, K::WouldOverwriteTable, "Would overwrite entire table a"},
      {"a.b = 1\n", "a", false, K::WouldOverwriteTable, "Would overwrite entire table a"},
      {"[[a]]\n", "a", false, K::WouldOverwriteTable, "Would overwrite entire table a"},
      // The full name is written as it was given, quotes kept.
      {"[x.'b.c']\n", "x.'b.c'", false, K::WouldOverwriteTable,
       "Would overwrite entire table x.'b.c'"},
      {"[a]\n", "a", true, K::WouldDeleteTable, "Would delete entire table a"},
      {"[[a]]\n", "a", true, K::WouldDeleteTable, "Would delete entire table a"},
      {"a = 1\n", "", false, K::WouldOverwriteValue,
       "Would overwrite non-table value with parent table "},
      {"a = 1\n", "", true, K::WouldDeleteTable, "Would delete entire table "},
  };
  for (const auto& c : cases) {
    ConfigLayer layer = layer_of(c.text);
    // A path with no keys means the root table. It is built directly because the constructor from
    // text needs a valid TOML key and fails an invariant without one.
    ConfigKeyPath name = c.name.empty() ? ConfigKeyPath() : ConfigKeyPath(c.name);
    try {
      if (c.remove) {
        delete_config_value(layer, name);
      } else {
        set_config_value(layer, name, 1);
      }
      ADD_FAILURE() << c.text << " " << c.name << ": accepted";
    } catch (const ConfigEditError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name;
      EXPECT_EQ(e.message(), c.message);
    }
    // Checked after the exception, this catches an edit that creates parent tables first and only
    // then finds out that it must refuse.
    EXPECT_EQ(text_of(layer), c.text);
  }
}

TEST(ConfigEditTest, TextThatIsNotUtf8IsRefusedBeforeItReachesTheFile) {
  // The byte 0xE9 opens a three-byte sequence in UTF-8. Here the string ends right after it, so
  // the text is invalid.
  const std::string bad = "caf\xe9";
  // Makes a table with a single entry. Nesting the calls puts the bad bytes deeper, and passing
  // them as the key tests keys as well as values.
  const auto inline_table = [](const std::string& key, ConfigValue v) {
    toml::Table t;
    t.insert(toml::Key(key), std::move(v));
    return ConfigValue::inline_table(std::move(t));
  };
  struct Case {
    ConfigKeyPath name;
    ConfigValue value;
  };
  // The bad text is tried in five places: a plain string, an array element, a value two inline
  // tables down, an inline table's key, and the setting's own name. The last uses from_keys, which
  // takes keys as they are without parsing them.
  const std::vector<Case> cases = {
      {"user.name", bad},
      {"ui.pager", ConfigValue::array({"less", bad})},
      {"ui.pager", inline_table("env", inline_table("LESS", bad))},
      {"ui.pager", inline_table(bad, "x")},
      {ConfigKeyPath::from_keys({"aliases", bad}), ConfigValue::array({"log"})},
  };
  for (const Case& c : cases) {
    ConfigLayer layer = layer_of("[user]\nname = 'me'\n");
    try {
      set_config_value(layer, c.name, c.value);
      ADD_FAILURE() << c.name.to_string() << ": accepted";
    } catch (const ConfigEditError& e) {
      EXPECT_EQ(e.kind(), ConfigEditError::Kind::InvalidUtf8);
      EXPECT_TRUE(e.message().starts_with("Would write text that is not valid UTF-8 to "))
          << e.message();
      // In the last case the name being reported holds the bad byte itself, so the message cannot
      // simply copy it in.
      EXPECT_TRUE(is_valid_utf8(e.message())) << e.message();
    }
    EXPECT_EQ(text_of(layer), "[user]\nname = 'me'\n");
  }

  // UTF-8 text goes through, and the saved file loads again.
  TempDir dir;
  EditableConfigFile file = load_config_file_or_empty(ConfigSource::User, dir / "config.toml");
  set_config_value(file, "user.name", "caf\u00e9 \u2603");
  save_config_file(file);
  EXPECT_EQ(config_get_string(stack_with_file(dir / "config.toml"), "user.name"),
            "caf\u00e9 \u2603");
}

TEST(ConfigEditTest, DeleteRemovesOnlyValues) {
  ConfigLayer layer = layer_of("a = 1\nb = 2 # two\nc = 3\n[t]\nx = { y = 1, z = 2 }\n[[aot]]\n");
  EXPECT_EQ(delete_config_value(layer, "b"), ConfigValue(2));
  // Deletion reaches into an inline table and removes one entry, leaving x = { z = 2 } in place.
  EXPECT_EQ(delete_config_value(layer, "t.x.y"), ConfigValue(1));
  // Nothing there, or a value on the way: nothing happens.
  for (const char* name : {"b", "missing.key", "a.b", "aot.x", "t.x.y.z"}) {
    // Setting a.b below the value a = 1 is an error, but deleting it is not: no such setting
    // exists, so there is nothing to remove. By now t.x.y is gone too, which makes t.x.y.z a plain
    // miss.
    EXPECT_EQ(delete_config_value(layer, name), std::nullopt) << name;
  }
  // The comment after b goes away together with its line, while the empty [[aot]] stays.
  EXPECT_EQ(text_of(layer), "a = 1\nc = 3\n[t]\nx = { z = 2 }\n[[aot]]\n");
}

TEST(EditableConfigFileTest, MissingFileStartsWithTheSchemaLine) {
  TempDir dir;
  fs::path path = dir / "config.toml";
  EditableConfigFile file = load_config_file_or_empty(ConfigSource::User, path);
  EXPECT_EQ(config_file_path(file), path);
  std::string schema = "#:schema " + std::string(kConfigSchemaUrl) + "\n\n";
  EXPECT_EQ(text_of(file.layer()), schema);
  // The schema line is only a TOML comment, so the root table has no entries although the text is
  // not empty.
  EXPECT_TRUE(config_layer_is_empty(file.layer()));
  EXPECT_FALSE(fs::exists(path));

  set_config_value(file, "a.b.c", 1);
  set_config_value(file, "top", "v");
  save_config_file(file);
  // top was set last but is written first. After the [a.b] header it would be read as a.b.top.
  EXPECT_EQ(read_file(path), schema + "top = \"v\"\n\n[a.b]\nc = 1\n");

  // Loading it again and saving without edits gives the same bytes.
  EditableConfigFile again = load_config_file_or_empty(ConfigSource::User, path);
  // The loaded text already starts with the schema line, so this save must not add a second one.
  save_config_file(again);
  EXPECT_EQ(read_file(path), schema + "top = \"v\"\n\n[a.b]\nc = 1\n");
}

TEST(EditableConfigFileTest, LoadFailuresOtherThanMissingArePassedOn) {
  TempDir dir;
  write_file(dir / "bad.toml", "a = \n");
  fs::create_directory(dir / "dir.toml");
  write_file(dir / "file", "");
  struct Case {
    fs::path path;
    ConfigLayerLoadError::Kind kind;
  };
  // Only a file that does not exist may turn into an empty one. The last path has a regular file
  // where a directory should be, which the system reports as "not a directory", so it has to
  // surface as a read error.
  for (const Case& c : {Case{dir / "bad.toml", ConfigLayerLoadError::Kind::Parse},
                        Case{dir / "dir.toml", ConfigLayerLoadError::Kind::Read},
                        Case{dir / "file" / "x.toml", ConfigLayerLoadError::Kind::Read}}) {
    try {
      load_config_file_or_empty(ConfigSource::User, c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const ConfigLayerLoadError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.path;
    }
  }
}

TEST(EditableConfigFileDeathTest, FileWithoutPathIsABrokenInvariant) {
  // The file is built outside the death check, so a layer without a path must be accepted here and
  // the failure must come from asking for the path.
  EditableConfigFile file(empty_config_layer(ConfigSource::User));
  EXPECT_DEATH(config_file_path(file), "path must be known");
}

TEST(EditableConfigFileTest, CopiesDoNotSeeEachOthersEdits) {
  ConfigLayer layer = parse_config_layer(ConfigSource::User, "a = 1\n");
  // Parsing from text leaves the path unset. Nothing in this test touches the disk, so the
  // directory need not exist.
  layer.path = "/x/config.toml";
  EditableConfigFile file(std::move(layer));
  EditableConfigFile copy = file;
  // This handle is a second holder of the layer inside file. It allows checking later that edits
  // went to another copy and left this one alone.
  auto held = file.layer_handle();

  set_config_value(copy, "a", 2);
  EXPECT_EQ(text_of(file.layer()), "a = 1\n");
  EXPECT_EQ(text_of(copy.layer()), "a = 2\n");

  // A file whose layer someone else holds takes its own copy even when the edit fails.
  try {
    // The value a = 1 blocks a.b, so this edit is refused. The exception is dropped because the
    // test is about the handle afterwards.
    set_config_value(file, "a.b", 3);
  } catch (const ConfigEditError&) {
  }
  EXPECT_NE(file.layer_handle(), held);
  set_config_value(file, "b", 3);
  EXPECT_EQ(text_of(*held), "a = 1\n");
  EXPECT_EQ(text_of(file.layer()), "a = 1\nb = 3\n");
}

TEST(EditableConfigFileTest, SaveReplacesTheFileSafely) {
  TempDir dir;
  fs::path real = dir / "dotfiles" / "config.toml";
  write_file(real, "# mine\n[aliases]\nlog = ['log', '-r', '::']\n");
  // The mode is an unusual one on purpose: a save that made a new file with default permissions
  // would not end up with 0640 by chance.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::path link = dir / "config.toml";
  fs::create_symlink(real, link);

  EditableConfigFile file = load_config_file_or_empty(ConfigSource::User, link);
  set_config_value(file, ConfigKeyPath::from_keys({"aliases", "stack"}),
                   ConfigValue::array({"util", "exec", "--", "qv-vanto", "stack"}));
  save_config_file(file);

  // The link stays a link; the file it points to has the new text and its old permissions.
  EXPECT_TRUE(fs::is_symlink(link));
  std::string expected =
      "# mine\n[aliases]\nlog = ['log', '-r', '::']\n"
      "stack = [\"util\", \"exec\", \"--\", \"qv-vanto\", \"stack\"]\n";
  EXPECT_EQ(read_file(real), expected);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission, set-id and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(real.parent_path())) {
    names.push_back(e.path().filename().string());
  }
  // The listing must match exactly, so a stray file of whatever name fails the test.
  EXPECT_EQ(names, std::vector<std::string>{"config.toml"});

  // Another reader sees the aliases that were written.
  auto parsed = toml::testing::tomllib_load_dir(real.parent_path());
  // Counting from 0, entry 3 of the array is the program name after util, exec and "--".
  EXPECT_EQ(parsed["config.toml"]["aliases"]["stack"][3]["value"], "qv-vanto");

  // Saving where the directory does not exist fails and names the file.
  fs::path nowhere = dir / "missing" / "config.toml";
  // Loading succeeds even though the directory is missing as well, so the failure is left to the
  // save.
  EditableConfigFile lost = load_config_file_or_empty(ConfigSource::User, nowhere);
  try {
    save_config_file(lost);
    ADD_FAILURE() << "saved into a missing directory";
  } catch (const ConfigFileSaveError& e) {
    EXPECT_EQ(e.message(), "Failed to write configuration file");
    ASSERT_NE(e.cause(), nullptr);
    // The outer message is general. The path appears only in the cause, so a report that drops the
    // cause loses the file's name.
    EXPECT_EQ(std::string(e.cause()->what()), "Cannot access " + nowhere.string());
  }
}

TEST(EditableConfigFileTest, SaveWritesThroughChainsOfLinks) {
  struct Case {
    std::string what;
    // Makes dir/config.toml lead to the file that must receive the text; returns that file.
    std::function<fs::path(const fs::path& dir)> plant;
  };
  const std::vector<Case> cases = {
      {"relative links, one to another",
       [](const fs::path& dir) {
         write_file(dir / "dotfiles" / "real.toml", "a = 1\n");
         // The target is relative to the directory of the link itself, dotfiles. Resolved against
         // the directory of the first link, it would point to a real.toml that does not exist.
         fs::create_symlink("real.toml", dir / "dotfiles" / "middle.toml");
         fs::create_symlink("dotfiles/middle.toml", dir / "config.toml");
         return dir / "dotfiles" / "real.toml";
       }},
      {"a link whose target does not exist yet",
       [](const fs::path& dir) {
         fs::create_directories(dir / "dotfiles");
         // Reading through this link finds no file, so the edit starts from an empty layer, and
         // the save has to create the target without replacing the link.
         fs::create_symlink(dir / "dotfiles" / "new.toml", dir / "config.toml");
         return dir / "dotfiles" / "new.toml";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case plants its own config.toml, so each needs a fresh directory.
    TempDir dir;
    const fs::path real = c.plant(dir.path());
    EditableConfigFile file = load_config_file_or_empty(ConfigSource::User, dir / "config.toml");
    set_config_value(file, "b", 2);
    save_config_file(file);
    EXPECT_TRUE(fs::is_symlink(dir / "config.toml"));
    // One check fits both cases: the first file keeps its a = 1 line, while the second begins from
    // nothing.
    EXPECT_EQ(read_file(real), text_of(file.layer()));
    // Nothing else is left beside the files.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      // With a start position of 0, rfind can match only at the beginning of the name, so this
      // tests for a ".tmp" prefix.
      EXPECT_EQ(e.path().filename().string().rfind(".tmp", 0), std::string::npos) << e.path();
    }
  }

  // A loop of links is refused like any other write that cannot reach a file.
  TempDir dir;
  fs::create_symlink("b.toml", dir / "a.toml");
  fs::create_symlink("a.toml", dir / "b.toml");
  // The layer is parsed from text and given its path by hand, since opening a loop of links fails
  // and the test is about saving.
  ConfigLayer layer = parse_config_layer(ConfigSource::User, "x = 1\n");
  layer.path = dir / "a.toml";
  EXPECT_THROW(save_config_file(EditableConfigFile(std::move(layer))), ConfigFileSaveError);
  EXPECT_TRUE(fs::is_symlink(dir / "a.toml"));
}

// A layer without a path shows up as "-", which keeps its place visible in the list.
std::vector<std::string> layer_paths(const StackedConfig& stack) {
  std::vector<std::string> out;
  for (const auto& l : stack.layers()) out.push_back(l->path ? l->path->string() : "-");
  return out;
}

// The path serves only as a label to tell layers apart. No file is opened.
ConfigLayer named(ConfigSource source, std::string name) {
  ConfigLayer layer = empty_config_layer(source);
  layer.path = std::move(name);
  return layer;
}

TEST(StackBuildingTest, LayersGoAfterTheirOwnSourceAndBelowHigherOnes) {
  StackedConfig stack;
  add_config_layer(stack, named(ConfigSource::Default, "Default"));
  EXPECT_EQ(layer_paths(stack), (std::vector<std::string>{"Default"}));
  // Repo goes in before the user layers, yet both end up below it, and u2 lands after u1 because
  // layers of one source keep the order they were added in.
  add_config_layer(stack, named(ConfigSource::Repo, "Repo"));
  add_config_layer(stack, named(ConfigSource::User, "u1"));
  add_config_layer(stack, named(ConfigSource::User, "u2"));
  EXPECT_EQ(layer_paths(stack), (std::vector<std::string>{"Default", "u1", "u2", "Repo"}));
  add_config_layer(stack, named(ConfigSource::CommandArg, "arg"));
  EXPECT_EQ(layer_paths(stack).back(), "arg");

  StackedConfig other;
  add_config_layer(other, named(ConfigSource::Default, "Default"));
  add_config_layer(other, named(ConfigSource::User, "u1"));
  add_config_layer(other, named(ConfigSource::Repo, "Repo"));
  std::vector<ConfigLayer> more;
  more.push_back(named(ConfigSource::Repo, "r2"));
  more.push_back(named(ConfigSource::User, "u3"));
  more.push_back(named(ConfigSource::User, "u4"));
  // The input lists r2 before the user layers. Each still joins its own source, after the layers
  // already there, and u3 stays ahead of u4.
  extend_config_layers(other, std::move(more));
  EXPECT_EQ(layer_paths(other),
            (std::vector<std::string>{"Default", "u1", "u3", "u4", "Repo", "r2"}));
}

TEST(StackBuildingTest, LoadsFilesAndDirectoriesIntoAStack) {
  TempDir dir;
  write_file(dir / "conf.d" / "b.toml", "k = 'b'\n");
  write_file(dir / "conf.d" / "a.toml", "k = 'a'\n");
  write_file(dir / "repo.toml", "k = 'repo'\n");
  // In name order the good file comes before the broken one, so a loader that added layers one at
  // a time would leave the first behind.
  write_file(dir / "broken.d" / "a.toml", "k = 'a'\n");
  write_file(dir / "broken.d" / "b.toml", "k = \n");

  StackedConfig stack = stacked_config_with_defaults();
  load_config_file_into_stack(stack, ConfigSource::Repo, dir / "repo.toml");
  load_config_dir_into_stack(stack, ConfigSource::User, dir / "conf.d");
  // The repo file was loaded before the user directory but still sits on top, and the directory's
  // files come in name order, not in the order they were written above.
  EXPECT_EQ(layer_paths(stack), (std::vector<std::string>{"-", (dir / "conf.d" / "a.toml").string(),
                                                          (dir / "conf.d" / "b.toml").string(),
                                                          (dir / "repo.toml").string()}));
  EXPECT_EQ(config_get_string(stack, "k"), "repo");

  EXPECT_THROW(load_config_file_into_stack(stack, ConfigSource::Repo, dir / "missing.toml"),
               ConfigLayerLoadError);
  EXPECT_THROW(load_config_dir_into_stack(stack, ConfigSource::User, dir / "broken.d"),
               ConfigLayerLoadError);
  // The count is still the defaults, two files from conf.d and the repo file. Neither failed load
  // added a layer.
  EXPECT_EQ(stack.layers().size(), 4u);
}

TEST(StackBuildingTest, TableKeysAcrossLayers) {
  StackedConfig stack;
  add_config_layer(stack, parse_config_layer(ConfigSource::Default,
                                             "colors = { error = 'red', warning = 'yellow' }\n"));
  add_config_layer(stack, parse_config_layer(ConfigSource::User,
                                             "[colors]\nwarning = 'blue'\nhint = 'cyan'\n"
                                             "[colors.sub.deep]\nx = 1\n"));
  // Keys come from the lowest layer first, each listed once: warning keeps its first position
  // although User sets it again. Only direct children count, so deep is left out.
  std::vector<std::string_view> expected = {"error", "warning", "hint", "sub"};
  EXPECT_EQ(config_table_keys(stack, "colors"), expected);
  EXPECT_TRUE(config_table_keys(stack, "nothing").empty());

  // A value above the tables ends the scan before any of them.
  add_config_layer(stack, parse_config_layer(ConfigSource::Repo, "colors = 'x'\n"));
  EXPECT_TRUE(config_table_keys(stack, "colors").empty());
}

}  // namespace
}  // namespace qv
