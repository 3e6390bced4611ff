#include "qv/core/utf8.h"

#include "qv/core/file_util.h"

namespace qv {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto failure = find_utf8_error(bytes);
    if (!failure) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, failure->valid_up_to));
    out.append("\xEF\xBF\xBD");
    // A sequence cut short by the end of the text is replaced as a whole.
    std::size_t skip = failure->error_len.value_or(bytes.size() - failure->valid_up_to);
    bytes.remove_prefix(failure->valid_up_to + skip);
  }
  return out;
}

}  // namespace qv
