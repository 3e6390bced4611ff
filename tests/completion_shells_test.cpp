// Completion of qv-vanto by real shells: the static scripts of `util completion` and the
// registration scripts of dynamic completion (COMPLETE), sourced into bash, zsh, fish and elvish,
// asked for candidates as the shell would ask. Nushell and PowerShell are not available here:
// their scripts are compared with reviewed copies. Then what a user meets: the dynamic completion
// registered in an interactive shell in a terminal (tmux), Tab pressed on a typed line.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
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
      std::ofstream(file) << "fn candidate {|text &display='' &code-suffix=''| echo $text }\n"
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
// bash is given Tab twice, as it lists only then. With `runs`, the line is then run: the words the
// shell makes of it after the program's name. "@HOME@" stands for the home directory. A case with
// `shells` is typed only in those.
struct TypedCase {
  std::string typed;
  std::map<std::string, std::string> line;
  std::map<std::string, std::vector<std::string>> listed = {};
  std::vector<std::string> not_shown = {};
  std::map<std::string, std::vector<std::string>> runs = {};
  std::set<std::string> shells = {};

  bool looks_at_listing() const { return !listed.empty() || !not_shown.empty(); }
};

const std::vector<TypedCase>& typed_cases() {
  // Directory names a user may have: a blank, a quote, a glob character, a tab, a leading dash,
  // a letter that is not ASCII, a "!"; files whose quoted names share a backslash.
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
        {"elvish", "--config=\xc3\xa9 --config 'ui.color=never' "}}},
      // Inside an open quote.
      {"-R 'my", {{"all", "-R 'my repo/"}, {"bash", "-R 'my repo'/"}, {"elvish", "-R 'my repo/'"}}},
      // bash's history expansion reads a "!" inside double quotes: the line must still run as
      // typed.
      {"-R \"ban",
       {{"bash", "-R bang\\!dir/"},
        {"zsh", "-R \"bang\\!dir/"},
        {"fish", "-R \"bang!dir/"},
        {"elvish", "-R \"bang!dir/\""}},
       {},
       {},
       {{"bash", {"-R", "bang!dir/"}}, {"elvish", {"-R", "bang!dir/"}}}},
      // The configuration value after "=", with or without "--config=", bash splitting the word.
      {"--config ui.color=n",
       {{"all", "--config ui.color=never "}, {"elvish", "--config 'ui.color=never' "}}},
      {"--config=ui.color=n",
       {{"all", "--config=ui.color=never "}, {"elvish", "'--config=ui.color=never' "}}},
      // A key goes on with its value: no blank after the "=".
      {"--config ui.colo", {{"all", "--config ui.color="}, {"elvish", "--config 'ui.color='"}}},
      // Names whose quoted forms begin alike: bash puts in what the names have in common and
      // lists them at the second Tab, as its own file completion does; zsh, as its own does, puts
      // in the backslash their quoted forms share.
      {"--config-file conf",
       {{"all", "--config-file conf"},
        {"zsh", "--config-file conf\\"},
        {"elvish", "--config-file 'conf file.toml' "}},
       {{"all", {"conf file.toml", "conf*.toml"}}, {"zsh", {}}}},
      // The home directory, written as the user wrote it.
      {"-R ~/pro",
       {{"all", "-R ~/projects/"}, {"elvish", "-R @HOME@/projects/"}},
       {},
       {},
       {{"all", {"-R", "@HOME@/projects/"}}}},
      {"-R $HOME/pro",
       {{"all", "-R $HOME/projects/"}},
       {},
       {},
       {{"all", {"-R", "@HOME@/projects/"}}},
       {"bash", "zsh", "fish"}},
      {"--config-file ~/se",
       {{"all", "--config-file ~/settings.toml "},
        {"elvish", "--config-file @HOME@/settings.toml "}},
       {},
       {},
       {{"all", {"--config-file", "@HOME@/settings.toml"}}}},
      {"-R ~/",
       {{"all", "-R ~/"}, {"elvish", "-R @HOME@/music/"}},
       {{"all", {"music/", "projects/"}}},
       {"settings.toml"}},
      // Paths with a ":" or "=", where bash splits the word and looks the last piece up in the
      // current directory, which holds a directory "plain": a directory is marked as one and a
      // file is finished with a blank, whatever that directory holds.
      {"-R colon:d", {{"all", "-R colon:dir/"}}, {}, {}, {{"all", {"-R", "colon:dir/"}}}},
      {"-R eq=d", {{"all", "-R eq=dir/"}, {"elvish", "-R 'eq=dir/'"}}},
      {"--repository=colon:d",
       {{"all", "--repository=colon:dir/"}, {"elvish", "'--repository=colon:dir/'"}}},
      {"--config-file a:pl", {{"all", "--config-file a:plain "}}},
      {"--config-file a:",
       {{"all", "--config-file a:"}, {"elvish", "--config-file a:dir/"}},
       {{"all", {"a:dir/", "a:plain"}}, {"bash", {"dir/", "plain"}}},
       {"plain/"}},
      // What bash puts in of names it split stops before the characters they part at, where
      // these are written with a backslash each: the line never ends in a lone backslash.
      {"--config-file b:conf",
       {{"all", "--config-file b:conf"},
        {"zsh", "--config-file b:conf\\"},
        {"elvish", "--config-file 'b:conf file.toml' "}},
       {{"all", {"b:conf file.toml", "b:conf*.toml"}},
        {"bash", {"conf' 'file.toml", "conf\\*.toml"}},
        {"zsh", {}}}},
      // bash expands a "~" after the "=" of a word shaped like an assignment.
      {"-R x=",
       {{"all", "-R x=\\~/"}, {"fish", "-R x=~/"}, {"elvish", "-R 'x=~/'"}},
       {},
       {},
       {{"all", {"-R", "x=~/"}}}},
      // A C1 control character goes into the line as text (fish puts it in as it is, as it does
      // its own names), and the line runs as typed.
      {"-R u9b",
       {{"all", "-R u9b-$'\\302\\233'dir/"},
        {"fish", "-R u9b-\u009bdir/"},
        {"elvish", "-R \"u9b-\\u009bdir/\""}},
       {},
       {},
       {{"all", {"-R", "u9b-\u009bdir/"}}}},
      // Names whose C1 control characters differ at the same place: what bash puts in stops
      // before them (one is listed after an empty ''), also after a ":" it split at.
      {"-R v",
       {{"all", "-R v"}},
       {{"all", {"v''$'\\302\\205'B/", "v$'\\302\\233'A/"}}},
       {},
       {},
       {"bash"}},
      {"-R pre:",
       {{"all", "-R pre:"}},
       {{"all", {"''$'\\302\\205'B/", "$'\\302\\233'A/"}}},
       {},
       {},
       {"bash"}},
      // A word written with "$'...'" completes on, as typed and as completion wrote it.
      {"-R v$'\\302\\205'",
       {{"all", "-R v$'\\302\\205'B/"}},
       {},
       {},
       {{"all", {"-R", "v\u0085B/"}}},
       {"bash"}},
      {"-R w$'\\302\\233'd/sub",
       {{"all", "-R w$'\\302\\233'd/sub"}},
       {{"all", {"w$'\\302\\233'd/sub1/", "w$'\\302\\233'd/sub2/"}}},
       {},
       {},
       {"bash"}},
      // A file takes its blank whatever its last character, after a split too.
      {"--config-file f:e",
       {{"all", "--config-file f:eq= "}},
       {},
       {},
       {{"all", {"--config-file", "f:eq="}}},
       {"bash"}},
      // Nothing to offer, and no files instead.
      {"--at-operation ", {{"all", "--at-operation "}}, {}, {"my repo", "star"}},
      {"stack untrack ", {{"all", "stack untrack "}}, {}, {"my repo", "star"}},
      // The program's order; elvish sorts every listing by value, with no way to keep an order.
      {"--color ",
       {{"all", "--color "}, {"elvish", "--color always "}},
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

// Commands as long as "qv-vanto" completed by the shell's own directory and file completion, to
// set the program's paths beside.
std::string own_path_completion(const std::string& shell) {
  if (shell == "bash") return "complete -d own-dirs\ncomplete -f ownfiles\n";
  if (shell == "zsh") return "compdef _directories own-dirs\ncompdef _files ownfiles\n";
  return "complete -c own-dirs -x -a '(__fish_complete_directories)'\n"
         "complete -c ownfiles -r -F\n";
}

// Paths typed after "-R" (directories) and "--config-file" (files).
struct OwnCase {
  std::string typed;
  // Left out in these shells.
  std::set<std::string> except = {};
};

const std::vector<OwnCase>& own_cases() {
  static const std::vector<OwnCase> cases = {
      {"-R my"},
      {"-R 'my"},
      {"-R my\\ r"},
      {"-R caf"},
      // fish offers no value with a tab; zsh's own leaves the "/" out there.
      {"-R tab", {"fish", "zsh"}},
      {"-R \"ban"},
      {"-R ~/"},
      {"-R ~/pro"},
      // bash's own lists names that begin with a dot here too, where the program does not.
      {"-R ~@USER@/", {"bash"}},
      {"-R $HOME/pro"},
      {"--config-file conf"},
      {"--config-file conf\\ "},
      // bash's own file completion goes on after a "=", zsh's and fish's do not.
      {"--config-file=conf", {"fish", "zsh"}},
      {"--config-file ~/"},
      {"--config-file ~/se"},
  };
  return cases;
}

class TypedInShells : public ::testing::Test {
 protected:
  TypedInShells() {
    for (std::string name :
         {"my repo", "quote'dir", "star*dir", "tab\there", "-dash", "caf\xc3\xa9 dir", "bang!dir",
          "ctl-\x1b]0;pwned\x07", "ctl-\x1b[31mred"}) {
      std::filesystem::create_directories(work() / name);
    }
    for (std::string name :
         {"colon:dir", "eq=dir", "a:dir", "plain", "x=~", "u9b-\u009bdir", "v\u009bA", "v\u0085B",
          "pre:\u009bA", "pre:\u0085B", "w\u009bd/sub1", "w\u009bd/sub2"}) {
      std::filesystem::create_directories(work() / name);
    }
    for (std::string name :
         {"conf file.toml", "conf*.toml", "a:plain", "b:conf file.toml", "b:conf*.toml", "f:eq="}) {
      qv::testing::write_file(work() / name, "");
    }
    for (std::string name : {"projects", "music"})
      std::filesystem::create_directories(home() / name);
    qv::testing::write_file(home() / "settings.toml", "");
  }

  std::filesystem::path work() const { return dir_ / "work"; }
  std::filesystem::path home() const { return dir_ / "home"; }

  std::string with_home(std::string text) const {
    for (std::size_t at = text.find("@HOME@"); at != std::string::npos; at = text.find("@HOME@")) {
      text.replace(at, 6, home().string());
    }
    return text;
  }

  // A shell in the work directory with the completion registered as the help says (the dynamic
  // one unless `static_script`), the program found on the PATH, and `more` set up after it.
  std::unique_ptr<qv::testing::TmuxShell> start(const std::string& shell, bool static_script,
                                                const std::string& more = "") {
    const std::string path =
        std::filesystem::path(QV_VANTO_BINARY).parent_path().string() + ":" + std::getenv("PATH");
    return std::make_unique<qv::testing::TmuxShell>(qv::testing::TmuxShellOptions{
        .shell = shell,
        .cwd = work(),
        .env = {{"HOME", home().string()},
                {"PATH", path},
                {"LC_ALL", "C.UTF-8"},
                {"XDG_CONFIG_HOME", std::nullopt},
                {"QV_CONFIG", std::nullopt},
                {"COMPLETE", std::nullopt}},
        .setup = documented_registration(shell, static_script) + "\n" + more});
  }

  // Types the cases in `shell`.
  void check_shell(const std::string& shell, bool static_script = false) {
    std::unique_ptr<qv::testing::TmuxShell> terminal = start(shell, static_script);
    for (const TypedCase& c : static_script ? static_script_cases() : typed_cases()) {
      if (!c.shells.empty() && !c.shells.count(shell)) continue;
      qv::testing::TypedLine got = terminal->type_and_complete(
          "qv-vanto " + c.typed, shell == "bash" && c.looks_at_listing() ? 2 : 1);
      auto by_shell = [&](const auto& map) {
        return map.count(shell) ? map.at(shell) : map.at("all");
      };
      const std::string want = with_home(by_shell(c.line));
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
      const auto runs = c.runs.count(shell) ? c.runs.find(shell) : c.runs.find("all");
      if (runs != c.runs.end() && got.line == "qv-vanto " + want) {
        std::vector<std::string> want_words = {"qv-vanto"};
        for (const std::string& word : runs->second) want_words.push_back(with_home(word));
        EXPECT_EQ(terminal->run_line(), want_words) << shell << " ran \"" << got.line << "\"";
      }
    }
  }

  // Lists names with control characters in them: the terminal shows them as text, and they
  // neither colour the screen nor set the title.
  void check_control_characters(const std::string& shell) {
    // C1 control characters, as a character and as a byte that is no part of a UTF-8 character:
    // the terminal swallows them where they reach it (or starts a control sequence).
    for (const std::string& name :
         {std::string("ctl-c1-\xc2\x9b") + "31mcsi", std::string("ctl-c1-\x9b") + "31mbyte"}) {
      std::filesystem::create_directories(work() / name);
    }
    std::unique_ptr<qv::testing::TmuxShell> terminal = start(shell, false);
    const std::string title = terminal->title();
    // bash lists them by the third Tab, and zsh at the second: the first puts in what the quoted
    // names have in common, where they have more than what is typed.
    const int tabs = shell == "bash" ? 3 : shell == "zsh" ? 2 : 1;
    qv::testing::TypedLine got = terminal->type_and_complete("qv-vanto -R ctl-", tabs);
    std::size_t shown = 0;
    for (std::size_t at = got.screen.find("ctl-"); at != std::string::npos;
         at = got.screen.find("ctl-", at + 1)) {
      ++shown;
    }
    EXPECT_GE(shown, 3u) << shell << ": the line and two names\n" << got.screen;
    EXPECT_EQ(got.screen.find("c1-31m"), std::string::npos)
        << shell << ": a C1 control character reached the terminal\n"
        << got.screen;
    EXPECT_NE(got.screen.find("31mbyte"), std::string::npos) << shell << "\n" << got.screen;
    EXPECT_EQ(got.screen_attributes.find("\x1b[31m"), std::string::npos) << shell << "\n"
                                                                         << got.screen_attributes;
    EXPECT_EQ(terminal->title(), title) << shell;
  }

  // The program's paths beside the shell's own completion of the same text: the same line, and
  // in bash the same listing at the second Tab.
  void check_as_own_completion(const std::string& shell) {
    std::unique_ptr<qv::testing::TmuxShell> terminal =
        start(shell, false, own_path_completion(shell));
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const int tabs = shell == "bash" ? 2 : 1;
    for (const OwnCase& c : own_cases()) {
      if (c.except.count(shell)) continue;
      std::string typed = c.typed;
      if (std::size_t at = typed.find("@USER@"); at != std::string::npos) {
        typed.replace(at, 6, user->pw_name);
      }
      const std::string own = typed.starts_with("-R ") ? "own-dirs " : "ownfiles ";
      qv::testing::TypedLine want = terminal->type_and_complete(own + typed, tabs);
      qv::testing::TypedLine got = terminal->type_and_complete("qv-vanto " + typed, tabs);
      EXPECT_EQ(got.line.substr(9), want.line.substr(9)) << shell << " after \"" << typed << "\"\n"
                                                         << got.screen << "\nown:\n"
                                                         << want.screen;
      if (shell == "bash") {
        std::string own_screen = want.screen;
        for (std::size_t at = own_screen.find(own); at != std::string::npos;
             at = own_screen.find(own, at + 1)) {
          own_screen.replace(at, own.size(), "qv-vanto ");
        }
        EXPECT_EQ(got.screen, own_screen) << "bash after \"" << typed << "\"";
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

TEST_F(TypedInShells, ControlCharactersAreShownAsTextInBash) { check_control_characters("bash"); }
TEST_F(TypedInShells, ControlCharactersAreShownAsTextInZsh) { check_control_characters("zsh"); }
TEST_F(TypedInShells, ControlCharactersAreShownAsTextInFish) { check_control_characters("fish"); }
TEST_F(TypedInShells, ControlCharactersAreShownAsTextInElvish) {
  check_control_characters("elvish");
}

TEST_F(TypedInShells, PathsAsBashsOwnCompletion) { check_as_own_completion("bash"); }
TEST_F(TypedInShells, PathsAsZshsOwnCompletion) { check_as_own_completion("zsh"); }
TEST_F(TypedInShells, PathsAsFishsOwnCompletion) { check_as_own_completion("fish"); }

}  // namespace
