// What the program prints of a failure: its own text first; then each of its causes, outermost
// first, on a line of its own after "  caused by: " (the form the forge errors use in their own
// texts, so that a chain reads the same wherever it was put together); then the hints of a
// command error in the chain, each on a line of its own after "Hint: ". Every one of these texts
// is shown by the terminal's rule for outside text (qvcli/output/terminal_text.h): they quote
// bookmark and remote names, commit text and forge answers.
//
// A cause whose text is already shown is left out: a wrapper whose text ends with its cause's
// text ("GitHub API error: GitHub" caused by "GitHub"), an error that carries its whole chain in
// its own text, or a cause that repeats the one before it.
//
// Threading: stateless functions.
#pragma once

#include <exception>
#include <string>

namespace vanto {

// The failure as the user reads it, without a final line break.
std::string failure_report(const std::exception& error);

}  // namespace vanto
