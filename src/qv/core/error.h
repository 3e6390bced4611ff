// Failures of the library and the program.
//
// Every failure is an exception derived from qv::Error: a message and an optional cause, which may
// itself be a qv::Error with a cause of its own. The program prints the message followed by each
// cause. Subsystems derive their own error classes with fixed texts.
//
// Threading: errors are immutable after construction and may be shared across threads.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // `cause` may hold any exception; a qv::Error cause continues the chain.
  Error(std::string message, std::exception_ptr cause);
  // Wraps `cause` (copied with its dynamic type when thrown as itself, see with_cause()).
  template <class E>
  requires std::is_base_of_v<std::exception, E> Error(std::string message, const E& cause)
      : Error(std::move(message), std::make_exception_ptr(cause)) {}

  ~Error() override = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

  // The error this one exposes as its source, or nullptr.
  const std::exception* cause() const noexcept { return cause_ptr_; }
  const std::exception_ptr& cause_exception() const noexcept { return cause_; }

 protected:
  void set_message(std::string message) { message_ = std::move(message); }
  void set_cause(std::exception_ptr cause);

 private:
  std::string message_;
  std::exception_ptr cause_;
  // Points into the object `cause_` keeps alive.
  const std::exception* cause_ptr_ = nullptr;
};

// The exception held by `p`, or nullptr for an empty pointer or a non-std::exception. The
// object lives as long as an exception_ptr refers to it.
const std::exception* exception_in(const std::exception_ptr& p) noexcept;

// The cause of any exception: the qv::Error cause, or nullptr for other exceptions.
const std::exception* cause_of(const std::exception& e) noexcept;

// The message of `e` followed by the message of each cause, outermost first, each as
// error_message() shows it. The chain is cut
// after a fixed depth so that a cyclic or absurdly deep chain cannot hang the printer.
std::vector<std::string> error_chain(const std::exception& e);

// The message of `e` with every cause on a line of its own, each introduced by `separator`
// (for example "\n  caused by: ").
std::string format_error_chain(const std::exception& e, std::string_view separator);

// The message of `e` alone, whole (what() would stop at a NUL byte), as held.
std::string_view raw_error_message(const std::exception& e) noexcept;

// The message of `e` alone as shown to users: whole, with its control bytes other than line feeds
// escaped (see append_controls_escaped), so that a NUL byte or a terminal control sequence taken
// from a refused input shows as text.
std::string error_message(const std::exception& e);

// Assertion for broken invariants: prints the fixed text and aborts.
[[noreturn]] void invariant_failed(std::string_view text);

#define QV_ASSERT(cond, text)                  \
  do {                                         \
    if (!(cond)) ::qv::invariant_failed(text); \
  } while (false)

}  // namespace qv
