// Help, usage and version texts of the command-line engine.
//
// Help, short form (-h):
//   <about>
//
//   Usage: <usage>
//
//   Commands:            subcommands in declaration order, the hidden ones left out
//   Arguments:           positional arguments
//   Options:             options without a heading, then `-h` and `-V`
//   <Heading>:           options under a heading, headings in the order first met
//
//   <after help>
// Short help puts each entry's short help beside it; the long form (--help) puts the long help
// (or else the short help) below the entry, indented, with an empty line between entries, and
// uses the long about and the long after-help text where there are any.
//
// Text is wrapped at the terminal's width (at most 100 columns; 100 when it is unknown), at
// blanks, with continuation lines indented to the column where the text began.
//
// Threading: stateless functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qvcli/cli/cli_command.h"
#include "qvcli/output/styled_text.h"

namespace qv::cli {

// "qv-vanto stack log [OPTIONS]": the command's full name, "[OPTIONS]" when it has options,
// its positional arguments, then "<COMMAND>" (or "[COMMAND]") when it has subcommands.
StyledText usage_text(const Command& command);
// "Usage: " and the usage text.
StyledText usage_line(const Command& command);
StyledText render_help(const Command& command, bool long_form);
// "<name> <version>" and a line break.
std::string render_version(const Command& command);

// `items` with `separator` between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// The width help is wrapped at.
std::size_t help_width();
// Wraps `text` (one paragraph per line) to `width` columns, continuation lines and following
// lines indented by `indent` blanks; the first line is not indented. Empty lines stay empty.
std::string wrap_text(std::string_view text, std::size_t indent, std::size_t width);

}  // namespace qv::cli
