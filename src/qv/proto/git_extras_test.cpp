// Wire forms of the Git-backed store's extras message.
#include "qv/proto/git_extras.h"

#include <gtest/gtest.h>

#include "qv/proto/proto_test_util.h"

namespace qv::proto::git_extras {
namespace {

using testing::check_encoding;
using testing::from_hex;

TEST(GitExtrasTest, WireForms) {
  check_encoding("as written for a conflicted commit",
                 Commit{.root_tree = {"a", "b", "c"},
                        .predecessors = {"p"},
                        .change_id = "i",
                        .uses_tree_conflict_format = true},
                 "0a 01 61 0a 01 62 0a 01 63 12 01 70 22 01 69 50 01");
  check_encoding("as written for a resolved commit", Commit{.uses_tree_conflict_format = true},
                 "50 01");
  // Old flags that nobody writes any more still decode.
  check_encoding("only the old flags", Commit{.is_open = true, .is_pruned = true}, "40 01 48 01");
}

}  // namespace
}  // namespace qv::proto::git_extras
