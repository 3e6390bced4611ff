// For tests: what a call throws, as its error chain on one line.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "qv/core/error.h"

namespace qv::testing {

// The chain of the exception `f` throws, joined by " | "; "no error" when it returns.
inline std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return format_error_chain(e, " | ");
  }
  return "no error";
}

}  // namespace qv::testing
