// The built-in pager: a terminal pager that runs on a thread of this process and shows a main
// stream and titled error streams, read from pipes. The output handle starts it when `ui.pager`
// is ":builtin"; this header is what the handle needs of it: the settings it is created with, and
// the three steps of a run (add the streams, run until it ends).
//
// Threading: a pager is created on the command's thread and then run on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qvcli/config/config_records.h"

namespace qv::cli {

enum class BuiltinPagerMode {
  // Output that fits on one screen stays on the terminal and the pager ends by itself.
  Hybrid,
  // Full screen from the start; the screen is cleared when the pager ends.
  FullScreen,
  // Output complete within `delay` is left on the terminal; otherwise full screen, cleared at
  // the end.
  Delayed,
};

enum class BuiltinPagerWrapping { None, Word, Anywhere };

struct BuiltinPagerOptions {
  BuiltinPagerMode mode = BuiltinPagerMode::Hybrid;
  std::chrono::milliseconds delay{0};
  BuiltinPagerWrapping wrapping = BuiltinPagerWrapping::Anywhere;
  bool show_ruler = true;
  bool scroll_past_eof = false;
  bool operator==(const BuiltinPagerOptions&) const = default;
};

// The options `ui.streampager` asks for: the interface picks the mode (the delayed one waits two
// seconds), wrapping and ruler are taken over, scrolling past the end is off.
BuiltinPagerOptions builtin_pager_options(const StreampagerConfig& settings);

class BuiltinPager {
 public:
  virtual ~BuiltinPager() = default;
  // The main stream and an error stream; each reads its pipe to the end. Throw qv::Error.
  virtual void add_stream(File read_end, std::string title) = 0;
  virtual void add_error_stream(File read_end, std::string title) = 0;
  // Shows the streams until the pager ends. A qv::Error is the pager's failure; any other
  // exception counts as a crash.
  virtual void run() = 0;
};

// Creates a pager on the process's terminal; throws qv::Error when it cannot be set up.
using BuiltinPagerFactory =
    std::function<std::unique_ptr<BuiltinPager>(const BuiltinPagerOptions& options)>;

// The pager this program is built with.
std::unique_ptr<BuiltinPager> create_builtin_pager(const BuiltinPagerOptions& options);

}  // namespace qv::cli
