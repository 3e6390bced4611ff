// The configuration environment: which user files are found and in what order, the repository
// and workspace layers, the file offered for editing, the generator's seed and resolution.
#include "qvcli/config/config_env.h"

#include <gtest/gtest.h>

#include "qvcli/services/command_error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;
using qv::testing::write_file;

// Test sink that keeps warnings and hints in one list, each with its prefix, so a test can check
// both the kind of a message and its place in the order.
class WarningRecorder : public UiMessageSink {
 public:
  void write_warning(std::string_view text) override {
    // The throw comes before the push, so a warning that could not be written leaves no entry in
    // `lines`.
    if (fail_with) throw IoError(*fail_with);
    lines.push_back("Warning: " + std::string(text));
  }
  void write_hint(std::string_view text) override { lines.push_back("Hint: " + std::string(text)); }

  std::vector<std::string> lines;
  // The error number for the IoError that write_warning throws; while it is unset, warnings are
  // recorded. Hints are recorded either way.
  std::optional<int> fail_with;
};

// Gives each test a fresh home directory under a temporary one and points HOME at it. The three
// variables are unset as well, because a value inherited from the developer's shell would change
// which files are found.
class ConfigEnvTest : public ::testing::Test {
 protected:
  ConfigEnvTest() {
    fs::create_directories(home_);
    env_.set("HOME", home_.string());
    for (const char* name : {"XDG_CONFIG_HOME", "QV_CONFIG", "QV_RANDOMNESS_SEED"}) {
      env_.unset(name);
    }
  }

  // The values of `x` in the User layers, lowest first.
  static std::vector<std::string> user_values(const RawConfig& raw) {
    std::vector<std::string> out;
    for (const auto& layer : config_layers_for_source(raw.config, ConfigSource::User)) {
      // Every User layer in the stack must define `x` as a string, since the lookup result is used
      // directly. Files written for these tests therefore set `x` at their top level.
      out.push_back(layer->data.root().get("x")->as_value()->as_string());
    }
    return out;
  }

  // The order of these members matters: home_ is computed from tmp_, so tmp_ must be declared
  // before it. Destruction runs the other way, so env_ goes before the directory.
  TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  ScopedEnv env_;
};

// Table of environments and the path list each must give. A path that does not exist yet is still
// listed, as New, while conf.d and the legacy file appear only once they exist.
TEST_F(ConfigEnvTest, UserConfigurationPaths) {
  using S = ConfigPathState;
  const fs::path config = home_ / ".config";
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::vector<ConfigPath> paths;
    fs::path root_config_dir;
  };
  const std::vector<Case> cases = {
      {"nothing yet", [] {}, {{config / "qv/config.toml", S::New}}, config / "qv"},
      {"the legacy file is read first",
       [&] {
         write_file(home_ / ".qvconfig.toml", "");
         write_file(config / "qv/config.toml", "");
       },
       {{home_ / ".qvconfig.toml", S::Exists}, {config / "qv/config.toml", S::Exists}},
       config / "qv"},
      {"conf.d only when it exists",
       [&] { fs::create_directories(config / "qv/conf.d"); },
       {{config / "qv/config.toml", S::New}, {config / "qv/conf.d", S::Exists}},
       config / "qv"},
      {"an absolute XDG_CONFIG_HOME",
       [&] { env_.set("XDG_CONFIG_HOME", (tmp_ / "xdg").string()); },
       {{tmp_ / "xdg/qv/config.toml", S::New}},
       tmp_ / "xdg/qv"},
      {"a relative XDG_CONFIG_HOME is no configuration directory",
       [&] { env_.set("XDG_CONFIG_HOME", "rel"); },
       {{config / "qv/config.toml", S::New}},
       config / "qv"},
      {"QV_CONFIG alone, empty elements skipped",
       [&] {
         // Only b.toml is created, so a.toml is expected as New and b.toml as Exists. The legacy
         // file is written to show that QV_CONFIG replaces the usual places instead of adding to
         // them. The double colon puts an empty element between the two names, and the expected
         // list has no entry for it.
         write_file(tmp_ / "b.toml", "");
         write_file(home_ / ".qvconfig.toml", "");
         env_.set("QV_CONFIG", (tmp_ / "a.toml").string() + "::" + (tmp_ / "b.toml").string());
       },
       {{tmp_ / "a.toml", S::New}, {tmp_ / "b.toml", S::Exists}},
       config / "qv"},
      {"an empty QV_CONFIG names nothing", [&] { env_.set("QV_CONFIG", ""); }, {}, config / "qv"},
      {"a QV_CONFIG that is not UTF-8 is unset",
       [&] { env_.set("QV_CONFIG", "\xff.toml"); },
       {{config / "qv/config.toml", S::New}},
       config / "qv"},
  };
  // Each round unsets both variables and rebuilds home_, so files and settings of one case do not
  // decide the next. Files written directly under tmp_, such as b.toml, do stay, so a later case
  // must not expect them to be absent.
  for (const Case& c : cases) {
    ScopedEnv scoped;
    for (const char* name : {"XDG_CONFIG_HOME", "QV_CONFIG"}) scoped.unset(name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    // Must run before the environment is built, because the path states compared below are those
    // found at that moment.
    c.prepare();
    const ConfigEnv env = config_env_from_environment();
    EXPECT_EQ(env.user_config_paths, c.paths) << c.what;
    EXPECT_EQ(env.root_config_dir, c.root_config_dir) << c.what;
    EXPECT_EQ(env.home_dir, fs::canonical(home_)) << c.what;
    // The process environment alone names neither a repository nor a command; other code fills
    // these in, as the tests below do by hand.
    EXPECT_EQ(env.repo_path, std::nullopt);
    EXPECT_EQ(env.command, std::nullopt);
  }
}

// HOME goes through a symbolic link here, which makes the two spellings of the same directory
// differ and shows which one each path is built from.
TEST_F(ConfigEnvTest, HomeIsCanonicalButTheConfigurationDirectoryIsNot) {
  fs::create_directory_symlink(home_, tmp_ / "link");
  env_.set("HOME", (tmp_ / "link").string());
  write_file(home_ / ".qvconfig.toml", "");
  const ConfigEnv env = config_env_from_environment();
  EXPECT_EQ(env.home_dir, fs::canonical(home_));
  EXPECT_EQ(env.root_config_dir, tmp_ / "link/.config/qv");
  // The legacy file is placed under the resolved home, while the configuration directory above
  // keeps the spelling of HOME with `link` in it.
  EXPECT_EQ(env.user_config_paths.front().path, fs::canonical(home_) / ".qvconfig.toml");

  // Without HOME, the account database names the home directory.
  env_.unset("HOME");
  // Python reads the account entry independently of the code under test. The empty `end` keeps a
  // newline out of the output, which would otherwise become part of the path.
  const std::string account_home = qv::testing::run_ok(
      ".", {"python3", "-c", "import os, pwd; print(pwd.getpwuid(os.getuid()).pw_dir, end='')"});
  EXPECT_EQ(config_env_from_environment().home_dir, fs::canonical(account_home));
}

// Covers the order of User layers, what a reload replaces and what remains after a failed one.
TEST_F(ConfigEnvTest, UserLayersInReadingOrder) {
  const fs::path qv = home_ / ".config/qv";
  write_file(home_ / ".qvconfig.toml", "x = 'legacy'\n");
  write_file(qv / "config.toml", "x = 'config'\n");
  // b.toml is written before a.toml, so the expected order a, b shows sorting by name and not by
  // creation. c.txt sits beside them to show that a file without the .toml extension is passed
  // over.
  write_file(qv / "conf.d/b.toml", "x = 'b'\n");
  write_file(qv / "conf.d/a.toml", "x = 'a'\n");
  write_file(qv / "conf.d/c.txt", "x = 'c'\n");
  const ConfigEnv env = config_env_from_environment();
  // Files created later are not read until the environment is built again.
  write_file(tmp_ / "late.toml", "x = 'late'\n");

  RawConfig raw;
  // The stale User layer must be gone after the reload, and the Repo layer must survive it, since
  // only layers of the reloaded source are replaced.
  add_config_layer(raw.config, parse_config_layer(ConfigSource::User, "x = 'stale'"));
  add_config_layer(raw.config, parse_config_layer(ConfigSource::Repo, "x = 'repo'"));
  reload_user_config(env, raw);
  EXPECT_EQ(user_values(raw), (std::vector<std::string>{"legacy", "config", "a", "b"}));
  // The User layers are added after the Repo layer was already in the stack, yet `repo` wins:
  // precedence follows the source of a layer and not the moment it was added.
  EXPECT_EQ(config_get_string(raw.config, "x"), "repo");
  // Index 3 is the last of legacy, config, a, b. The layer remembers the file it came from.
  EXPECT_EQ(config_layers_for_source(raw.config, ConfigSource::User)[3]->path,
            qv / "conf.d/b.toml");

  // The first failure ends the reload; what was read before it stays.
  write_file(qv / "config.toml", "x = \n");
  try {
    reload_user_config(env, raw);
    ADD_FAILURE() << "reloaded";
  } catch (const ConfigLayerLoadError& e) {
    EXPECT_EQ(e.kind(), ConfigLayerLoadError::Kind::Parse);
    EXPECT_EQ(e.source_path(), qv / "config.toml");
  }
  // There is no rollback. The four earlier User layers were dropped first, the legacy file was
  // read, config.toml failed, and conf.d was not reached, which leaves one value.
  EXPECT_EQ(user_values(raw), std::vector<std::string>{"legacy"});
}

// Follows one repository and its workspace from unknown directories through creation, reading and
// a parse error. The steps share `env` and `raw`, so their order matters.
TEST_F(ConfigEnvTest, RepositoryAndWorkspaceLayers) {
  ConfigEnv env = config_env_from_environment();
  const fs::path workspace = tmp_ / "ws";
  const fs::path repo = workspace / ".qv/repo";
  // Creating the repository directory also creates the workspace's .qv directory, in which the
  // workspace id is written later.
  fs::create_directories(repo);
  WarningRecorder ui;
  RawConfig raw;
  add_config_layer(raw.config, parse_config_layer(ConfigSource::Repo, "x = 'old'"));

  // Before the repository is known, reloading only removes.
  reload_repo_config(env, ui, raw);
  EXPECT_TRUE(config_layers_for_source(raw.config, ConfigSource::Repo).empty());
  // Asking for the path is no error while the repository is unknown; the caller gets nullopt and
  // has to handle it.
  EXPECT_EQ(repo_config_path(env, ui), std::nullopt);

  // A repository without configuration: nothing to read, nothing created by reading.
  set_repo_config_dir(env, repo);
  set_workspace_config_dir(env, workspace);
  EXPECT_EQ(env.repo_path, repo);
  EXPECT_EQ(env.workspace_path, workspace);
  reload_repo_config(env, ui, raw);
  EXPECT_TRUE(config_layers_for_source(raw.config, ConfigSource::Repo).empty());
  EXPECT_FALSE(fs::exists(repo / "config-id"));

  // Asking for the file to write creates its id and directory.
  const std::optional<fs::path> repo_file = repo_config_path(env, ui);
  ASSERT_TRUE(repo_file);
  // The id file's whole content is used as a directory name, so it holds the bare id without a
  // newline. The configuration itself lives under the user's directory and not inside the
  // repository.
  const std::string id = read_file(repo / "config-id");
  EXPECT_EQ(*repo_file, home_ / ".config/qv/repos" / id / "config.toml");
  write_file(*repo_file, "x = 'repo'\n");
  const std::optional<fs::path> ws_file = workspace_config_path(env, ui);
  ASSERT_TRUE(ws_file);
  // The workspace has an id of its own, kept in .qv beside the repository directory, and its file
  // goes under `workspaces` instead of `repos`.
  EXPECT_EQ(*ws_file, home_ / ".config/qv/workspaces" /
                          read_file(workspace / ".qv/workspace-config-id") / "config.toml");
  write_file(*ws_file, "x = 'workspace'\n");

  reload_repo_config(env, ui, raw);
  reload_workspace_config(env, ui, raw);
  // Both files set `x`, and the workspace layer ranks above the repository layer.
  EXPECT_EQ(config_get_string(raw.config, "x"), "workspace");
  EXPECT_EQ(config_layers_for_source(raw.config, ConfigSource::Repo)[0]->path, *repo_file);
  // Files whose directories were created by the path functions are read back without a warning,
  // unlike the hand-made directory in the next test.
  EXPECT_TRUE(ui.lines.empty());

  // A file that does not parse is a configuration error that names it.
  write_file(*repo_file, "x = \n");
  try {
    reload_repo_config(env, ui, raw);
    ADD_FAILURE() << "reloaded";
  } catch (const CommandError& e) {
    // Unlike reload_user_config, which lets ConfigLayerLoadError through, this reload turns the
    // failure into a CommandError that carries a hint for the user.
    EXPECT_EQ(e.kind(), CommandErrorKind::Config);
    EXPECT_EQ(e.hints(), std::vector<ErrorHint>{"Check the config file: " + repo_file->string()});
  }
  // The earlier Repo layer with `x = 'repo'` is gone even though the reload failed, because the
  // old layer is removed before the file is read.
  EXPECT_TRUE(config_layers_for_source(raw.config, ConfigSource::Repo).empty());

  // Without a configuration directory there is nothing to read.
  ConfigEnv homeless = env;
  // The change is made on a copy, so `env` keeps its directory. `raw` still holds the Workspace
  // layer loaded above, and the reload must remove it although nothing can take its place.
  homeless.root_config_dir.reset();
  reload_workspace_config(homeless, ui, raw);
  EXPECT_TRUE(config_layers_for_source(raw.config, ConfigSource::Workspace).empty());
  EXPECT_EQ(workspace_config_path(homeless, ui), std::nullopt);
}

// Builds the id file and the configuration directory by hand, so that the record normally kept
// beside the configuration is absent, then walks through the failures of the lookup.
TEST_F(ConfigEnvTest, LookupWarningsAndFailures) {
  const std::string id = "00112233445566778899";
  const fs::path repo = tmp_ / "repo";
  write_file(repo / "config-id", id);
  write_file(home_ / ".config/qv/repos" / id / "config.toml", "x = 'repo'\n");
  ConfigEnv env = config_env_from_environment();
  set_repo_config_dir(env, repo);

  // A directory without its record is completed, with a warning on the way.
  WarningRecorder ui;
  RawConfig raw;
  reload_repo_config(env, ui, raw);
  // Exactly one warning is expected, and it does not stop the reload: the value from the file is
  // still there.
  EXPECT_EQ(ui.lines, std::vector<std::string>{"Warning: " + std::string(kMissingMetadataWarning)});
  EXPECT_EQ(config_get_string(raw.config, "x"), "repo");

  // The warning cannot be written: an output error, a broken pipe reported as such.
  fs::remove(home_ / ".config/qv/repos" / id / "metadata.binpb");
  for (const auto& [error, kind] :
       {std::pair{EPIPE, CommandErrorKind::BrokenPipe}, std::pair{EIO, CommandErrorKind::User}}) {
    ConfigEnv fresh = env;
    set_repo_config_dir(fresh, repo);
    WarningRecorder failing;
    // The sink now throws on the first warning. EPIPE must come out as BrokenPipe, and EIO,
    // standing for other write errors, as a User error.
    failing.fail_with = error;
    try {
      reload_repo_config(fresh, failing, raw);
      ADD_FAILURE() << "no error";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), kind);
    }
    // Puts the record back to missing for the next round, whether or not the failed call had
    // already written it.
    fs::remove(home_ / ".config/qv/repos" / id / "metadata.binpb");
  }

  // A damaged id is an internal error.
  write_file(repo / "config-id", "not an id");
  set_repo_config_dir(env, repo);
  try {
    reload_repo_config(env, ui, raw);
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), CommandErrorKind::Internal);
    // The chain runs from the outermost message to its cause, so the first entry gives the
    // operation and the second the reason.
    EXPECT_EQ(error_chain(e),
              (std::vector<std::string>{"Failed to determine the secure config for a repo",
                                        "Found an invalid config ID"}));
  }
}

// Covers both sources of the answer: the files of loaded User layers, or, when there are none, the
// first path of the environment.
TEST_F(ConfigEnvTest, UserFileForEditing) {
  // With user layers, those.
  write_file(home_ / ".qvconfig.toml", "a = 1\n");
  write_file(home_ / ".config/qv/config.toml", "b = 2\n");
  const ConfigEnv env = config_env_from_environment();
  RawConfig raw;
  reload_user_config(env, raw);
  const std::vector<EditableConfigFile> files = user_config_file_for_edit(env, raw);
  // Both loaded files are offered, in layer order with the legacy one first, so choosing between
  // them is left to the caller.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(config_file_path(files[0]), fs::canonical(home_) / ".qvconfig.toml");
  EXPECT_EQ(config_file_path(files[1]), home_ / ".config/qv/config.toml");

  // Without, the first path, its directories created and the file not yet written.
  env_.set("QV_CONFIG", (tmp_ / "new/dir/config.toml").string() + ":" + (tmp_ / "x.toml").string());
  const ConfigEnv named = config_env_from_environment();
  const std::vector<EditableConfigFile> fresh = user_config_file_for_edit(named, RawConfig{});
  // Two paths are configured and neither exists, but only the first is offered. The empty
  // RawConfig is what selects this branch.
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(config_file_path(fresh[0]), tmp_ / "new/dir/config.toml");
  EXPECT_TRUE(fs::is_directory(tmp_ / "new/dir"));
  // Only the directories are made here. The file stays absent until something is saved, so giving
  // up on an edit leaves no empty configuration behind.
  EXPECT_FALSE(fs::exists(tmp_ / "new/dir/config.toml"));

  env_.set("QV_CONFIG", "");
  // An empty QV_CONFIG yields no paths, so there is nothing to offer; the result is an empty list
  // and not an error.
  EXPECT_TRUE(user_config_file_for_edit(config_env_from_environment(), RawConfig{}).empty());

  // A first path that exists but does not load is a configuration error.
  write_file(tmp_ / "bad.toml", "= 1");
  env_.set("QV_CONFIG", (tmp_ / "bad.toml").string());
  // The line `= 1` has no key, so parsing fails. With no User layer loaded, the existing file
  // itself has to be read, and that is where the error arises.
  EXPECT_THROW(user_config_file_for_edit(config_env_from_environment(), RawConfig{}), CommandError);
}

TEST_F(ConfigEnvTest, GeneratorSeed) {
  // Decimal digits with at most one leading plus are accepted, and leading zeros do not change the
  // base. The largest accepted value is 2^64 - 1, and one more gives nullopt instead of wrapping.
  // A minus is refused even for zero.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, seed] : cases) EXPECT_EQ(parse_generator_seed(text), seed) << text;

  // The first id drawn stands for the whole generator: equal seeds give equal first ids. Each call
  // below builds a new environment, so the generator has not been used before.
  const auto first_id = [](const ConfigEnv& env) { return env.rng->new_change_id(16); };
  env_.set("QV_RANDOMNESS_SEED", "+42");
  EXPECT_EQ(first_id(config_env_from_environment()), SettingsRng::from_seed(42)->new_change_id(16));
  // A seed with a minus sign falls back to the operating system's randomness.
  env_.set("QV_RANDOMNESS_SEED", "-1");
  // Converted to an unsigned number, -1 would become UINT64_MAX, so this comparison shows that the
  // text was rejected and not wrapped round.
  EXPECT_NE(first_id(config_env_from_environment()),
            SettingsRng::from_seed(UINT64_MAX)->new_change_id(16));
  // Two environments built from the same variables must differ, which a fixed fallback seed would
  // not give.
  EXPECT_NE(first_id(config_env_from_environment()), first_id(config_env_from_environment()));
}

TEST_F(ConfigEnvTest, ResolvesWithItsContext) {
  ConfigEnv env = config_env_from_environment();
  env.hostname = "build-host";
  env.command = "stack submit";
  // Uses the canonical home because `~` in the condition stands for env.home_dir, which is
  // canonical too. The directory is not created, so the match works on the path alone.
  set_repo_config_dir(env, fs::canonical(home_) / "work/repo");
  RawConfig raw;
  add_config_layer(raw.config, parse_config_layer(ConfigSource::User, R"(
x = "plain"
[[--scope]]
--when.repositories = ["~/work"]
y = "in work"
[[--scope]]
--when.hostnames = ["build-host"]
--when.commands = ["stack"]
z = "on the build host"
[[--scope]]
--when.hostnames = ["elsewhere"]
x = "elsewhere"
)"));
  // `~/work` matches the repository below it, and `stack` matches the longer command `stack
  // submit`. The scope with two conditions has both satisfied. The last one names another host, so
  // its `x` does not replace `plain`.
  const StackedConfig resolved = resolve_config_with_env(env, raw);
  EXPECT_EQ(config_get_string(resolved, "x"), "plain");
  EXPECT_EQ(config_get_string(resolved, "y"), "in work");
  EXPECT_EQ(config_get_string(resolved, "z"), "on the build host");
  EXPECT_EQ(scope_context(env).hostname, "build-host");
  env.hostname.reset();
  // The context has a plain string where the environment has an optional, so an unknown host name
  // becomes the empty string.
  EXPECT_EQ(scope_context(env).hostname, "");
}

}  // namespace
}  // namespace qv::cli
