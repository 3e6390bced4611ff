// The Git mode of each kind of tree entry, as the Git-backed store writes trees.
//
// Threading: constants and a pure function.
#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>

#include "qv/core/tree_record.h"

namespace qv {

inline constexpr std::uint32_t kGitFileMode = 0100644;
inline constexpr std::uint32_t kGitExecutableFileMode = 0100755;
inline constexpr std::uint32_t kGitSymlinkMode = 0120000;
inline constexpr std::uint32_t kGitTreeMode = 0040000;
inline constexpr std::uint32_t kGitSubmoduleEntryMode = 0160000;

inline std::uint32_t git_tree_entry_mode(const TreeValue& value) {
  return std::visit(
      [](const auto& v) -> std::uint32_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, TreeValue::File>) {
          return v.executable ? kGitExecutableFileMode : kGitFileMode;
        } else if constexpr (std::is_same_v<V, TreeValue::Symlink>) {
          return kGitSymlinkMode;
        } else if constexpr (std::is_same_v<V, TreeValue::Tree>) {
          return kGitTreeMode;
        } else {
          return kGitSubmoduleEntryMode;
        }
      },
      value.variant());
}

}  // namespace qv
