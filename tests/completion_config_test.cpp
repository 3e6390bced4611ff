// Completion of qv-vanto's own global options with value completers, through real shells: the
// configuration keys and values of `--config` (from the schema the program carries) and the
// operations of `--at-operation` (from a child listing the program does not offer, so nothing).
// And the completers that ask child queries, run against qv-vanto itself: it offers none of the
// listings, so they offer nothing and print nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "qv/config/stacked_config.h"
#include "qv/core/process.h"
#include "qvcli/commands/completer_names.h"
#include "qvcli/completion/config_completers.h"
#include "qvcli/completion/file_completers.h"
#include "qvcli/completion/name_completers.h"
#include "support/temp_dir.h"
#include "vanto/cli/tool_cli.h"

namespace completion_config_test {

using qv::cli::CompletionCandidate;
using qv::cli::CompletionEnv;
using Set = std::set<std::string>;

// The dynamic registration script of `shell`, as the program prints it (asked once per shell).
const std::string& registration(const std::string& shell) {
  static std::map<std::string, std::string> scripts;
  auto [it, added] = scripts.try_emplace(shell);
  if (added) {
    qv::ProcessSpec spec;
    spec.argv = {QV_VANTO_BINARY};
    spec.env = {{"COMPLETE", shell}};
    qv::ProcessOutput out = qv::run_process(spec);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_data;
    it->second = out.stdout_data;
  }
  return it->second;
}

std::string single_quoted(const std::string& word) { return "'" + word + "'"; }

// The candidates `shell` offers for `words` (the last one under the cursor), each line's text
// before a tab.
Set offered(const std::string& shell, const std::vector<std::string>& words,
            const qv::testing::TempDir& dir) {
  std::string script = registration(shell);
  std::string quoted;
  for (const std::string& word : words) quoted += " " + single_quoted(word);
  std::vector<std::string> argv;
  if (shell == "bash") {
    argv = {"bash", "--norc", "--noprofile", "-c",
            script + "\nCOMP_WORDS=(" + quoted +
                " ); COMP_CWORD=" + std::to_string(words.size() - 1) +
                "; _qv_vanto_complete; printf '%s\\n' \"${COMPREPLY[@]}\""};
  } else if (shell == "zsh") {
    // The completion system's builtins are stand-ins that print what they would offer.
    argv = {"zsh", "-f", "-c",
            "compdef() { :; }\n"
            "compadd() { while [[ $1 != -- ]]; do shift; done; shift; print -r -- \"$@\"; }\n" +
                script + "\nwords=(" + quoted + ")\nCURRENT=" + std::to_string(words.size()) +
                "\nPREFIX=" + single_quoted(words.back()) + "\n_qv_vanto_complete\ntrue\n"};
  } else if (shell == "fish") {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    argv = {"fish", "--no-config", "-c", script + "\ncomplete -C " + single_quoted(line)};
  } else {
    // Elvish without an interactive editor: the completer becomes a plain function.
    for (auto [from, to] : {std::pair<std::string, std::string>{
                                "set edit:completion:arg-completer[qv-vanto] =", "var complete~ ="},
                            {"edit:complex-candidate", "candidate"}}) {
      for (std::size_t at = script.find(from); at != std::string::npos;
           at = script.find(from, at + to.size())) {
        script.replace(at, from.size(), to);
      }
    }
    std::ofstream(dir / "run.elv")
        << "fn candidate {|text &display='' &code-suffix=''| echo $text }\n"
        << script << "\ncomplete" << quoted << " | each {|c| echo $c }\n";
    argv = {"elvish", "-norc", (dir / "run.elv").string()};
  }
  qv::ProcessSpec spec;
  spec.argv = argv;
  spec.cwd = dir.path();
  spec.env = {{"HOME", dir.path().string()}, {"COMPLETE", std::nullopt}};
  qv::ProcessOutput out = qv::run_process(spec);
  EXPECT_EQ(out.exit_code, 0) << shell << ": " << out.stderr_data;
  Set lines;
  std::istringstream in(out.stdout_data);
  for (std::string line; std::getline(in, line);) lines.insert(line.substr(0, line.find('\t')));
  return lines;
}

struct Want {
  std::vector<std::string> words;
  Set present;
  Set absent;
};

void expect_offers(const std::vector<Want>& wants) {
  qv::testing::TempDir dir;
  for (const char* shell : {"bash", "zsh", "fish", "elvish"}) {
    for (const Want& want : wants) {
      Set got = offered(shell, want.words, dir);
      std::string typed = ::testing::PrintToString(want.words);
      for (const std::string& name : want.present) {
        EXPECT_TRUE(got.count(name)) << shell << " " << typed << " lacks " << name;
      }
      for (const std::string& name : want.absent) {
        EXPECT_FALSE(got.count(name)) << shell << " " << typed << " offers " << name;
      }
    }
  }
}

TEST(ConfigCompletion, OffersKeysAndValuesInEveryShell) {
  expect_offers({
      {{"qv-vanto", "--config", ""},
       {"ui.color=", "user.name=", "vanto.output=", "git.push=", "snapshot.max-new-file-size="},
       {"ui", "ui.color", "stack", "merge-tools.meld="}},
      {{"qv-vanto", "--config", "ui."},
       {"ui.color=", "ui.pager=", "ui.graph.style=", "ui.streampager.wrapping="},
       {"user.name=", "ui.graph", "ui.color"}},
      {{"qv-vanto", "--config", "ui.color="},
       {"ui.color=always", "ui.color=never", "ui.color=debug", "ui.color=auto"},
       {"ui.color="}},
      {{"qv-vanto", "stack", "submit", "--config", "vanto.out"}, {"vanto.output="}, {"ui.color="}},
      {{"qv-vanto", "--config", "vanto.output=c"},
       {"vanto.output=classic"},
       {"vanto.output=modern"}},
  });
}

// The operation completer asks the program for `operation log`, which it does not offer: the
// child ends with a usage error and nothing is offered. Needs the completion query command.
TEST(ConfigCompletion, AtOperationOffersNothingFromTheProgramItself) {
  expect_offers({
      {{"qv-vanto", "--at-op", ""}, {}, {"stack", "util", "--config"}},
  });
  qv::testing::TempDir dir;
  qv::ProcessSpec spec;
  spec.argv = {QV_VANTO_BINARY, "--", "qv-vanto", "--at-op", ""};
  spec.cwd = dir.path();
  spec.env = {{"HOME", dir.path().string()}, {"COMPLETE", "bash"}};
  qv::ProcessOutput out = qv::run_process(spec);
  EXPECT_EQ(out.exit_code, 0) << out.stderr_data;
  // bash's first line only, empty (no file names), and no candidate after it.
  EXPECT_EQ(out.stdout_data, "\n");
  EXPECT_EQ(out.stderr_data, "");
}

// Every completer that asks a child, with qv-vanto as the child: nothing offered, nothing printed.
TEST(ConfigCompletion, ChildQueriesOfTheProgramItselfOfferNothing) {
  qv::testing::TempDir dir;
  std::ostringstream errors;
  CompletionEnv env;
  env.prepare = [] {
    return qv::cli::CompletionQueryResult(qv::cli::CompletionQuery{
        qv::cli::QueryCommand{QV_VANTO_BINARY,
                              {"--ignore-working-copy", "--color=never", "--no-pager"}},
        qv::settings_from_config(qv::stacked_config_with_defaults())});
  };
  env.process_args = {QV_VANTO_BINARY, "--", "qv-vanto", "-r", "x", "-f", "y", ""};
  env.errors = &errors;
  using Candidates = std::vector<CompletionCandidate>;
  EXPECT_EQ(qv::cli::complete_tags(env), Candidates{});
  EXPECT_EQ(qv::cli::complete_config_names(env), Candidates{});
  EXPECT_EQ(qv::cli::complete_revisions(env, "ma", std::nullopt), Candidates{});
  EXPECT_EQ(qv::cli::complete_revision_files(env, ""), Candidates{});
  EXPECT_EQ(qv::cli::complete_conflicted_files(env, ""), Candidates{});
  EXPECT_EQ(qv::cli::complete_working_copy_modified_files(env, ""), Candidates{});
  EXPECT_EQ(errors.str(), "");
}

TEST(ConfigCompletion, EveryCompleterOfTheProgramResolves) {
  EXPECT_EQ(qv::cli::unresolved_completions(vanto::build_cli_command()),
            std::vector<std::string>{});
}

}  // namespace completion_config_test
