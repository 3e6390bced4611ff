#include "qv/core/shell_word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/core/utf8.h"

namespace qv {
namespace {

// Each text as a word, read back by bash; the word itself is what the terminal rule leaves alone:
// valid UTF-8 without a control character.
TEST(ShellWordTest, BashReadsEachWordBackAsItsText) {
  struct Case {
    std::string text;
    std::string word;  // empty: only read back
  };
  const std::vector<Case> cases = {
      {"/r/.git/packed-refs.lock", "/r/.git/packed-refs.lock"},
      {"a:b@c,d%e+f_g", "a:b@c,d%e+f_g"},
      {"", "''"},
      {"with space", "'with space'"},
      {"it's", "'it'\\''s'"},
      {"'", "\\'"},
      {"~/x", "'~/x'"},
      {"a=b:c,d%e+f", "a=b:c,d%e+f"},
      {"-n", "-n"},
      {"$HOME `id` $(id) \"q\" \\ * ? [a] {a,b} ! # & ; | < > ( )", ""},
      {"line\nfeed", "'line'$'\\012''feed'"},
      {"esc\x1b[31mred", "'esc'$'\\033''[31mred'"},
      {"\t\x7f", "$'\\011\\177'"},
      {"c1 \xc2\x9b here", "'c1 '$'\\302\\233'' here'"},
      {"not utf-8 \xff\xfe", "'not utf-8 '$'\\377\\376'"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "'caf\xc3\xa9 \xe2\x9c\x93'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string word = shell_word(c.text);
    if (!c.word.empty()) {
      EXPECT_EQ(word, c.word);
    }
    EXPECT_TRUE(is_valid_utf8(word));
    for (const char ch : word) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << static_cast<int>(b);
    }
    EXPECT_FALSE(holds_c1_control(word));
    ProcessSpec spec;
    spec.argv = {"bash", "-c", "printf '%s' " + word};
    const ProcessOutput out = run_process(spec);
    ASSERT_TRUE(out.success()) << out.stderr_data;
    EXPECT_EQ(out.stdout_data, c.text);
  }
}

// A whole word for a command to paste: bash reads it back as one argument holding the text, and
// nothing in it runs; the word holds no control character for the terminal to act on. Plain
// names stay as they are.
TEST(ShellWordTest, QuotedWordReadsBackAsOneArgument) {
  const std::vector<std::string> texts = {
      "fix;touch${IFS}/tmp/x",
      "it's",
      "",
      "-x",
      "~home",
      "#tag",
      "a b",
      "$(id)`id`",
      "glob*[a]?",
      "!bang",
      "esc\x1b[2Jx",
      "\ttab",
      "del\x7f",
      "line\n",
      "c1-\xc2\x9b"
      "x",
      "lone-\x9b",
      "caf\xc3\xa9",
  };
  for (const std::string& text : texts) {
    const std::string word = shell_word(text);
    EXPECT_FALSE(holds_c1_control(word)) << word;
    EXPECT_TRUE(std::none_of(word.begin(), word.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    })) << word;
    const ProcessOutput out = run_process({.argv = {"bash", "-c", "printf '%s\\0' " + word}});
    EXPECT_EQ(out.stdout_data, text + '\0') << word;
    EXPECT_TRUE(out.success()) << word << ": " << out.stderr_data;
  }
  for (const std::string plain : {"stack-1", "feature/x_y.z@2", "a=b:c,d%e+f"}) {
    EXPECT_EQ(shell_word(plain), plain);
  }
}

}  // namespace
}  // namespace qv
