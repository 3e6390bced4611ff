// The child command that completers run, prepared in a real completion request: bash sources the
// registration script and calls its function with the words typed, the program answers with
// COMPLETE set. The program under test is the probe (tests/programs/completion_query_probe.cpp):
// qv-vanto whose hidden "--probe" option offers the prepared command as candidates.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "qv/core/process.h"
#include "qvcli/cli/shell_words.h"
#include "qvcli/config/config_env.h"
#include "qvcli/output/ui.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace completion_query_test {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::write_file;

struct Answer {
  std::vector<std::string> lines;
  std::string err;
};

class CompletionQuery : public ::testing::Test {
 protected:
  CompletionQuery() {
    fs::create_directories(dir_ / "outside");
    qv::ProcessSpec spec;
    spec.argv = {QV_COMPLETION_PROBE};
    spec.env = {{"HOME", home().string()}, {"COMPLETE", "bash"}};
    qv::ProcessOutput out = qv::run_process(spec);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_data;
    write_file(script(), out.stdout_data);
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path script() const { return dir_ / "register.bash"; }
  fs::path record() const { return dir_ / "record"; }
  void set_user_config(std::string_view text) {
    write_file(home() / ".config" / "qv" / "config.toml", text);
  }

  // A workspace at `root` whose repository configuration holds `repo_toml`.
  void make_workspace(const fs::path& root, std::string_view repo_toml) {
    fs::create_directories(root / ".qv" / "repo");
    qv::testing::ScopedEnv env;
    env.set("HOME", home().string());
    env.unset("XDG_CONFIG_HOME");
    env.unset("QV_CONFIG");
    qv::cli::ConfigEnv config_env = qv::cli::config_env_from_environment();
    qv::cli::Ui ui(qv::cli::FormatterFactory::plain_text(), qv::cli::PagerDisabled{}, false, false);
    ui.replace_output(qv::cli::NullOutput{});
    qv::cli::set_repo_config_dir(config_env, root / ".qv" / "repo");
    write_file(*qv::cli::repo_config_path(config_env, ui), repo_toml);
  }

  // What bash offers for `words` (the last under the cursor), typed in `cwd`.
  Answer complete(const std::vector<std::string>& words, const fs::path& cwd) {
    std::string array = "(";
    for (const std::string& word : words) array += " '" + word + "'";
    array += " )";
    qv::ProcessSpec spec;
    spec.argv = {"bash", "--norc", "--noprofile", "-c",
                 "source '" + script().string() + "'; COMP_WORDS=" + array +
                     "; COMP_CWORD=" + std::to_string(words.size() - 1) +
                     "; _qv_vanto_complete; printf '%s\\n' \"${COMPREPLY[@]}\""};
    spec.cwd = cwd;
    spec.env = {{"HOME", home().string()},
                {"XDG_CONFIG_HOME", std::nullopt},
                {"QV_CONFIG", std::nullopt},
                {"COMPLETE", std::nullopt},
                {"PROBE_RECORD", record().string()}};
    spec.stdin_mode = qv::Stdio::Null;
    qv::ProcessOutput out = qv::run_process(spec);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_data;
    Answer answer{{}, out.stderr_data};
    std::istringstream in(out.stdout_data);
    // bash is given each candidate as the text it puts on the command line, quoted.
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) answer.lines.push_back(qv::cli::read_partial_shell_word(line).text);
    }
    return answer;
  }

  // The candidates of the probe for a prepared command with `forwarded` after the fixed options.
  std::vector<std::string> prepared(const std::vector<std::string>& forwarded,
                                    const std::string& user_name) {
    std::vector<std::string> lines = {"program " + fs::canonical(QV_COMPLETION_PROBE).string()};
    std::vector<std::string> args = {"--ignore-working-copy", "--color=never", "--no-pager"};
    args.insert(args.end(), forwarded.begin(), forwarded.end());
    for (std::size_t i = 0; i < args.size(); ++i) {
      lines.push_back("arg " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " " + args[i]);
    }
    lines.push_back("user.name " + user_name);
    return lines;
  }

  qv::testing::TempDir dir_;
};

TEST_F(CompletionQuery, ChildCommandOfTypedWords) {
  make_workspace(dir_ / "here", "user.name = 'Here Repo'\n");
  make_workspace(dir_ / "there", "user.name = 'There Repo'\n");
  const fs::path outside = dir_ / "outside";
  const fs::path here = dir_ / "here";
  struct Case {
    std::string user_toml;
    fs::path cwd;
    std::vector<std::string> words;
    // Empty: no candidates.
    std::vector<std::string> forwarded_and_name;
    std::string err;
  };
  const std::string user = "user.name = 'Home User'\n";
  const std::vector<Case> cases = {
      // Nothing typed, outside a workspace: the fixed options, the user's configuration.
      {user, outside, {"qv-vanto", "--probe", ""}, {"Home User"}, ""},
      // A relative path that holds no workspace: forwarded as typed.
      {user,
       outside,
       {"qv-vanto", "-R", "sub/none", "--probe", ""},
       {"--repository", "sub/none", "Home User"},
       ""},
      // The workspace around the current directory, replaced by a typed one.
      {user, here, {"qv-vanto", "--probe", ""}, {"Here Repo"}, ""},
      {user,
       here,
       {"qv-vanto", "stack", "log", "-R", "../there", "--probe", ""},
       {"--repository", "../there", "There Repo"},
       ""},
      // Configuration interleaved as typed, after the repository and the operation.
      {user,
       outside,
       {"qv-vanto", "--config", "a=1", "--at-op", "probe-ok", "-R", "r", "--config-file", "f.toml",
        "--config=b=2", "--probe", ""},
       {"--repository", "r", "--at-operation", "probe-ok", "--config=a=1", "--config-file=f.toml",
        "--config=b=2", "Home User"},
       ""},
      // Options the child's fixed ones replace.
      {user,
       outside,
       {"qv-vanto", "--color", "always", "--quiet", "--debug", "--ignore-immutable", "--no-pager",
        "--probe", ""},
       {"Home User"},
       ""},
      // A user configuration that does not parse is left out.
      {"user.name = \n",
       outside,
       {"qv-vanto", "-R", "r", "--probe", ""},
       {"--repository", "r", ""},
       ""},
      // A condition that cannot be read stops the preparation, with one line.
      {"'--when' = 'always'\n",
       outside,
       {"qv-vanto", "-R", "r", "--probe", ""},
       {},
       "Invalid type or value for --when\n"},
      // Aliases expand before parsing; a recursive one stops the preparation.
      {user + "aliases.rl = ['log', '-R', 'from-alias']\n",
       outside,
       {"qv-vanto", "rl", "--probe", ""},
       {"--repository", "from-alias", "Home User"},
       ""},
      {user + "aliases.loop = ['loop']\n",
       outside,
       {"qv-vanto", "loop", "--probe", ""},
       {},
       "Recursive alias definition involving `loop`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " " + c.user_toml);
    set_user_config(c.user_toml);
    Answer answer = complete(c.words, c.cwd);
    std::vector<std::string> want;
    if (!c.forwarded_and_name.empty()) {
      std::vector<std::string> forwarded(c.forwarded_and_name.begin(),
                                         c.forwarded_and_name.end() - 1);
      want = prepared(forwarded, c.forwarded_and_name.back());
    }
    EXPECT_EQ(answer.lines, want);
    EXPECT_EQ(answer.err, c.err);
  }
}

// The operation is checked by running the program itself with the options prepared so far. The
// program has no "debug snapshot", so against its own command line the check fails and the
// operation is not forwarded; the probe's stand-in answer "probe-ok" shows the other way.
TEST_F(CompletionQuery, OperationCheckRunsTheProgramWithoutTheRequest) {
  set_user_config("user.name = 'Home User'\n");
  const fs::path outside = dir_ / "outside";
  for (const std::string operation : {"probe-ok", "@"}) {
    SCOPED_TRACE(operation);
    fs::remove(record());
    Answer answer =
        complete({"qv-vanto", "-R", "r", "--at-operation", operation, "--probe", ""}, outside);
    std::vector<std::string> forwarded = {"--repository", "r"};
    if (operation == "probe-ok") forwarded.insert(forwarded.end(), {"--at-operation", operation});
    EXPECT_EQ(answer.lines, prepared(forwarded, "Home User"));
    EXPECT_EQ(answer.err, "");
    EXPECT_EQ(read_file(record()),
              "--ignore-working-copy\n--color=never\n--no-pager\n"
              "--repository\nr\n--at-operation\n" +
                  operation + "\ndebug\nsnapshot\n");
  }
}

TEST_F(CompletionQuery, AliasesOfThreeBytesOrMoreBesideTheSubcommands) {
  set_user_config("[aliases]\nab = ['log']\nabc = ['log']\n");
  Answer answer = complete({"qv-vanto", ""}, dir_ / "outside");
  std::set<std::string> offered(answer.lines.begin(), answer.lines.end());
  for (const char* name : {"stack", "util", "abc"}) EXPECT_TRUE(offered.count(name)) << name;
  EXPECT_FALSE(offered.count("ab"));
  EXPECT_EQ(answer.err, "");
}

}  // namespace completion_query_test
