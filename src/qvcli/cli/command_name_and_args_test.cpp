// Configured commands: splitting each form into a program and arguments, replacing variables, and
// the process command that results.
#include "qvcli/cli/command_name_and_args.h"

#include <gtest/gtest.h>

#include "qv/core/process.h"

namespace qv::cli {
namespace {

TEST(CommandNameAndArgsTest, SplitsEachForm) {
  struct Case {
    CommandNameAndArgs command;
    CommandWords words;
  };
  using Words = std::vector<std::string>;
  const std::vector<Case> cases = {
      {"vim -f", {"vim", {"-f"}}},
      // Without quotes the text is cut at every single space: empty pieces stay.
      {"vim  -f", {"vim", {"", "-f"}}},
      {"vim -f ", {"vim", {"-f", ""}}},
      {"vim\t-f", {"vim\t-f", {}}},
      {"", {"", {}}},
      {"C:\\Program Files\\x", {"C:\\Program", {"Files\\x"}}},
      // With quotes, as a shell reads it; backslashes in double quotes escape nothing here.
      {"\"C:\\Program Files\\Editor\\code.exe\" --wait",
       {"C:\\Program Files\\Editor\\code.exe", {"--wait"}}},
      {"emacs -nw '+set x'  \"a  b\"", {"emacs", {"-nw", "+set x", "a  b"}}},
      {"''", {"", {}}},
      {"  '' ", {"", {}}},
      // A quote that does not close: back to the split at spaces, quote kept.
      {"code '", {"code", {"'"}}},
      {"code \"a b", {"code", {"\"a", "b"}}},
      {Words{"nano"}, {"nano", {}}},
      {Words{"my editor", "--flag with space", ""}, {"my editor", {"--flag with space", ""}}},
      {StructuredCommand{{{"LESSCHARSET", "utf-8"}}, {"less", "-FRX"}}, {"less", {"-FRX"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_command_name_and_args(c.command), c.words);
    EXPECT_EQ(configured_command_program(c.command), c.words.program);
  }
}

TEST(CommandNameAndArgsTest, ReplacesOnlyWholeLowerCaseVariables) {
  const CommandVariables vars = {
      {"left", "/tmp/a"}, {"right", "/tmp/b"}, {"tool", "meld"}, {"marker_length", "7"}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$left", "/tmp/a"},
      {"--left=$left", "--left=/tmp/a"},
      {"$left$right", "/tmp/a/tmp/b"},
      {"$left/$right.txt", "/tmp/a//tmp/b.txt"},
      {"$$left", "$/tmp/a"},
      {"$", "$"},
      {"$-left", "$-left"},
      {"$base", "$base"},
      {"$LEFT", "$LEFT"},
      {"$leftX", "$leftX"},
      {"$Left", "$Left"},
      {"-l $marker_length", "-l 7"},
      // The name must end at a word boundary in the Unicode sense: letters, marks and digits of
      // any script continue the word.
      {"$left\xc3\xa4", "$left\xc3\xa4"},           // U+00E4
      {"$lefte\xcc\x81", "$lefte\xcc\x81"},         // U+0301 combining acute
      {"$left\xd9\xa3", "$left\xd9\xa3"},           // U+0663 Arabic-Indic three
      {"$left\xe2\x80\xbf", "$left\xe2\x80\xbf"},   // U+203F undertie
      {"$left\xe2\x80\x8d", "$left\xe2\x80\x8d"},   // U+200D zero-width joiner
      {"$left\xe2\x93\x90", "$left\xe2\x93\x90"},   // U+24D0 circled small a
      {"$left\xc2\xb2", "/tmp/a\xc2\xb2"},          // U+00B2 superscript two: a symbol
      {"$left\xc2\xa0x", "/tmp/a\xc2\xa0x"},        // U+00A0 no-break space
      {"$left\xe2\x80\x94", "/tmp/a\xe2\x80\x94"},  // U+2014 em dash
      {"$left-x $right.y", "/tmp/a-x /tmp/b.y"},
      {"no variables", "no variables"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(substitute_command_variables(text, vars), expected) << text;
  }
}

TEST(CommandNameAndArgsTest, BuildsProcessCommands) {
  const CommandVariables vars = {{"left", "/tmp/a"}, {"tool", "meld"}};
  struct Case {
    CommandNameAndArgs command;
    std::vector<std::string> argv;
    std::map<std::string, std::optional<std::string>> env;
  };
  const std::vector<Case> cases = {
      {"diff $left $right", {"diff", "/tmp/a", "$right"}, {}},
      {"'$tool' --x=$left", {"meld", "--x=/tmp/a"}, {}},
      {std::vector<std::string>{"$tool", "$left"}, {"meld", "/tmp/a"}, {}},
      // The program is replaced too; the environment entries are not.
      {StructuredCommand{{{"TOOL_DIR", "$left"}}, {"$tool"}}, {"meld"}, {{"TOOL_DIR", "$left"}}},
  };
  for (const Case& c : cases) {
    const ProcessSpec spec = command_with_variables(c.command, vars);
    EXPECT_EQ(spec.argv, c.argv);
    EXPECT_EQ(spec.env, c.env);
  }
  // Without variables the words pass through, and the process runs with the extra environment.
  const ProcessSpec plain = command_from_config(
      StructuredCommand{{{"QV_TEST_GREETING", "hi $left"}},
                        {"sh", "-c", "printf %s \"$0|$QV_TEST_GREETING\"", "$left"}});
  EXPECT_EQ(run_process(plain).stdout_data, "$left|hi $left");
}

}  // namespace
}  // namespace qv::cli
