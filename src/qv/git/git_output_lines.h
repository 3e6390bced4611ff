// Git's output cut into lines at LF, each without its LF or CR LF. Text after the last LF is a line
// when it is not empty; a CR there stays, since no LF follows it.
//
// Threading: a cursor over borrowed text, used by one thread.
#pragma once

#include <optional>
#include <string_view>

namespace qv {

class GitOutputLines {
 public:
  explicit GitOutputLines(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t lf = rest_.find('\n');
    std::string_view line = rest_.substr(0, lf);
    if (lf == std::string_view::npos) {
      rest_ = {};
    } else {
      rest_.remove_prefix(lf + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    return line;
  }

 private:
  std::string_view rest_;
};

}  // namespace qv
