// The body of a new change request, written by the user in their own editor (`ui.editor` with its
// fallbacks): the proposed text goes into a temporary file "editor-XXXXXX<suffix>", the editor runs
// on it with the terminal, and the file's text comes back exactly as saved; nothing is trimmed and
// no line is taken for a comment. When the editor fails or the text cannot be read back, the file
// stays on disk and the error names it.
//
// Threading: blocks the calling thread until the editor exits.
#pragma once

#include <string>
#include <string_view>

#include "qvcli/services/description_util.h"

namespace vanto {

// Throws qv::cli::TempTextEditError: "Failed to edit file", caused by "Cannot access <path>",
// "Failed to run editor '<program>'" or "Editor '<command>' exited with <status>".
std::string edit_change_request_body(const qv::cli::TextEditor& editor,
                                     std::string_view initial_text, std::string_view suffix);

}  // namespace vanto
