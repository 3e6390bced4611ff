// The shell-style word split, checked against the system's POSIX shell reading the same text
// with expansion of file names turned off.
#include "qvcli/cli/shell_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/core/utf8.h"

namespace qv::cli {
namespace {

// How `sh` splits `text` into the arguments of a command (each printed with a NUL after it), or
// nullopt when the shell refuses the text.
std::optional<std::vector<std::string>> shell_split(const std::string& text) {
  const ProcessOutput out = run_process(
      {.argv = {"sh", "-c",
                "set -f; eval \"set -- $1\" || exit 3; [ $# -eq 0 ] || printf '%s\\0' \"$@\"", "sh",
                text}});
  if (!out.success()) return std::nullopt;
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < out.stdout_data.size()) {
    const std::size_t end = out.stdout_data.find('\0', start);
    words.push_back(out.stdout_data.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

TEST(ShellWordsTest, SplitsAsTheShellDoes) {
  // No "$", "`", "~", newline or shell operator outside single quotes: the shell would expand or
  // act on them, which the split never does (see the next test).
  const std::vector<std::string> inputs = {
      "",
      "   ",
      "vim -f",
      "  vim \t -f  ",
      "'a b' c",
      "\"a b\" c",
      "a'b'c\"d\"e",
      "'' \"\" x",
      "\"C:\\Program Files\\editor.exe\" --wait",
      "\"a\\\\b\" \"a\\\"b\" \"a\\$b\" \"a\\`b\" \"a\\nb\"",
      "a\\ b c\\\\d e\\'f g\\\"h",
      "\"line\\\ncontinued\"",
      "one\\\ntwo",
      "one \\\n two",
      "x \\\n#comment",
      "code # a comment",
      "code a#b '#c' \"#d\" #e",
      "'$HOME' '`x`' '~' '*' '?'",
      "'it'\\''s'",
      "\"a 'b' c\" 'a \"b\" c'",
      "\"multi\nline\" 'also\nhere'",
      "caf\xc3\xa9 '\xe2\x98\x83 snow'",
      "\"unterminated",
      "'unterminated",
      "\"ends in backslash\\",
  };
  for (const std::string& input : inputs) {
    EXPECT_EQ(split_shell_words(input), shell_split(input)) << input;
  }
}

TEST(ShellWordsTest, ExpandsNothing) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"echo $HOME `rm -rf x` $(id) ~ * ?",
       {"echo", "$HOME", "`rm", "-rf", "x`", "$(id)", "~", "*", "?"}},
      {"a;b|c&d>e<f", {"a;b|c&d>e<f"}},
      {"\"$HOME\"", {"$HOME"}},
      // A line feed separates words; a comment runs to the end of its line only.
      {"a\nb", {"a", "b"}},
      {"a # comment\nb", {"a", "b"}},
  };
  for (const auto& [input, words] : cases) {
    EXPECT_EQ(split_shell_words(input), words) << input;
  }
  // A backslash with nothing after it escapes nothing: the text is not a command line (the shell
  // would keep it as a character).
  EXPECT_EQ(split_shell_words("code --wait\\"), std::nullopt);
}

// A word being typed: read as far as it goes, with the quote still open at its end.
TEST(ShellWordsTest, PartialWords) {
  struct Case {
    std::string typed;
    std::string text;
    char open_quote;
    std::size_t quote_at;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"my\\ r", "my r", 0, 0},
      {"'my r", "my r", '\'', 0},
      {"my'r", "myr", '\'', 2},
      {"\"a\\$b \\x", "a$b \\x", '"', 0},
      {"a'b'c\"d\"e", "abcde", 0, 0},
      {"a'b'\"c", "abc", '"', 4},
      {"trailing\\", "trailing", 0, 0},
      {"\"ends\\", "ends", '"', 0},
      {"u$'\\302", "u\xc2", '$', 1},
      {"$'it\\'s", "it's", '$', 0},
      // The word is the whole text: a blank in it is a character.
      {"a b", "a b", 0, 0},
  };
  for (const Case& c : cases) {
    PartialShellWord word = read_partial_shell_word(c.typed);
    EXPECT_EQ(word.text, c.text) << c.typed;
    EXPECT_EQ(word.open_quote, c.open_quote) << c.typed;
    if (c.open_quote) {
      EXPECT_EQ(word.quote_at, c.quote_at) << c.typed;
    }
  }
}

// bash's ANSI-C quotes, alone and beside other quoting in one word, read as bash reads them in a
// UTF-8 locale: every escape, its limits (how many digits, a value beyond a byte), what stays as
// written, and a NUL, which ends the quoted text.
TEST(ShellWordsTest, AnsiCQuotesReadAsBashReadsThem) {
  const std::vector<std::string> words = {
      "$'\\a\\b\\e\\E\\f\\n\\r\\t\\v'",
      "$'\\\\\\'\\\"\\?'",
      "$'it\\'s'",
      "$'\\302\\233'",
      "$'\\1\\18\\1234\\777\\0101'",
      "$'\\x41\\x4142\\xg\\x'",
      "$'\\x{41}\\x{4142}\\x{7}B\\x{41zz}'",
      "$'\\u20ac\\u41\\u12345\\ud800\\u'",
      "$'\\U0001F600\\U00200000\\U7FFFFFFF\\U1'",
      "$'x\\U80000000y'",
      "$'\\ca\\cA\\c?\\c[\\c1\\c\\\\x\\c\\x\\c\xc3\xa9'",
      "$'\\c'",
      "$'\\q\\8\\\xc3\xa9'",
      "$'a\\0b'c",
      "$'a\\x{zz}b'c",
      "$'a\\u0000b'c",
      "$'a\\c@b'c",
      "$''",
      // Beside other quoting, and where "$'" is no ANSI-C quote.
      "w$'\\302\\233'd/",
      "u''$'\\302\\233'A/",
      "a\"b\"$'c'\\ d'e'$'\\''",
      "\"$'x'\"",
      "\\$'x'",
      "'$'x",
      "$",
  };
  for (const std::string& word : words) {
    const ProcessOutput out =
        run_process({.argv = {"bash", "-c", "printf %s " + word}, .env = {{"LC_ALL", "C.UTF-8"}}});
    ASSERT_TRUE(out.success()) << word << ": " << out.stderr_data;
    const PartialShellWord read = read_partial_shell_word(word);
    EXPECT_EQ(read.text, out.stdout_data) << word;
    EXPECT_EQ(read.open_quote, 0) << word;
  }
}

// What quote_shell_text writes, bash reads back as the text: outside quotes, and inside single
// or double quotes. bash expands a "~" after the "=" (and a ":" after it) of a word shaped like
// an assignment. A C1 control character is written as text, not as it is.
TEST(ShellWordsTest, QuotedTextReadsBackAsTheText) {
  const std::vector<std::string> texts = {
      "my repo/",
      "quote'dir/",
      "star*dir/",
      "tab\there/",
      "-dash/",
      "a$b`c\\d\"e",
      "x;y|z&w(v)<u>",
      "{a,b}[c]?",
      "#x",
      "~y",
      "!z",
      "new\nline",
      "caf\xc3\xa9",
      "x=~/y",
      "k=a:~/b",
      "c1-\xc2\x9b"
      "x",
      "c1-\x9b"
      "x",
      "euro\xe2\x82\xac",
  };
  for (char quote : {'\0', '\'', '"'}) {
    for (const std::string& text : texts) {
      std::string source = quote_shell_text(text, quote, true);
      EXPECT_FALSE(holds_c1_control(source)) << source;
      if (quote != '\0') source = std::string(1, quote) + source + quote;
      const ProcessOutput out = run_process({.argv = {"bash", "-c", "printf %s " + source}});
      EXPECT_EQ(out.stdout_data, text) << "quote " << (quote ? quote : '0') << ": " << source;
      EXPECT_TRUE(out.success()) << source << ": " << out.stderr_data;
    }
  }
  // After what the word holds before the text.
  for (auto [before, text] : {std::pair<std::string, std::string>{"x=", "~/y"}, {"k=a:", "~/b"}}) {
    const std::string source = before + quote_shell_text(text, '\0', false, before.back());
    const ProcessOutput out = run_process({.argv = {"bash", "-c", "printf %s " + source}});
    EXPECT_EQ(out.stdout_data, before + text) << source;
  }
  EXPECT_TRUE(holds_c1_control("a\xc2\x80"));
  EXPECT_FALSE(holds_c1_control("euro\xe2\x82\xac \xc2\xa0"));
}

}  // namespace
}  // namespace qv::cli
