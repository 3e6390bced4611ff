#include "qv/merge/trivial_merge.h"

namespace qv {

std::optional<bool> resolve_executable_bit(const TermMerge<std::optional<bool>>& flags) {
  const std::optional<bool>* resolved = trivial_merge(flags, SameChange::Accept);
  if (resolved == nullptr) return std::nullopt;
  if (resolved->has_value()) return *resolved;
  // The file is deleted: keep the flag its bases had, when they agree.
  std::optional<bool> agreed;
  for (const std::optional<bool>& remove : flags.removes()) {
    if (!remove.has_value()) continue;
    if (agreed.has_value() && *agreed != *remove) return std::nullopt;
    agreed = remove;
  }
  return agreed;
}

}  // namespace qv
