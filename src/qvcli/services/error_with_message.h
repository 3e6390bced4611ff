// A lower error reported under a sentence of the command environment's own: the message is the
// sentence alone, and the lower error is reached only as the cause.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/core/error.h"
#include "qv/core/held_error.h"

namespace qv::cli {

class ErrorWithMessage : public Error, public DebugForm {
 public:
  ErrorWithMessage(std::string message, std::exception_ptr source);

  std::string debug_string() const override;
};

}  // namespace qv::cli
