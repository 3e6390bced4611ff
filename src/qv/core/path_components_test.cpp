/*
 * Checks the splitting rules through one table of paths and expected components, compared by kind
 * and text.
 */
#include "qv/core/path_components.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(PathComponentsTest, PlatformRules) {
  using K = PathComponentKind;
  struct Case {
    std::string_view path;
    std::vector<PathComponent> expected;
  };
  // In "//a//.." the doubled slashes collapse, while ".." stays a component of its own and does
  // not cancel "a".
  const Case cases[] = {
      {"", {}},
      {".", {{K::CurDir, "."}}},
      {"./", {{K::CurDir, "."}}},
      {"./a/./b/", {{K::CurDir, "."}, {K::Normal, "a"}, {K::Normal, "b"}}},
      {"a/.", {{K::Normal, "a"}}},
      {".a", {{K::Normal, ".a"}}},
      {"//a//..", {{K::RootDir, "/"}, {K::Normal, "a"}, {K::ParentDir, ".."}}},
      {"/.", {{K::RootDir, "/"}}},
      {"a\\b/c:", {{K::Normal, "a\\b"}, {K::Normal, "c:"}}},
      {"...", {{K::Normal, "..."}}},
  };
  for (const auto& c : cases) EXPECT_EQ(path_components(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace qv
