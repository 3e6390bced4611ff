#include "qvcli/completion/query_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qvcli/cli/help_keyword_hint.h"
#include "qvcli/commands/vc_commands.h"
#include "qvcli/completion/stand_in_query_test_support.h"
#include "qvcli/config/config_env.h"
#include "qvcli/output/ui.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace query_command_test {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::write_file;

const std::vector<std::string> kFixed = {"--ignore-working-copy", "--color=never", "--no-pager"};

class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path before_;
};

// A private home with the user configuration in QV_CONFIG, and the current directory in a
// directory that is no workspace.
class QueryCommandTest : public ::testing::Test {
 protected:
  QueryCommandTest() {
    fs::create_directories(outside());
    env_.set("HOME", (dir_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (dir_ / "xdg").string());
    env_.set("QV_CONFIG", user_config().string());
    for (const char* name : {"QV_USER", "QV_EMAIL", "NO_COLOR", "COMPLETE"}) env_.unset(name);
    write_file(user_config(), "user.name = 'Home User'\n");
  }

  fs::path user_config() const { return dir_ / "user.toml"; }
  fs::path outside() const { return dir_ / "outside"; }

  // A workspace at `root` whose repository and workspace configuration files hold the texts
  // given.
  void make_workspace(const fs::path& root, std::string_view repo_toml,
                      std::string_view workspace_toml) {
    fs::create_directories(root / ".qv" / "repo");
    ConfigEnv env = config_env_from_environment();
    Ui ui(FormatterFactory::plain_text(), PagerDisabled{}, false, false);
    ui.replace_output(NullOutput{});
    set_repo_config_dir(env, root / ".qv" / "repo");
    set_workspace_config_dir(env, root);
    write_file(*repo_config_path(env, ui), repo_toml);
    write_file(*workspace_config_path(env, ui), workspace_toml);
  }

  // The preparation for the typed `words` (the command name first), run in `cwd`.
  CompletionQueryResult query(const std::vector<std::string>& words,
                              const fs::path& program = "/nonexistent/qv",
                              std::chrono::milliseconds timeout = kCompletionRequestTime,
                              std::optional<fs::path> cwd = std::nullopt) {
    std::vector<std::string> process_args = {program.string(), "--"};
    process_args.insert(process_args.end(), words.begin(), words.end());
    InDirectory in(cwd.value_or(outside()));
    return completion_query_command(program, process_args,
                                    std::chrono::steady_clock::now() + timeout);
  }

  // The forwarded options (after the fixed three), or the error's message.
  std::string outcome(const CompletionQueryResult& result) {
    if (const auto* error = std::get_if<CommandError>(&result)) return "error: " + error->message();
    const QueryCommand& command = std::get<CompletionQuery>(result).command;
    const std::vector<std::string>& args = command.args;
    if (args.size() < kFixed.size() || !std::equal(kFixed.begin(), kFixed.end(), args.begin())) {
      return "fixed options missing";
    }
    std::string text;
    for (std::size_t i = kFixed.size(); i < args.size(); ++i) text += (i > 3 ? " " : "") + args[i];
    return text;
  }

  std::string user_name(const CompletionQueryResult& result) {
    if (const auto* error = std::get_if<CommandError>(&result)) return "error: " + error->message();
    return std::get<CompletionQuery>(result).settings.user_name();
  }

  qv::testing::TempDir dir_;
  qv::testing::ScopedEnv env_;
};

TEST_F(QueryCommandTest, ForwardsTheOptionsThatChangeWhatTheChildSees) {
  struct Case {
    std::vector<std::string> words;
    std::string forwarded;
  };
  const std::vector<Case> cases = {
      {{"qv"}, ""},
      {{"qv", ""}, ""},
      // A path that holds no workspace, as typed.
      {{"qv", "-R", "sub/none", ""}, "--repository sub/none"},
      {{"qv", "--repository=sub/none", "log"}, "--repository sub/none"},
      {{"qv", "-Rsub"}, "--repository sub"},
      // Configuration in typed order, after the repository.
      {{"qv", "--config", "a=1", "--config-file", "f.toml", "-R", "r", "--config=b=2", ""},
       "--repository r --config=a=1 --config-file=f.toml --config=b=2"},
      // Options that the child's own fixed options replace.
      {{"qv", "--color", "always", "--quiet", "--debug", "--ignore-immutable", "--no-pager",
        "--ignore-working-copy", ""},
       ""},
      // Words the tree does not know are passed over one at a time; what follows is read.
      {{"qv-vanto", "stack", "log", "--config", "a=b", "-R", ".", ""},
       "--repository . --config=a=b"},
      {{"qv", "--bogus", "log", "--no-such", "-R", "x"}, "--repository x"},
      {{"qv", "-xR", "y", "stack"}, "--repository y"},
      // A flag given a value, a value that is not one of the choices, an option without its
      // value: each left out, nothing else lost.
      {{"qv", "--quiet=yes", "--color", "sometimes", "-R", "x", "--config"}, "--repository x"},
      {{"qv", "--config-file", "--at-op"}, ""},
      // Global options after a subcommand and after its own subcommand.
      {{"qv", "bookmark", "list", "--config", "x=1", "--repository", "z"},
       "--repository z --config=x=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(query(c.words)), c.forwarded) << ::testing::PrintToString(c.words);
  }
}

TEST_F(QueryCommandTest, ProgramIsTheGivenExecutable) {
  CompletionQueryResult result = query({"qv", ""}, "/some/where/qv");
  ASSERT_TRUE(std::holds_alternative<CompletionQuery>(result));
  const QueryCommand& command = std::get<CompletionQuery>(result).command;
  EXPECT_EQ(command.program, "/some/where/qv");
  EXPECT_EQ(command.args, kFixed);
  // Outside a workspace: the user's layer is in force.
  EXPECT_EQ(user_name(result), "Home User");
}

TEST_F(QueryCommandTest, AliasesAndTheDefaultCommandApplyBeforeParsing) {
  struct Case {
    std::string config;
    std::vector<std::string> words;
    std::string forwarded;
  };
  const std::vector<Case> cases = {
      {"aliases.rl = ['log', '-R', 'from-alias']",
       {"qv", "rl", "--config", "a=1"},
       "--repository from-alias --config=a=1"},
      // An alias of an alias.
      {"aliases.one = ['two', '--config=k=v']\naliases.two = ['log', '-R', 'deep']",
       {"qv", "one", ""},
       "--repository deep --config=k=v"},
      {"aliases.loop = ['again']\naliases.again = ['loop']",
       {"qv", "loop", ""},
       "error: Recursive alias definition involving `loop`"},
      {"ui.default-command = ['log', '-R', 'by-default']", {"qv"}, "--repository by-default"},
      // A subcommand is named: the default command stays out.
      {"ui.default-command = ['log', '-R', 'by-default']", {"qv", "log", ""}, ""},
  };
  for (const Case& c : cases) {
    write_file(user_config(), c.config);
    EXPECT_EQ(outcome(query(c.words)), c.forwarded) << c.config;
  }
}

TEST_F(QueryCommandTest, ConfigurationFailures) {
  struct Case {
    std::string user_toml;
    std::vector<std::string> words;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      // A file that does not parse is left out; completion goes on.
      {"user.name = \n", {"qv", "-R", "r"}, "--repository r"},
      // A condition that cannot be read stops it.
      {"'--when' = 'always'\nuser.name = 'x'\n",
       {"qv", "-R", "r"},
       "error: Invalid type or value for --when"},
      {"user.name = 'x'\n", {"qv", "log", "\xff"}, "error: Non-UTF-8 argument"},
      // Settings that cannot be built.
      {"debug.commit-timestamp = 'not a time'\n",
       {"qv"},
       "error: Invalid type or value for "
       "debug.commit-timestamp"},
  };
  for (const Case& c : cases) {
    write_file(user_config(), c.user_toml);
    EXPECT_EQ(outcome(query(c.words)), c.outcome) << c.user_toml;
  }
}

TEST_F(QueryCommandTest, TypedRepositoryBringsItsConfiguration) {
  make_workspace(dir_ / "here", "user.name = 'Here Repo'\n", "user.email = 'here@ws'\n");
  make_workspace(dir_ / "there", "user.name = 'There Repo'\n", "user.email = 'there@ws'\n");
  fs::create_directories(dir_ / "here" / "sub");
  struct Case {
    std::vector<std::string> words;
    std::string name;
    std::string email;
  };
  const std::vector<Case> cases = {
      // The workspace around the current directory.
      {{"qv", ""}, "Here Repo", "here@ws"},
      // A typed workspace replaces it, relative to the current directory or absolute.
      {{"qv", "-R", "../../there", ""}, "There Repo", "there@ws"},
      {{"qv", "-R", (dir_ / "there").string(), ""}, "There Repo", "there@ws"},
      // A typed path that is no workspace root (no upward search) changes nothing.
      {{"qv", "-R", "../../there/.qv", ""}, "Here Repo", "here@ws"},
      {{"qv", "-R", "nowhere", ""}, "Here Repo", "here@ws"},
  };
  for (const Case& c : cases) {
    CompletionQueryResult result =
        query(c.words, "/nonexistent/qv", kCompletionRequestTime, dir_ / "here" / "sub");
    ASSERT_TRUE(std::holds_alternative<CompletionQuery>(result)) << outcome(result);
    const ConfigSettings& settings = std::get<CompletionQuery>(result).settings;
    EXPECT_EQ(settings.user_name(), c.name) << ::testing::PrintToString(c.words);
    EXPECT_EQ(settings.user_email(), c.email) << ::testing::PrintToString(c.words);
  }
  // Outside any workspace only the user's layer counts.
  EXPECT_EQ(user_name(query({"qv", ""})), "Home User");
}

// A Tab only reads configuration: an old in-repository file, which a command would move into the
// user's configuration directory, is read where it is, and a moved repository's configuration is
// read without the move being recorded. Nothing is written.
TEST_F(QueryCommandTest, ConfigurationIsReadWithoutWriting) {
  const fs::path old_root = dir_ / "old";
  fs::create_directories(old_root / ".qv" / "repo");
  write_file(old_root / ".qv" / "repo" / "config.toml", "user.name = 'Old Repo'\n");
  write_file(old_root / ".qv" / "workspace-config.toml", "user.email = 'old@ws'\n");
  // An old file that is a link is not trusted, to be read or to be migrated.
  const fs::path linked_root = dir_ / "linked";
  fs::create_directories(linked_root / ".qv" / "repo");
  write_file(dir_ / "elsewhere.toml", "user.name = 'Planted'\n");
  fs::create_symlink(dir_ / "elsewhere.toml", linked_root / ".qv" / "repo" / "config.toml");
  make_workspace(dir_ / "before", "user.name = 'Moved Repo'\n", "user.email = 'moved@ws'\n");
  fs::rename(dir_ / "before", dir_ / "moved");
  auto files = [&] {
    std::vector<std::string> listing;
    for (const fs::path& top : {dir_ / "xdg", old_root, linked_root, dir_ / "moved"}) {
      for (const auto& entry : fs::recursive_directory_iterator(top)) {
        listing.push_back(entry.path().string() + "\n" +
                          (entry.is_regular_file() ? read_file(entry.path()) : ""));
      }
    }
    std::sort(listing.begin(), listing.end());
    return listing;
  };
  const std::vector<std::string> before = files();
  struct Case {
    fs::path cwd;
    std::string name;
    std::string email;
  };
  const Case cases[] = {{old_root, "Old Repo", "old@ws"},
                        {linked_root, "Home User", ""},
                        {dir_ / "moved", "Moved Repo", "moved@ws"}};
  for (const Case& c : cases) {
    CompletionQueryResult result =
        query({"qv", "--at-op", "x", ""}, "/nonexistent/qv", kCompletionRequestTime, c.cwd);
    ASSERT_TRUE(std::holds_alternative<CompletionQuery>(result)) << outcome(result);
    const ConfigSettings& settings = std::get<CompletionQuery>(result).settings;
    EXPECT_EQ(settings.user_name(), c.name) << c.cwd;
    EXPECT_EQ(settings.user_email(), c.email) << c.cwd;
  }
  EXPECT_EQ(files(), before);
}

// The check child is a script: it records its arguments and its process id, then succeeds for
// the operation "good", never ends for "hang" and fails otherwise.
TEST_F(QueryCommandTest, OperationCheck) {
  const fs::path record = dir_ / "record";
  const fs::path program = dir_ / "bin" / "qv";
  write_file(program,
             "#!/bin/sh\n"
             "{ echo $$; printf '%s\\n' \"$@\"; } > '" +
                 record.string() +
                 "'\n"
                 "while [ $# -gt 0 ]; do\n"
                 "  [ \"$1\" = --at-operation ] && op=$2\n"
                 "  shift\n"
                 "done\n"
                 "echo noise; echo more noise >&2\n"
                 "case $op in good) exit 0;; hang) exec sleep 60;; *) exit 1;; esac\n");
  ::chmod(program.c_str(), 0755);
  // Checks that end on their own get room for a loaded machine; the one that never ends is
  // given a short deadline (long enough for the script to write its record first).
  const auto timeout = std::chrono::seconds(10);
  const auto hang_timeout = std::chrono::seconds(2);

  struct Case {
    std::vector<std::string> words;
    std::string forwarded;
    // What the check child was given after the fixed options.
    std::string check_args;
  };
  const std::vector<Case> cases = {
      {{"qv", "--at-op", "good", "-R", "r", "--config", "c=1", ""},
       "--repository r --at-operation good --config=c=1",
       "--repository r --at-operation good debug snapshot"},
      {{"qv", "--at-operation=good", "log"},
       "--at-operation good",
       "--at-operation good debug snapshot"},
      {{"qv", "--at-op", "bad", "-R", "r", ""},
       "--repository r",
       "--repository r --at-operation bad debug snapshot"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(record);
    EXPECT_EQ(outcome(query(c.words, program, timeout)), c.forwarded);
    std::string recorded = read_file(record);
    std::string expected;
    for (const std::string& arg : kFixed) expected += arg + "\n";
    for (std::size_t start = 0; start < c.check_args.size();) {
      std::size_t end = std::min(c.check_args.find(' ', start), c.check_args.size());
      expected += c.check_args.substr(start, end - start) + "\n";
      start = end + 1;
    }
    EXPECT_EQ(recorded.substr(recorded.find('\n') + 1), expected);
  }

  // A check that does not end in time is killed and reaped, and counts as failed. Where a loaded
  // machine kept the script from writing its record before the deadline, it is tried again with a
  // longer one.
  bool recorded = false;
  for (const auto time : testing::growing_deadlines(hang_timeout)) {
    std::filesystem::remove(record);
    EXPECT_EQ(outcome(query({"qv", "--at-op", "hang", ""}, program, time)), "");
    const std::string text = fs::exists(record) ? read_file(record) : std::string();
    if (text.find('\n') == std::string::npos) continue;
    recorded = true;
    const pid_t pid = std::stoi(text);
    EXPECT_NE(::kill(pid, 0), 0);
    break;
  }
  EXPECT_TRUE(recorded) << "the check child never wrote its record";

  // One that cannot start likewise, without a message.
  EXPECT_EQ(outcome(query({"qv", "--at-op", "good", ""}, dir_ / "missing", timeout)), "");
}

TEST_F(QueryCommandTest, AliasCandidatesOfThreeBytesOrMore) {
  write_file(user_config(),
             "[aliases]\nab = ['log']\nabc = ['log']\nl = ['log']\nlong-one = ['status']\n");
  std::vector<std::string> offered;
  for (const CompletionCandidate& candidate : complete_aliases()) {
    EXPECT_EQ(candidate.help, "");
    offered.push_back(candidate.value);
  }
  // The built-in aliases come first.
  EXPECT_TRUE(std::ranges::is_sorted(
      offered, {}, [](const std::string& name) { return name == "abc" || name == "long-one"; }));
  EXPECT_EQ(std::ranges::count(offered, "abc"), 1);
  EXPECT_EQ(std::ranges::count(offered, "long-one"), 1);
  EXPECT_TRUE(std::ranges::none_of(offered, [](const std::string& name) {
    return name.size() < 3;
  })) << ::testing::PrintToString(offered);

  // A failed preparation offers nothing.
  write_file(user_config(), "'--when' = 1\n[aliases]\nabc = ['log']\n");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(complete_aliases().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Invalid type or value for --when\n");
}

TEST(CommandsDefineTest, TheTreeOfTheTopLevelTable) {
  Command tree = commands_define(Command("qv"));
  std::vector<std::string> names;
  for (const Command& sub : tree.subcommands()) names.push_back(sub.name());
  std::vector<std::string> rows;
  for (const SubcommandSpec& row : top_level_commands()) rows.emplace_back(row.name);
  EXPECT_EQ(names, rows);
  const Command* bookmark = tree.find_subcommand("bookmark");
  ASSERT_NE(bookmark, nullptr);
  EXPECT_TRUE(bookmark->is_subcommand_required());
  EXPECT_TRUE(bookmark->is_arg_required_else_help());
  EXPECT_EQ(tree.find_subcommand("op"), tree.find_subcommand("operation"));
  EXPECT_TRUE(tree.find_subcommand("run")->is_hidden());
  EXPECT_EQ(tree.get_after_long_help(), help_keyword_hint());
  EXPECT_TRUE(tree.get_extra_subcommands());
  // The tree's own "help" entry stays the only one.
  tree.build();
  EXPECT_EQ(tree.subcommands().size(), rows.size());
  EXPECT_FALSE(tree.find_subcommand("help")->is_help_subcommand());
}

TEST(CommandErrorFromParseErrorTest, KeepsTheParserText) {
  CliError parse = CliError::unknown_argument(Command("qv"), "--nope", std::nullopt, false);
  CommandError error = command_error_from_parse_error(parse);
  EXPECT_EQ(error.kind(), CommandErrorKind::Cli);
  EXPECT_EQ(std::string(error.what()), parse.what());
  EXPECT_TRUE(error.hints().empty());
}

}  // namespace query_command_test
}  // namespace qv::cli
