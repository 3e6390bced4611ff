/*
 * Checks the hint both as plain rendered text and as the styled spans behind it.
 */
#include "qvcli/cli/help_keyword_hint.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

TEST(HelpKeywordHintTest, TheCommandsAreEmphasised) {
  const StyledText hint = help_keyword_hint();
  // Rendering with false drops the styles, so emphasis can only be checked on the spans below.
  EXPECT_EQ(hint.render(false),
            "'qv help --help' lists available keywords. Use 'qv help -k' to show help for one of "
            "these keywords.\n");
  const TextStyle emphasis{.bold = true};
  const std::vector<StyledText::Span> spans = {
      {emphasis, "'qv help --help'"},
      {{}, " lists available keywords. Use "},
      {emphasis, "'qv help -k'"},
      {{}, " to show help for one of these keywords.\n"},
  };
  EXPECT_EQ(hint.spans(), spans);
}

}  // namespace
}  // namespace qv::cli
