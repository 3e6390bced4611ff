// Where the command environment writes its warnings and hints: the part of the output handle it
// needs, as an interface, so that the configuration code does not depend on how the terminal,
// the pager and colours are driven. The output handle implements it.
//
// A warning is one line on the error stream: "Warning: " under the labels `warning` and
// `heading`, then the text and a line feed under `warning`; it is written even when the output is
// quiet. A hint is the same with "Hint: " and the label `hint`, and is dropped when the output is
// quiet.
//
// Threading: an implementation is used by one thread at a time.
#pragma once

#include <string_view>

namespace qv::cli {

class UiMessageSink {
 public:
  virtual ~UiMessageSink() = default;

  // Throw qv::IoError when the stream cannot be written.
  virtual void write_warning(std::string_view text) = 0;
  virtual void write_hint(std::string_view text) = 0;
};

}  // namespace qv::cli
