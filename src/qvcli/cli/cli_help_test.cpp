/*
 * Pins the exact layout of the help texts and the wrapping rules. The help tests render one sample
 * command, in the short and in the long form, whose parts each stand for a case: hidden items,
 * visible and hidden aliases, a default, headings and long texts. The wrapping test calls the
 * routine directly with fixed widths.
 */
#include "qvcli/cli/cli_help.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

Command tool() {
  Command root("tool");
  root.about("Does things").long_about("Does things.\n\nAt length.");
  root.arg(Arg("path").kind(ArgKind::One).help("Where"));
  root.arg(Arg("fast").long_name("fast").short_name('f').help("Go fast").long_help(
      "Go fast.\n\nReally."));
  root.arg(Arg("secret").long_name("secret").hidden());
  root.arg(Arg("mode")
               .long_name("mode")
               .kind(ArgKind::One)
               .alias("style", true)
               .alias("hidden-alias")
               .default_value("auto")
               .help("How"));
  // The heading applies to arguments added after this call. `own` opts out with nullopt, so it
  // must come after `late` to show that it returns to "Options:".
  root.next_help_heading("Extra Options");
  root.arg(Arg("late").long_name("late").help("Added under the heading"));
  root.arg(Arg("own").long_name("own").help_heading(std::nullopt).help("No heading"));
  root.after_long_help(StyledText("Long tail\n"));
  Command hidden("hidden");
  hidden.hidden();
  root.subcommand(std::move(hidden));
  root.subcommand(Command("visible").about("Shown"));
  root.disable_help_subcommand();
  return root.build();
}

// The widest entry is "    --mode <MODE>" with 17 columns, so help starts at column 2 + 17 + 2 =
// 21 in each section.
TEST(Help, ShortForm) {
  EXPECT_EQ(render_help(tool(), false).plain(),
            "Does things\n\n"
            "Usage: tool [OPTIONS] [PATH] [COMMAND]\n\n"
            "Commands:\n"
            "  visible            Shown\n\n"
            "Arguments:\n"
            "  [PATH]             Where\n\n"
            "Options:\n"
            "  -f, --fast         Go fast\n"
            "      --mode <MODE>  How [aliases: --style] [default: auto]\n"
            "      --own          No heading\n"
            "  -h, --help         Print help (see more with '--help')\n\n"
            "Extra Options:\n"
            "      --late         Added under the heading\n");
}

TEST(Help, LongFormUsesLongTextsAndTheTrailingSection) {
  std::string text = render_help(tool(), true).plain();
  EXPECT_TRUE(text.starts_with("Does things.\n\nAt length.\n\nUsage:")) << text;
  EXPECT_NE(text.find("  -f, --fast\n          Go fast.\n\n          Really.\n\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("      --late\n          Added under the heading\n\nLong tail\n"))
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  // One search covers the hidden subcommand and the alias "hidden-alias", which was declared
  // without being made visible.
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

TEST(Help, WrapsAtBlanksAndIndentsContinuations) {
  EXPECT_EQ(wrap_text("aaa bbb ccc ddd", 4, 24), "aaa bbb ccc ddd");
  // The limit is 20 - 4 = 16 columns. Three words take 14, and a fourth would need 19.
  EXPECT_EQ(wrap_text("aaaa bbbb cccc dddd eeee ffff gggg", 4, 20),
            "aaaa bbbb cccc\n    dddd eeee ffff\n    gggg");
  EXPECT_EQ(wrap_text("one\n\ntwo", 2, 80), "one\n\n  two");
}

}  // namespace
}  // namespace qv::cli
