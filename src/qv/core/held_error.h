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
// VariantError is the base of error types with several variants: the variant is a `Kind` value and
// the error a variant holds, if any, is kept whole so that callers can inspect it.
//
// Threading: errors are immutable values; the functions keep no state.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "qv/core/error.h"

namespace qv {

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

template <class Kind>
class VariantError : public Error, public DebugForm {
 public:
  Kind kind() const noexcept { return kind_; }
  // The error this variant holds (as its cause or as the source of its message), or nullptr.
  const std::exception* held() const noexcept { return exception_in(held_); }
  const std::exception_ptr& held_exception() const noexcept { return held_; }

 protected:
  // A variant with a text of its own; a held error is its cause.
  VariantError(Kind kind, std::string message, std::exception_ptr cause = nullptr)
      : Error(std::move(message), cause), kind_(kind), held_(std::move(cause)) {}

  struct ShowInner {};
  // A variant that shows the held error's message and passes the held error's cause on.
  VariantError(Kind kind, ShowInner, const std::exception_ptr& held)
      : VariantError(kind, inner_message_of(held), held) {}

  // "Name" or "Name(<debug form of the held error>)".
  std::string debug_variant(std::string_view name) const {
    if (!held_) return std::string(name);
    return std::string(name) + "(" + debug_of(held_) + ")";
  }

 private:
  VariantError(Kind kind, InnerMessage inner, const std::exception_ptr& held)
      : Error(std::move(inner.message), std::move(inner.cause)), kind_(kind), held_(held) {}

  Kind kind_;
  std::exception_ptr held_;
};

}  // namespace qv
