// Completion of qv-vanto by real shells: the static scripts of `util completion` and the
// registration scripts of dynamic completion (COMPLETE), sourced into bash, zsh, fish and elvish,
// asked for candidates as the shell would ask. Nushell and PowerShell are not available here:
// their scripts are compared with reviewed copies. Then what a user meets: the dynamic completion
// registered in an interactive shell in a terminal (tmux), Tab pressed on a typed line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "qv/core/process.h"
#include "support/temp_dir.h"
#include "support/tmux_shell.h"

namespace {

using qv::testing::read_file;

class Shells : public ::testing::Test {
 protected:
  // The script for `shell`: static ("util completion <name>") or dynamic (COMPLETE=<name>).
  std::filesystem::path script(const std::string& shell, bool dynamic) {
    qv::ProcessSpec spec;
    spec.argv = {QV_VANTO_BINARY};
    spec.env = {{"HOME", dir_.path().string()}, {"COMPLETE", std::nullopt}};
    if (dynamic) {
      spec.env["COMPLETE"] = shell;
    } else {
      spec.argv.insert(spec.argv.end(), {"util", "completion", shell});
    }
    qv::ProcessOutput out = qv::run_process(spec);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_data;
    std::filesystem::path path = dir_ / (shell + (dynamic ? ".dynamic" : ".static"));
    std::ofstream(path) << out.stdout_data;
    return path;
  }

  // Runs `code` in `shell` and returns the set of output lines (the first tab-separated field).
  std::set<std::string> lines(const std::vector<std::string>& argv) {
    qv::ProcessSpec spec;
    spec.argv = argv;
    spec.cwd = dir_.path();
    spec.env = {{"HOME", dir_.path().string()}, {"COMPLETE", std::nullopt}};
    qv::ProcessOutput out = qv::run_process(spec);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_data;
    std::set<std::string> result;
    std::istringstream in(out.stdout_data);
    for (std::string line; std::getline(in, line);) result.insert(line.substr(0, line.find('\t')));
    return result;
  }

  qv::testing::TempDir dir_;
};

// Words typed (the last one under the cursor) and candidates that must be offered / not offered.
struct Want {
  std::vector<std::string> words;
  std::set<std::string> present;
  std::set<std::string> absent;
};

const std::vector<Want>& wants() {
  static const std::vector<Want> cases = {
      {{"qv-vanto", "st"}, {"stack"}, {"util", "--help"}},
      {{"qv-vanto", ""}, {"stack", "util"}, {}},
      {{"qv-vanto", "--c"}, {"--color", "--config", "--config-file"}, {"stack", "--repository"}},
      {{"qv-vanto", "stack", ""}, {"clean", "log", "submit", "sync", "untrack"}, {"completion"}},
      {{"qv-vanto", "--color", ""}, {"always", "never", "debug", "auto"}, {"stack"}},
      {{"qv-vanto", "-R", "x", "util", "completion", "p"}, {"power-shell"}, {"bash"}},
      {{"qv-vanto", "stack", "submit", "--d"}, {"--draft", "--debug"}, {"--no-draft"}},
      // The option's value is not taken for a subcommand.
      {{"qv-vanto", "--config", "stack", "u"}, {"util"}, {"untrack"}},
  };
  return cases;
}

void check(const Want& want, const std::set<std::string>& got, const std::string& label) {
  std::string typed = ::testing::PrintToString(want.words);
  for (const std::string& name : want.present) {
    EXPECT_TRUE(got.count(name)) << label << " " << typed << " lacks " << name;
  }
  for (const std::string& name : want.absent) {
    EXPECT_FALSE(got.count(name)) << label << " " << typed << " offers " << name;
  }
}

std::string bash_array(const std::vector<std::string>& words) {
  std::string out = "(";
  for (const std::string& word : words) out += " '" + word + "'";
  return out + " )";
}

TEST_F(Shells, Bash) {
  for (bool dynamic : {false, true}) {
    std::filesystem::path file = script("bash", dynamic);
    for (const Want& want : wants()) {
      std::string code = "source '" + file.string() + "'; COMP_WORDS=" + bash_array(want.words) +
                         "; COMP_CWORD=" + std::to_string(want.words.size() - 1) + "; " +
                         (dynamic ? "_qv_vanto_complete" : "_qv_vanto") +
                         "; printf '%s\\n' \"${COMPREPLY[@]}\"";
      check(want, lines({"bash", "--norc", "--noprofile", "-c", code}),
            dynamic ? "bash dynamic" : "bash");
    }
  }
}

TEST_F(Shells, Zsh) {
  for (bool dynamic : {false, true}) {
    std::filesystem::path file = script("zsh", dynamic);
    EXPECT_EQ(qv::run_process({{"zsh", "-n", file.string()}}).exit_code, 0);
    for (const Want& want : wants()) {
      std::string words;
      for (const std::string& word : want.words) words += " '" + word + "'";
      // The completion system's builtins are stand-ins that print what they would offer, the
      // prefix filter of compadd included.
      std::string code =
          "compdef() { :; }\n"
          "compadd() { while [[ $1 != -- ]]; do shift; done; shift; local v; "
          "for v in \"$@\"; do [[ $v == ${PREFIX}* ]] && print -r -- $v; done; }\n"
          "_describe() { local c; for c in \"${(@P)4}\"; do print -r -- ${c%%:*}; done; }\n"
          "_files() { :; }\n_path_files() { :; }\n"
          "source '" +
          file.string() +
          "'\n"
          "words=(" +
          words + ")\nCURRENT=" + std::to_string(want.words.size()) + "\nPREFIX=" + "'" +
          want.words.back() + "'\n" + (dynamic ? "_qv_vanto_complete" : "_qv-vanto") + "\ntrue\n";
      check(want, lines({"zsh", "-f", "-c", code}), dynamic ? "zsh dynamic" : "zsh");
    }
  }
}

TEST_F(Shells, Fish) {
  for (bool dynamic : {false, true}) {
    std::filesystem::path file = script("fish", dynamic);
    for (const Want& want : wants()) {
      std::string line;
      for (const std::string& word : want.words) line += (line.empty() ? "" : " ") + word;
      std::string code = "source '" + file.string() + "'; complete -C '" + line + "'";
      check(want, lines({"fish", "--no-config", "-c", code}), dynamic ? "fish dynamic" : "fish");
    }
  }
}

TEST_F(Shells, Elvish) {
  for (bool dynamic : {false, true}) {
    std::string text = read_file(script("elvish", dynamic));
    // Without an interactive editor: the completer becomes a plain function and its candidates
    // are printed.
    auto replace = [&](const std::string& from, const std::string& to) {
      for (std::size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    };
    replace("set edit:completion:arg-completer[qv-vanto] =", "var complete~ =");
    replace("edit:complex-candidate", "candidate");
    replace("edit:complete-filename", "candidate");
    for (const Want& want : wants()) {
      std::string words;
      for (const std::string& word : want.words) words += " '" + word + "'";
      std::filesystem::path file = dir_ / "run.elv";
      std::ofstream(file) << "fn candidate {|text &display=''| echo $text }\n"
                          << text << "\ncomplete" << words << " | each {|c| echo $c }\n";
      std::set<std::string> got = lines({"elvish", "-norc", file.string()});
      if (!dynamic) {
        // The static completer leaves the prefix filter to the editor.
        std::erase_if(got, [&](const std::string& c) { return !c.starts_with(want.words.back()); });
      }
      check(want, got, dynamic ? "elvish dynamic" : "elvish");
    }
  }
}

TEST_F(Shells, NushellAndPowerShellScriptsAreTheReviewedOnes) {
  for (const char* shell : {"nushell", "power-shell"}) {
    std::string golden = read_file(std::filesystem::path(QV_TESTDATA_DIR) / "completion" /
                                   (std::string(shell) + ".txt"));
    EXPECT_EQ(read_file(script(shell, false)), golden) << shell;
  }
  // The dynamic registration names the running program by its path.
  std::string dynamic = read_file(script("powershell", true));
  EXPECT_TRUE(dynamic.starts_with("Register-ArgumentCompleter -Native -CommandName 'qv-vanto' "));
  EXPECT_NE(dynamic.find("$lines = & '" + std::string(QV_VANTO_BINARY) + "' -- @words"),
            std::string::npos)
      << dynamic;
}

// A line typed after "qv-vanto " and Tab pressed: the command line the shell then holds (`line`,
// by shell; `all` for the shells not named), the words its screen lists in this order, and words
// it must not show (no file listing where no path is asked for). Where a listing is looked at,
// bash is given Tab twice, as it lists only then.
struct TypedCase {
  std::string typed;
  std::map<std::string, std::string> line;
  std::map<std::string, std::vector<std::string>> listed = {};
  std::vector<std::string> not_shown = {};

  bool looks_at_listing() const { return !listed.empty() || !not_shown.empty(); }
};

const std::vector<TypedCase>& typed_cases() {
  // Directory names a user may have: a blank, a quote, a glob character, a tab, a leading dash,
  // a letter that is not ASCII.
  static const std::vector<TypedCase> cases = {
      // Quoted as the shell quotes a file name.
      {"-R my", {{"all", "-R my\\ repo/"}, {"elvish", "-R 'my repo/'"}}},
      {"-R quo", {{"all", "-R quote\\'dir/"}, {"elvish", "-R 'quote''dir/'"}}},
      {"-R st", {{"all", "-R star\\*dir/"}, {"elvish", "-R 'star*dir/'"}}},
      {"-R -d", {{"all", "-R -dash/"}}},
      // fish takes a value only up to a tab, so such a value is not offered there.
      {"-R tab",
       {{"bash", "-R tab\\\there/"},
        {"zsh", "-R tab$'\\t'here/"},
        {"fish", "-R tab"},
        {"elvish", "-R \"tab\\there/\""}}},
      // Text that is not ASCII, in a UTF-8 locale: bash counts the cursor in characters.
      {"-R caf", {{"all", "-R caf\xc3\xa9\\ dir/"}, {"elvish", "-R 'caf\xc3\xa9 dir/'"}}},
      {"--config=\xc3\xa9 --config ui.color=n",
       {{"all", "--config=\xc3\xa9 --config ui.color=never "},
        {"elvish", "--config=\xc3\xa9 --config 'ui.color=never'"}}},
      // Inside an open quote.
      {"-R 'my", {{"all", "-R 'my repo/"}, {"bash", "-R 'my repo/'"}, {"elvish", "-R 'my repo/'"}}},
      // The configuration value after "=", with or without "--config=", bash splitting the word.
      {"--config ui.color=n",
       {{"all", "--config ui.color=never "}, {"elvish", "--config 'ui.color=never'"}}},
      {"--config=ui.color=n",
       {{"all", "--config=ui.color=never "}, {"elvish", "'--config=ui.color=never'"}}},
      // A key goes on with its value: no blank after the "=".
      {"--config ui.colo", {{"all", "--config ui.color="}, {"elvish", "--config 'ui.color='"}}},
      // Nothing to offer, and no files instead.
      {"--at-operation ", {{"all", "--at-operation "}}, {}, {"my repo", "star"}},
      {"stack untrack ", {{"all", "stack untrack "}}, {}, {"my repo", "star"}},
      // The program's order; elvish sorts every listing by value, with no way to keep an order.
      {"--color ",
       {{"all", "--color "}, {"elvish", "--color always"}},
       {{"all", {"always", "never", "debug", "auto"}},
        {"elvish", {"always", "auto", "debug", "never"}}}},
  };
  return cases;
}

// The line `util completion --help` gives for registering the dynamic completion (or the static
// script) in `shell`: the last quoted text of the line that names it.
std::string documented_registration(const std::string& shell, bool static_script) {
  qv::ProcessOutput help =
      qv::run_process({.argv = {QV_VANTO_BINARY, "util", "completion", "--help"}});
  EXPECT_EQ(help.exit_code, 0) << help.stderr_data;
  const std::string names =
      static_script ? "qv-vanto util completion " + shell + ")" : "COMPLETE=" + shell + " qv-vanto";
  std::istringstream in(help.stdout_data);
  for (std::string line; std::getline(in, line);) {
    if (line.find(names) == std::string::npos) continue;
    std::size_t close = line.rfind('`');
    std::size_t open =
        close == std::string::npos || close == 0 ? std::string::npos : line.rfind('`', close - 1);
    if (open != std::string::npos) return line.substr(open + 1, close - open - 1);
  }
  ADD_FAILURE() << "no registration line for " << shell << " in:\n" << help.stdout_data;
  return "";
}

// The static scripts, where they take part: directories quoted as the shell quotes them, no file
// listing where no path is asked for, the declared order.
const std::vector<TypedCase>& static_script_cases() {
  static const std::vector<TypedCase> cases = {
      {"-R my", {{"all", "-R my\\ repo/"}}},
      {"--at-operation ", {{"all", "--at-operation "}}, {}, {"my repo", "star"}},
      {"--color ", {{"all", "--color "}}, {{"all", {"always", "never", "debug", "auto"}}}},
  };
  return cases;
}

class TypedInShells : public ::testing::Test {
 protected:
  // Registers the completion as the help says (the dynamic one unless `static_script`), with the
  // program found on the PATH, and types the cases.
  void check_shell(const std::string& shell, bool static_script = false) {
    const std::filesystem::path work = dir_ / "work";
    for (std::string name :
         {"my repo", "quote'dir", "star*dir", "tab\there", "-dash", "caf\xc3\xa9 dir"}) {
      std::filesystem::create_directories(work / name);
    }
    const std::string path =
        std::filesystem::path(QV_VANTO_BINARY).parent_path().string() + ":" + std::getenv("PATH");
    qv::testing::TmuxShell terminal({.shell = shell,
                                     .cwd = work,
                                     .env = {{"HOME", dir_.path().string()},
                                             {"PATH", path},
                                             {"LC_ALL", "C.UTF-8"},
                                             {"XDG_CONFIG_HOME", std::nullopt},
                                             {"QV_CONFIG", std::nullopt},
                                             {"COMPLETE", std::nullopt}},
                                     .setup = documented_registration(shell, static_script)});
    for (const TypedCase& c : static_script ? static_script_cases() : typed_cases()) {
      qv::testing::TypedLine got = terminal.type_and_complete(
          "qv-vanto " + c.typed, shell == "bash" && c.looks_at_listing() ? 2 : 1);
      auto by_shell = [&](const auto& map) {
        return map.count(shell) ? map.at(shell) : map.at("all");
      };
      const std::string want = by_shell(c.line);
      EXPECT_EQ(got.line, "qv-vanto " + want) << shell << " after \"" << c.typed << "\"\n"
                                              << got.screen;
      std::size_t from = 0;
      for (const std::string& word :
           c.listed.empty() ? std::vector<std::string>{} : by_shell(c.listed)) {
        std::size_t at = got.screen.find(word, from);
        EXPECT_NE(at, std::string::npos)
            << shell << " after \"" << c.typed << "\": " << word << " not listed in order\n"
            << got.screen;
        if (at != std::string::npos) from = at + word.size();
      }
      for (const std::string& word : c.not_shown) {
        EXPECT_EQ(got.screen.find(word), std::string::npos)
            << shell << " after \"" << c.typed << "\" shows " << word << "\n"
            << got.screen;
      }
    }
  }

  qv::testing::TempDir dir_;
};

TEST_F(TypedInShells, Bash) { check_shell("bash"); }
TEST_F(TypedInShells, Zsh) { check_shell("zsh"); }
TEST_F(TypedInShells, Fish) { check_shell("fish"); }
TEST_F(TypedInShells, Elvish) { check_shell("elvish"); }
TEST_F(TypedInShells, BashStaticScript) { check_shell("bash", true); }
TEST_F(TypedInShells, ZshStaticScript) { check_shell("zsh", true); }

}  // namespace
