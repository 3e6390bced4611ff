// The formatters: the exact bytes written for label stacks, newlines and escape characters, the
// rule priorities, the reading of the `colors` table, and what a real terminal shows.
#include "qvcli/output/formatter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qv/config/config_layer.h"
#include "support/pty_child.h"
#include "support/tmux_screen.h"

namespace qv::cli {
namespace {

// The first text becomes the default layer and each later one a user layer above it, so three
// texts give one default and two user layers. No texts give an empty configuration.
StackedConfig config_of(const std::vector<std::string>& layers) {
  StackedConfig config;
  ConfigSource source = ConfigSource::Default;
  for (const std::string& text : layers) {
    add_config_layer(config, parse_config_layer(source, text));
    source = ConfigSource::User;
  }
  return config;
}

// One step on a formatter: "+label" pushes, "-" pops, "!" flushes, "^bytes" writes through the raw
// writer, anything else is written.
using Steps = std::vector<std::string>;

// Marks are told apart by how a step begins, so text starting with "+" or "^" cannot be written as
// a plain step. "-" and "!" are marks just when they are the whole step. An empty step is a real,
// empty write.
std::string run_steps(Formatter& formatter, const Steps& steps) {
  for (const std::string& step : steps) {
    if (step.starts_with('+')) {
      formatter.push_label(step.substr(1));
    } else if (step == "-") {
      formatter.pop_label();
    } else if (step == "!") {
      formatter.flush();
    } else if (step.starts_with('^')) {
      formatter.raw_writer().write_all(step.substr(1));
    } else {
      formatter.write_all(step);
    }
  }
  return "";
}

// The bytes a colour formatter writes for the steps, its drop included.
std::string colored(const std::string& colors, const Steps& steps, bool debug = false) {
  // The formatter borrows this buffer, so it is declared outside the block. The block ends the
  // formatter before the bytes are taken, which puts the sequences from its destructor into the
  // result.
  BufferWriter out;
  {
    // The factory is a temporary and is gone after this statement; the formatter keeps the rules
    // alive through its own shared pointer.
    auto formatter = load_color_rules(config_of({"[colors]\n" + colors}), debug).new_formatter(out);
    run_steps(*formatter, steps);
  }
  return out.take();
}

// Compares whole byte strings, so a sequence too many fails as surely as a missing one. In the
// lone newline case the label's colour is written and taken back around no text, because the style
// is applied before the newline is looked for. In the case with false, going from true to false
// writes ESC[23m, and going from false to unset writes it again.
TEST(FormatterTest, ColorSequences) {
  struct Case {
    std::string what;
    std::string colors;
    Steps steps;
    std::string bytes;
  };
  // Each string ends with what the destructor adds, if anything. With "a\nb", a pop and a flush,
  // the flush has already written ESC[39m, so the destructor adds nothing. Red and ansi-color-1
  // are different kinds of colour with the same number 1, so the change between them is written
  // although the bytes are equal; popping and pushing the same label between y and z writes
  // nothing.
  const std::vector<Case> cases = {
      {"bold colour, reset at the newline",
       "error = { fg = 'red', bold = true }",
       {"+error", "oops\n", "-"},
       "\x1b[1m\x1b[38;5;1moops\x1b[0m\n"},
      {"each line styled on its own",
       "error = 'red'",
       {"+error", "a\nb", "-", "!"},
       "\x1b[38;5;1ma\x1b[39m\n\x1b[38;5;1mb\x1b[39m"},
      {"lone newline", "error = 'red'", {"+error", "\n", "-"}, "\x1b[38;5;1m\x1b[39m\n"},
      {"empty write, push and pop write nothing",
       "error = 'red'",
       {"+error", "", "-", "+error", "-"},
       ""},
      {"a label pushed after the text waits for the next write",
       "a = 'red'",
       {"x", "+a", "-", "+a", "y", "-", "z"},
       "x\x1b[38;5;1my\x1b[39mz"},
      {"drop in the middle of a line", "a = 'red'", {"+a", "x"}, "\x1b[38;5;1mx\x1b[39m"},
      {"flush and raw writer apply the pending style",
       "a = 'bright red'",
       {"+a", "!", "-", "^R", "+a", "^\x1b]8;;u\x1b\\"},
       "\x1b[38;5;9m\x1b[39mR\x1b[38;5;9m\x1b]8;;u\x1b\\\x1b[39m"},
      {"dim off resets", "a = { dim = true }", {"+a", "x", "-", "y"}, "\x1b[2mx\x1b[0my"},
      {"italic, underline, reverse, background on and off",
       "a = { italic = true, underline = true, reverse = true, bg = '#238636' }",
       {"+a", "x", "-", "y"},
       "\x1b[3m\x1b[4m\x1b[7m\x1b[48;2;35;134;54mx\x1b[23m\x1b[24m\x1b[27m\x1b[49my"},
      {"false is a value of its own",
       "a = { italic = true }\nb = { italic = false }",
       {"+a", "x", "-", "+b", "y", "-", "z"},
       "\x1b[3mx\x1b[23my\x1b[23mz"},
      {"bold to dim rebuilds from the reset",
       "a = { bold = true, fg = 'green' }\nb = { dim = true }",
       {"+a", "x", "-", "+b", "y"},
       "\x1b[1m\x1b[38;5;2mx\x1b[0m\x1b[2my\x1b[0m"},
      {"palette and named colour of one number are written again",
       "a = 'red'\nb = 'ansi-color-1'",
       {"+a", "x", "-", "+b", "y", "-", "+b", "z"},
       "\x1b[38;5;1mx\x1b[38;5;1myz\x1b[39m"},
      {"indexed and default colours",
       "a = 'ansi-color-200'\nb = { fg = 'default', bg = 'default' }",
       {"+a", "x", "+b", "y"},
       "\x1b[38;5;200mx\x1b[39m\x1b[49my\x1b[39m\x1b[49m"},
      {"escape characters shown as a symbol",
       "a = 'red'",
       {"+a", "x\x1b[2Jy"},
       "\x1b[38;5;1mx\xe2\x90\x9b[2Jy\x1b[39m"},
  };
  for (const Case& c : cases) {
    // The case's description is printed on failure, since the loop gives all cases the same source
    // position.
    EXPECT_EQ(colored(c.colors, c.steps), c.bytes) << c.what;
  }
}

// Shows the priority through the colour that survives. In the first case "a" gets {0}, "b" gets
// {1} and "a b" gets {1, 0}, so they are applied in that order: bold stays from "a" and blue, 4,
// replaces green and red. In the second, "c" with {2} beats "a b" with {1, 0}, although it matches
// fewer labels.
TEST(FormatterTest, RulePriorities) {
  struct Case {
    std::string what;
    // Two keys can differ as text and still give the same labels, as 'a b' and 'a  b' do. Both
    // then get {1, 0}, and the order of the keys decides.
    std::string colors;
    Steps labels;
    std::string bytes;
  };
  // Each case writes "x" under the labels and drops the formatter.
  const std::vector<Case> cases = {
      {"inner label wins, the pair beats both",
       "a = { fg = 'red', bold = true }\nb = 'green'\n'a b' = 'blue'",
       {"+a", "+b"},
       "\x1b[1m\x1b[38;5;4mx\x1b[0m"},
      {"the innermost matched label counts first",
       "'a b' = 'red'\nc = 'green'",
       {"+a", "+b", "+c"},
       "\x1b[38;5;2mx\x1b[39m"},
      {"then the next one",
       "'b c' = 'red'\n'a c' = 'green'",
       {"+a", "+b", "+c"},
       "\x1b[38;5;1mx\x1b[39m"},
      {"order of a rule's labels matters", "'b a' = 'red'", {"+a", "+b"}, "x"},
      {"labels need not be adjacent", "'a c' = 'red'", {"+a", "+b", "+c"}, "\x1b[38;5;1mx\x1b[39m"},
      {"a label counts once", "'a a' = 'red'", {"+a"}, "x"},
      {"equal priorities: the later key wins",
       "'a b' = 'red'\n'a  b' = 'green'",
       {"+a", "+b"},
       "\x1b[38;5;2mx\x1b[39m"},
      {"fields a rule leaves unset stay",
       "a = { bold = true }\nb = 'red'",
       {"+a", "+b"},
       "\x1b[1m\x1b[38;5;1mx\x1b[0m"},
      {"a blank key styles everything, newlines included",
       "'' = { bold = true }\n' ' = 'green'\nerror = 'red'",
       {"x\n", "+error", "y\n"},
       "\x1b[1m\x1b[38;5;2mx\n\x1b[38;5;1my\x1b[38;5;2m\n"},
  };
  for (const Case& c : cases) {
    Steps steps = c.labels;
    // The blank key case brings its own text and ends in "y\n", so it gets no extra "x". Its last
    // newline is already in the base style, bold and green, so the destructor adds nothing after
    // it.
    if (c.labels.back().starts_with('+')) steps.push_back("x");
    EXPECT_EQ(colored(c.colors, steps), c.bytes) << c.what;
  }
}

// The first marker opens without a ">>" before it because no label text was showing. At the
// newline the empty stack closes it, ahead of the colour change, and the later pop and drop find
// nothing left to write.
TEST(FormatterTest, DebugMarkers) {
  EXPECT_EQ(colored("error = 'red'", {"+error", "oops\n", "-"}, true),
            "\x1b[38;5;1m<<error::oops>>\x1b[39m\n");
  // Labels without a style still show; a change of labels closes the old marker first.
  EXPECT_EQ(colored("b = 'red'", {"+a", "x", "+b", "y", "-", "z"}, true),
            "<<a::x>>\x1b[38;5;1m<<a b::y>>\x1b[39m<<a::z>>");
}

// The same text goes once through the formatter and once through its raw writer. The second copy
// must come out unchanged for every kind, escapes included.
TEST(FormatterTest, KindsAndEscapes) {
  const std::string text = "a\x1b[31mb\n";
  for (const auto kind : {FormatterFactory::Kind::PlainText, FormatterFactory::Kind::Sanitized}) {
    const FormatterFactory factory = kind == FormatterFactory::Kind::PlainText
                                         ? FormatterFactory::plain_text()
                                         : FormatterFactory::sanitized();
    BufferWriter out;
    {
      auto formatter = factory.new_formatter(out);
      formatter->push_label("error");
      formatter->write_all(text);
      formatter->raw_writer().write_all(text);
      EXPECT_FALSE(formatter->emits_color());
    }
    const std::string shown =
        kind == FormatterFactory::Kind::PlainText ? text : "a\xe2\x90\x9b[31mb\n";
    EXPECT_EQ(out.bytes(), shown + text);
  }
  BufferWriter out;
  // Without layers there are no rules, so the style stays empty and no colour sequence is written.
  // What remains is the replacement of the escape, which the colour kind does as well.
  auto color = load_color_rules(config_of({}), false).new_formatter(out);
  EXPECT_TRUE(color->emits_color());
  color->write_all(text);
  color->raw_writer().write_all(text);
  EXPECT_EQ(out.bytes(), "a\xe2\x90\x9b[31mb\n" + text);
}

// The key "a" is in both layers and must give one rule. The third key of the lower layer is split
// at U+3000, which is Unicode white space, but not at the underscore.
TEST(FormatterTest, ReadingColorRules) {
  const std::string lower =
      "[colors]\na = 'red'\nb = 'green'\n'vanto status_open\u3000cap' = 'blue'";
  const std::string upper = "[colors]\nc = 'yellow'\na = { fg = 'cyan', bold = true }";
  const FormatterFactory factory = load_color_rules(config_of({lower, upper}), true);
  ASSERT_EQ(factory.kind(), FormatterFactory::Kind::Color);
  EXPECT_TRUE(factory.debug());
  std::vector<std::vector<std::string>> labels;
  for (const ColorRule& rule : *factory.rules()) labels.push_back(rule.labels);
  EXPECT_EQ(labels, (std::vector<std::vector<std::string>>{
                        {"a"}, {"b"}, {"vanto", "status_open", "cap"}, {"c"}}));
  // The rule for "a" keeps the place of the lower layer, ahead of "c", but takes its value from
  // the upper one: cyan, 6, and bold instead of red.
  EXPECT_EQ(factory.rules()->front().style, (Style{.fg = NamedColor{6}, .bold = true}));

  // A higher layer whose `colors` is not a table hides the tables below it.
  EXPECT_TRUE(load_color_rules(config_of({lower, "colors = 5"}), false).rules()->empty());
  const auto above_scalar = load_color_rules(config_of({lower, "colors = 5", upper}), false);
  // The two rules are "c" and "a" from the top layer; none of the three keys below the scalar
  // comes back.
  EXPECT_EQ(above_scalar.rules()->size(), 2u);

  struct Bad {
    std::string colors;
    std::string message;
  };
  // Every bad entry follows a valid one, so a good entry before it must not hide the error. Colour
  // names are case-sensitive, and a key with a space is quoted in the message's path.
  for (const Bad& bad : std::vector<Bad>{
           {"x = 'Red'", "Invalid type or value for colors.x | Invalid color: Red"},
           {"x = 5",
            "Invalid type or value for colors.x | invalid type: integer, expected a color "
            "name or a table of styles"},
           {"x = ['red']",
            "Invalid type or value for colors.x | invalid type: array, expected a "
            "color name or a table of styles"},
           {"'a b' = { bold = 'yes' }",
            "Invalid type or value for colors.\"a b\" | invalid type: string \"yes\", expected a "
            "boolean"},
       }) {
    try {
      load_color_rules(config_of({"[colors]\nok = 'red'\n" + bad.colors}), false);
      // Reached when nothing was thrown. An exception of another type is not caught here and fails
      // the test by itself.
      ADD_FAILURE() << bad.colors;
    } catch (const ConfigLookupError& e) {
      EXPECT_EQ(format_error_chain(e, " | "), bad.message);
    }
  }
}

// NO_COLOR is read once per process, so each value is tried in a fresh one. Colours keep no
// parameter; the other attributes are written as usual.
TEST(FormatterTest, NoColorEnvironment) {
  // With the value 1, the foreground and the background each leave a bare ESC[m after the bold. An
  // empty value counts as not set and keeps the parameters. In both runs the end of bold resets
  // everything, so y needs no colour sequence of its own.
  for (const auto& [value, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"1", "\x1b[1m\x1b[m\x1b[mx\x1b[0my"},
           {"", "\x1b[1m\x1b[38;5;1m\x1b[48;5;4mx\x1b[0my"},
       }) {
    auto options = qv::testing::self_probe_options("FormatterProbe.Run", "no-color");
    options.env["NO_COLOR"] = value;
    qv::testing::PtyChild child(options);
    const auto status = child.finish();
    // Status 2 would mean that the child could not write its bytes; its output is shown to explain
    // a failure.
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << child.output();
    EXPECT_EQ(child.output(), bytes) << "NO_COLOR=" << value;
  }
}

// The child's side of the NO_COLOR test. In an ordinary run QV_PROBE is unset and the test is
// skipped.
TEST(FormatterProbe, Run) {
  const char* probe = std::getenv("QV_PROBE");
  if (probe == nullptr) GTEST_SKIP() << "runs as a child of FormatterTest";
  if (std::string_view(probe) == "no-color") {
    const std::string bytes =
        colored("a = { fg = 'red', bold = true, bg = 'blue' }", {"+a", "x", "-", "y"});
    // Written straight to the descriptor because _Exit does not flush stdio buffers.
    if (::write(STDOUT_FILENO, bytes.data(), bytes.size()) < 0) std::_Exit(2);
  }
  // Ends the process before the test framework reports a result, which would add to the output the
  // parent compares.
  std::_Exit(0);
}

// What tmux shows for our bytes: the attributes land on the cells they were meant for, a line
// break leaves no style behind, and the escape symbol is a visible character.
TEST(FormatterTest, RealTerminalShowsStyles) {
  // The ESC[2J in the hint must appear as text. Were it obeyed, it would clear the screen and the
  // first line would be lost.
  const std::string bytes =
      colored("error = { fg = 'red', bold = true }\nhint = { fg = '#238636', underline = true }",
              {"+error", "oops\n", "-", "plain ", "+hint", "go\x1b[2J", "-", "\n", "+error", "x"});
  // These are the sequences tmux gives back for its cells, not the ones we sent: we reset bold
  // before the newline, while tmux shows the reset at the start of the next line.
  EXPECT_EQ(qv::testing::tmux_screen(bytes),
            "\x1b[1m\x1b[38;5;1moops\n"
            "\x1b[0m\x1b[39m\x1b[49mplain \x1b[4m\x1b[38;2;35;134;54mgo\xe2\x90\x9b[2J\n"
            "\x1b[0;1m\x1b[38;5;1m\x1b[49mx\n");
}

}  // namespace
}  // namespace qv::cli
