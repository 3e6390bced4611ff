// The line of the help command's argument help that points to its keyword topics.
//
// Threading: stateless.
#pragma once

#include "qvcli/output/styled_text.h"

namespace qv::cli {

// "'qv help --help' lists available keywords. Use 'qv help -k' to show help for one of these
// keywords." and a line feed, the two commands emphasised where the output shows styles.
StyledText help_keyword_hint();

}  // namespace qv::cli
