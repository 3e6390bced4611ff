/*
 * Chains four spans, bold for the quoted commands and unstyled for the words between, into one
 * line.
 */
#include "qvcli/cli/help_keyword_hint.h"

namespace qv::cli {

StyledText help_keyword_hint() {
  const TextStyle emphasis{.bold = true};
  StyledText text;
  text.append("'qv help --help'", emphasis)
      .append(" lists available keywords. Use ")
      .append("'qv help -k'", emphasis)
      .append(" to show help for one of these keywords.\n");
  return text;
}

}  // namespace qv::cli
