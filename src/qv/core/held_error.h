// Pieces shared by error types that hold another error.
//
// A wrapper either adds a fixed sentence and exposes the held error as its cause, or shows the held
// error's message unchanged and passes the held error's cause on. The second kind still keeps the
// held error itself so that callers can look at its type; `inner_message_of` gives the message and
// cause it takes over.
//
// Every error type with variants also has a debug form: the variant's name and its fields, for
// diagnostics only. `DebugForm` lets the debug form of a wrapper include that of the error it
// holds.
//
// Threading: free functions only; safe from any thread.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace qv {

// The exception held by `p`, or nullptr for an empty pointer or a non-std::exception.
const std::exception* exception_in(const std::exception_ptr& p) noexcept;

struct InnerMessage {
  std::string message;
  std::exception_ptr cause;
};

// The message of the held error and its own cause (none for an exception that is not a qv::Error).
InnerMessage inner_message_of(const std::exception_ptr& held);

class DebugForm {
 public:
  virtual ~DebugForm() = default;
  virtual std::string debug_string() const = 0;
};

// `text` as a double-quoted literal with backslash escapes.
std::string debug_text(std::string_view text);

// The debug form of a held error: its own when it has one, otherwise its type-less message.
std::string debug_of(const std::exception_ptr& held);

}  // namespace qv
