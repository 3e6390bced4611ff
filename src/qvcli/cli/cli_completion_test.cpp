#include "qvcli/cli/cli_completion.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "qv/core/process.h"
#include "qvcli/cli/shell_words.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

Command completion_tool() {
  Command root("tool");
  root.arg(Arg("op").long_name("op").kind(ArgKind::One).candidates([] {
    return std::vector<CompletionCandidate>{{"abc", "first", 0}, {"abd", "", 0}, {"xyz", "", 0}};
  }));
  root.arg(
      Arg("key").long_name("key").kind(ArgKind::Repeatable).completer([](std::string_view typed) {
        // A value completer filters for itself: what it returns is offered unchanged.
        return std::vector<CompletionCandidate>{{std::string(typed) + "!", "", 0},
                                                {"other", "", 0}};
      }));
  root.arg(Arg("when")
               .long_name("when")
               .kind(ArgKind::One)
               .value_parser(ValueParser::one_of(
                   {{"always", {}, "", false}, {"auto", {}, "", false}, {"never", {}, "", true}})));
  root.arg(Arg("flag").long_name("flag").short_name('f').help("A flag"));
  root.arg(Arg("secret_flag").long_name("secret-flag").hidden());
  root.arg(Arg("extent").long_name("extent").alias("broad").alias("ext-visible", true));
  root.arg(Arg("sort")
               .long_name("sort")
               .kind(ArgKind::Repeatable)
               .value_delimiter(',')
               .value_parser(ValueParser::one_of(
                   {{"name", {}, "", false}, {"name-", {}, "", false}, {"date", {}, "", false}})));
  // A completer comes before the possible values.
  root.arg(Arg("pick")
               .long_name("pick")
               .kind(ArgKind::One)
               .value_parser(ValueParser::one_of({{"listed", {}, "", false}}))
               .completer([](std::string_view) {
                 return std::vector<CompletionCandidate>{{"completed", "", 0}};
               }));
  root.extra_subcommands([] { return std::vector<CompletionCandidate>{{"alias-one", "", 0}}; });
  root.subcommand(Command("add").about("Add"));
  Command secret("secret");
  secret.hidden();
  root.subcommand(std::move(secret));
  root.disable_help_subcommand();
  return root.build();
}

std::vector<std::string> values(std::vector<std::string> words) {
  words.insert(words.begin(), "tool");
  std::vector<std::string> out;
  for (const CompletionCandidate& c : complete_words(completion_tool(), words))
    out.push_back(c.value);
  return out;
}

using V = std::vector<std::string>;

TEST(CompleteWords, CandidatesByPosition) {
  EXPECT_EQ(values({""}), (V{"add", "alias-one"}));
  EXPECT_EQ(values({"a"}), (V{"add", "alias-one"}));
  EXPECT_EQ(values({"--w"}), (V{"--when"}));
  EXPECT_EQ(values({"-"}), (V{"--op", "--key", "--when", "--flag", "-f", "--extent",
                              "--ext-visible", "--sort", "--pick", "--help", "-h"}));
  EXPECT_EQ(values({"--op", "ab"}), (V{"abc", "abd"}));
  EXPECT_EQ(values({"--op=ab"}), (V{"--op=abc", "--op=abd"}));
  EXPECT_EQ(values({"--op", "=", "x"}), (V{"xyz"}));
  EXPECT_EQ(values({"--key", "k"}), (V{"k!", "other"}));
  EXPECT_EQ(values({"--when", ""}), (V{"always", "auto"}));
  EXPECT_EQ(values({"-f", "--when", "n"}), V{});
  EXPECT_EQ(values({"--op", "add", "a"}), (V{"add", "alias-one"}));
  EXPECT_EQ(values({"add", "-"}), (V{"--help", "-h"}));
  EXPECT_EQ(values({"--", "-"}), V{});
  EXPECT_EQ(values({"--pick", ""}), V{"completed"});
  EXPECT_EQ(values({"--sort", "date,n"}), (V{"date,name", "date,name-"}));
}

// Hidden subcommands, options and aliases are offered only when nothing visible fits.
TEST(CompleteWords, HiddenNamesWhenNothingVisibleFits) {
  EXPECT_EQ(values({"s"}), V{"secret"});
  EXPECT_EQ(values({"--s"}), V{"--sort"});
  EXPECT_EQ(values({"--se"}), V{"--secret-flag"});
  EXPECT_EQ(values({"--b"}), V{"--broad"});
  EXPECT_EQ(values({"x"}), V{});
}

// A value with a line break is left out everywhere; one with a tab where a tab ends the value.
TEST(CompleteWords, CandidateLinesPerShell) {
  std::vector<CompletionCandidate> candidates = {{"a:b", "help text\nmore", 0},
                                                 {"plain", "", 0},
                                                 {"bad\nvalue", "", 0},
                                                 {"tab\there", "help", 0}};
  using namespace std::string_literals;
  EXPECT_EQ(format_candidates("bash", candidates), "a:b\nplain\ntab\\\there\n");
  EXPECT_EQ(format_candidates("zsh", candidates), "a:b\0help text\nplain\0\ntab\there\0help\n"s);
  EXPECT_EQ(format_candidates("elvish", candidates), format_candidates("zsh", candidates));
  EXPECT_EQ(format_candidates("fish", candidates), "a:b\thelp text\nplain\n");
  EXPECT_EQ(format_candidates("powershell", candidates), format_candidates("fish", candidates));
}

// bash puts a candidate in place of the part of the word after the last character it split the
// word at (`kept` bytes stay), or after an open quote; the text that replaces it is quoted for
// where it goes, and a candidate that does not begin with what stays cannot be put in.
TEST(CompleteWords, BashReplacesOnlyWhatItSplitOff) {
  struct Case {
    std::string typed;
    std::size_t kept;
    std::vector<std::string> values;
    std::string lines;
  };
  const Case cases[] = {
      {"ui.color=n", 9, {"ui.color=never", "ui.color=auto"}, "never\nauto\n"},
      {"--config=ui.color=", 18, {"--config=ui.color=never"}, "never\n"},
      {"my",
       0,
       {"my repo/", "quote'dir/", "star*dir/", "-dash/"},
       "my\\ repo/\nquote\\'dir/\nstar\\*dir/\n-dash/\n"},
      {"my\\ r", 0, {"my repo/"}, "my\\ repo/\n"},
      // Inside quotes: after the quote, as that quote needs it.
      {"'my r", 0, {"my repo/", "it's/"}, "my repo/\nit'\\''s/\n"},
      {"\"my r", 0, {"my $HOME \"x\"/"}, "my \\$HOME \\\"x\\\"/\n"},
      // bash's history expansion acts on a "!" inside double quotes, and keeps a backslash
      // before it: the quote is closed around it.
      {"\"ban", 0, {"bang!dir/"}, "bang\"\\!\"dir/\n"},
      {"'ban", 0, {"bang!dir/"}, "bang!dir/\n"},
      {"ban", 0, {"bang!dir/"}, "bang\\!dir/\n"},
      {"a=b'c", 2, {"a=bcd"}, "cd\n"},
      // Where a word begins, a "#" or "~" would start a comment or a home directory.
      {"", 0, {"#x", "~y", "a#~"}, "\\#x\n\\~y\na#~\n"},
      {"k=", 2, {"k=#x"}, "#x\n"},
      {"ui.color=n", 9, {"other=never"}, ""},
      // Inside an unfinished "$'", nothing can be put in.
      {"w$'\\302\\233", 0, {"w\u009bd/"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<CompletionCandidate> candidates;
    for (const std::string& value : c.values) candidates.push_back({value, "help", 0});
    EXPECT_EQ(format_bash_candidates(candidates, c.typed, c.kept), c.lines) << c.typed;
  }
}

// Where the candidates go on with characters that are all written with a backslash, or all
// written as "$'\ooo'" (C1 control characters, as characters or lone bytes), what bash puts in of
// them (their common beginning) stops before those characters: a lone backslash at the end of the
// line would join it to the next, an unfinished "$'" would leave bash waiting for its quote. Each
// line still reads back as its candidate after what bash keeps, in bash itself, and so does what
// they have in common, as the beginning of each.
TEST(CompleteWords, BashCommonBeginningEndsOutsideAnEscape) {
  struct Case {
    std::string typed;
    std::size_t kept;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"b:conf", 2, {"b:conf file.toml", "b:conf*.toml"}},
      {"b:conf", 2, {"b:conf file", "b:conf*", "b:conf(x)", "b:conf'q"}},
      {"\"conf", 0, {"conf$a", "conf\"b", "conf`c"}},
      {"k=", 2, {"k=~a", "k=~b"}},
      {"b:conf", 2, {"b:conf file", "b:confx", "b:conf*"}},
      {"u", 0, {"u\u009bA/", "u\u0085B/"}},
      {"pre:", 4, {"pre:\u009bA/", "pre:\u0085B/"}},
      {"u", 0, {"u\u009bA", "u\u009bB", "u\x9bX", "u\x9cY"}},
      {"u", 0, {"u\x9bX", "u\x9cY"}},
      {"\"u", 0, {"u\u009bA", "u\u0085B"}},
      {"'u", 0, {"u\u009bA", "u\u0085B"}},
      {"\"u", 0, {"u\u009bA", "u!B"}},
  };
  for (const Case& c : cases) {
    std::vector<CompletionCandidate> candidates;
    for (const std::string& value : c.values) candidates.push_back({value, "", 0});
    const std::string lines = format_bash_candidates(candidates, c.typed, c.kept);
    const PartialShellWord word = read_partial_shell_word(c.typed);
    const std::string kept = c.typed.substr(0, word.open_quote ? word.quote_at + 1 : c.kept);
    std::vector<std::string> each;
    for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
      each.push_back(lines.substr(at, lines.find('\n', at) - at));
    }
    ASSERT_EQ(each.size(), c.values.size()) << lines;
    std::string common = each.front();
    for (std::size_t i = 0; i < each.size(); ++i) {
      common.resize(static_cast<std::size_t>(
          std::mismatch(common.begin(), common.end(), each[i].begin(), each[i].end()).first -
          common.begin()));
      const std::string source =
          kept + each[i] + (word.open_quote ? std::string(1, word.open_quote) : "");
      const ProcessOutput out = run_process({.argv = {"bash", "-c", "printf %s " + source}});
      EXPECT_EQ(out.stdout_data, c.values[i]) << source;
    }
    const std::size_t backslashes = common.size() - common.find_last_not_of('\\') - 1;
    EXPECT_EQ(backslashes % 2, 0u) << c.typed << " puts in " << common;
    // The quote the line is left in (what they have in common may close it) is closed.
    const char open = read_partial_shell_word(kept + common).open_quote;
    EXPECT_NE(open, '$') << c.typed << " puts in " << common;
    const std::string source = kept + common + (open ? std::string(1, open) : "");
    const ProcessOutput out = run_process({.argv = {"bash", "-c", "printf %s " + source}});
    EXPECT_TRUE(out.success()) << source << ": " << out.stderr_data;
    for (const std::string& value : c.values) {
      EXPECT_TRUE(value.starts_with(out.stdout_data)) << source << " reads as " << out.stdout_data;
    }
  }
}

// bash takes paths as file names when the text it replaces is the whole path; where it split
// the path (at a ":" or "="), or a name holds a C1 control character, the program quotes and marks
// them: a directory keeps its "/" and takes no blank after it ("nospace"), a file takes one
// whatever its last character. Of other values, a key and its "=" takes none.
TEST(CompleteWords, BashTakesPathsAsFileNamesOnlyWhole) {
  struct Case {
    std::string typed;
    std::size_t kept;
    std::vector<std::string> values;
    std::size_t path_at;
    std::string out;
  };
  const Case cases[] = {
      {"d", 0, {"dir/", "d x"}, 0, "filenames\ndir\nd x\n"},
      {"colon:d", 6, {"colon:dir/", "colon:d x"}, 0, "\ndir/\nd\\ x\n"},
      {"eq=d", 3, {"eq=dir/"}, 0, "nospace\ndir/\n"},
      {"f:e", 2, {"f:eq="}, 0, "\neq=\n"},
      {"f:c", 2, {"f:col:", "f:cd/"}, 0, "\ncol:\ncd/\n"},
      {"--file=d", 7, {"--file=dir/"}, 7, "filenames\ndir\n"},
      {"--file=a:d", 9, {"--file=a:dir/"}, 7, "nospace\ndir/\n"},
      // A C1 control character, as a character and as a lone byte.
      {"c",
       0,
       {"c1-\xc2\x9b/",
        "c1-\x9b"
        "x"},
       0,
       "\nc1-''$'\\302\\233'/\nc1-$'\\233'x\n"},
  };
  for (const Case& c : cases) {
    CompletionAnswer answer{.paths = true, .path_at = c.path_at};
    for (const std::string& value : c.values) answer.candidates.push_back({value, "", 0});
    EXPECT_EQ(format_bash_answer(answer, c.typed, c.kept), c.out) << c.typed;
  }
  const CompletionAnswer words{.candidates = {{"a:b", "", 0}}};
  EXPECT_EQ(format_bash_answer(words, "a:", 2), "\nb\n");
  const CompletionAnswer keys{.candidates = {{"ui.color=", "", 0}, {"ui.pager=", "", 0}}};
  EXPECT_EQ(format_bash_answer(keys, "ui.", 0), "nospace\nui.color=\nui.pager=\n");
  // What bash is not given counts for nothing.
  const CompletionAnswer split{.candidates = {{"a:key=", "", 0}, {"b:other", "", 0}}};
  EXPECT_EQ(format_bash_answer(split, "a:", 2), "nospace\nkey=\n");
}

// File names go to bash as they are, after what bash keeps: bash quotes them itself.
TEST(CompleteWords, BashFileNamesAreLeftForBashToQuote) {
  std::vector<CompletionCandidate> candidates = {
      {"conf file.toml", "", 0}, {"conf*.toml", "", 0}, {"bang!dir/", "", 0}};
  EXPECT_EQ(format_bash_candidates(candidates, "\"", 0, true),
            "conf file.toml\nconf*.toml\nbang!dir\n");
  std::vector<CompletionCandidate> attached = {{"--file=conf file.toml", "", 0},
                                               {"--other=conf", "", 0}};
  EXPECT_EQ(format_bash_candidates(attached, "--file=co", 7, true), "conf file.toml\n");
}

// A path argument is answered with file-system paths (bash then takes them as file names); a
// leading "~/", "~user/" or "$HOME/" that the shell expands is listed where it points and kept
// as typed, only when it begins the word.
TEST(CompleteWords, PathsAndTheHomeDirectory) {
  qv::testing::TempDir home;
  std::filesystem::create_directories(home / "alpha");
  std::filesystem::create_directories(home / "beta");
  qv::testing::write_file(home / "afile", "");
  qv::testing::ScopedEnv env;
  env.set("HOME", home.path().string());
  const Command root = [] {
    Command tool("tool");
    tool.arg(Arg("dir").long_name("dir").kind(ArgKind::One).value_hint(ValueHint::DirPath));
    tool.arg(Arg("file").long_name("file").kind(ArgKind::One).value_hint(ValueHint::FilePath));
    tool.arg(Arg("word").long_name("word").kind(ArgKind::One));
    return tool.build();
  }();
  auto answer = [&](std::vector<std::string> words, bool expand) {
    words.insert(words.begin(), "tool");
    return answer_completion(root, words, expand);
  };
  auto values_of = [](const CompletionAnswer& a) {
    std::vector<std::string> out;
    for (const CompletionCandidate& c : a.candidates) out.push_back(c.value);
    return out;
  };
  EXPECT_TRUE(answer({"--dir", "~/"}, true).paths);
  EXPECT_TRUE(answer({"--file=x"}, false).paths);
  EXPECT_EQ(answer({"--file=x"}, false).path_at, 7u);
  EXPECT_EQ(answer({"--file", "x"}, false).path_at, 0u);
  EXPECT_FALSE(answer({"--word", "x"}, false).paths);
  EXPECT_FALSE(answer({"--d"}, false).paths);
  EXPECT_EQ(values_of(answer({"--dir", "~/"}, true)), (V{"~/alpha/", "~/beta/"}));
  EXPECT_EQ(values_of(answer({"--file", "~/a"}, true)), (V{"~/afile", "~/alpha/"}));
  EXPECT_EQ(values_of(answer({"--dir", "$HOME/b"}, true)), V{"$HOME/beta/"});
  // Typed quoted, or not at the start of the word, it is a name like any other.
  EXPECT_EQ(values_of(answer({"--dir", "~/"}, false)), V{});
  EXPECT_EQ(values_of(answer({"--dir=~/"}, true)), V{});
  EXPECT_EQ(values_of(answer({"--dir", "~qv-no-such-user/"}, true)), V{});
  EXPECT_EQ(values_of(answer({"--word", "~/"}, true)), V{});

  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  std::vector<std::string> dirs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(user->pw_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) && !name.starts_with('.')) {
      dirs.push_back("~" + std::string(user->pw_name) + "/" + name + "/");
    }
  }
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(values_of(answer({"--dir", "~" + std::string(user->pw_name) + "/"}, true)), dirs);
}

// What a shell hands over and gets back in a request: bash, zsh and fish give the word under the
// cursor as typed before "--", and only a "~/" typed unquoted there is the home directory; zsh
// gets what stays as typed on a first line, the candidates without it; bash a first line that
// says whether the candidates are file names.
TEST(CompleteWords, RequestsOfEachShell) {
  qv::testing::TempDir home;
  std::filesystem::create_directories(home / "alpha");
  qv::testing::ScopedEnv env;
  env.set("HOME", home.path().string());
  auto factory = [] {
    Command tool("tool");
    tool.arg(Arg("dir").long_name("dir").kind(ArgKind::One).value_hint(ValueHint::DirPath));
    tool.arg(Arg("when")
                 .long_name("when")
                 .kind(ArgKind::One)
                 .value_parser(
                     ValueParser::one_of({{"always", {}, "", false}, {"auto", {}, "", false}})));
    return tool;
  };
  const std::string_view shells[] = {"bash", "elvish", "fish", "zsh"};
  auto request = [&](const std::string& shell, std::vector<std::string> args) {
    env.set("QV_TEST_COMPLETE", shell);
    args.insert(args.begin(), "tool");
    std::string out;
    std::optional<int> status = complete_from_env(
        factory, "QV_TEST_COMPLETE", shells, args, [&](std::string_view text) { out += text; },
        [&](std::string_view text) { ADD_FAILURE() << text; });
    EXPECT_EQ(status, 0);
    return out;
  };
  using namespace std::string_literals;
  struct Case {
    std::string shell;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"bash", {"0", "--", "tool", "--dir", "~/"}, "filenames\n~/alpha\n"},
      {"bash", {"0", "--", "tool", "--dir", "\"~/"}, "filenames\n"},
      {"bash", {"0", "--", "tool", "--when", "a"}, "\nalways\nauto\n"},
      // bash gives a word as typed, which may be written with "$'...'".
      {"bash", {"0", "--", "tool", "--when", "$'a\\x75'"}, "\nauto\n"},
      {"bash", {"0", "--", "tool", "--dir", "~/$'\\141'l"}, "filenames\n~/alpha\n"},
      {"zsh", {"~/", "--", "tool", "--dir", "~/"}, "~/\nalpha/\0\n"s},
      {"zsh", {"$HOME/a", "--", "tool", "--dir", "$HOME/a"}, "$HOME/\nalpha/\0\n"s},
      {"zsh", {"\\~/", "--", "tool", "--dir", "~/"}, "\n"},
      {"zsh", {"a", "--", "tool", "--when", "a"}, "\nalways\0\nauto\0\n"s},
      {"fish", {"~/", "--", "tool", "--dir", "~/"}, "~/alpha/\n"},
      {"fish", {"'~/'", "--", "tool", "--dir", "~/"}, ""},
      // The word as typed may itself be "--".
      {"fish", {"--", "--", "tool", "--w"}, "--when\n"},
      // elvish expands the word itself.
      {"elvish", {"--", "tool", "--dir", "~/"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request(c.shell, c.args), c.out)
        << c.shell << " " << ::testing::PrintToString(c.args);
  }
}

TEST(CompleteWords, QuotingForEachShell) {
  EXPECT_EQ(shell_single_quote("bash", "it's"), "'it'\\''s'");
  EXPECT_EQ(shell_single_quote("fish", "it's \\"), "'it\\'s \\\\'");
  EXPECT_EQ(shell_single_quote("elvish", "it's"), "'it''s'");
  EXPECT_EQ(shell_single_quote("powershell", "it's"), "'it''s'");
}

}  // namespace
}  // namespace qv::cli
