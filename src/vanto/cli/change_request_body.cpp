/*
 * Hands the proposed text to the shared editor helper and returns its result untouched.
 */
#include "vanto/cli/change_request_body.h"

namespace vanto {

std::string edit_change_request_body(const qv::cli::TextEditor& editor,
                                     std::string_view initial_text, std::string_view suffix) {
  return qv::cli::edit_text_in_editor(editor, initial_text, suffix);
}

}  // namespace vanto
