/*
 * Feeds push_stats_by_cause a hand-built result, with no repository or remote involved, and
 * compares the lists it returns, order included.
 */
#include "vanto/cli/stack_submit_push.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vanto {
namespace {

using Refused = std::vector<std::pair<qv::GitRefNameBuf, std::optional<std::string>>>;

// Which of the remote's refusals are races with another push (reported as moved on the remote)
// and which stay refusals, whose hint is about permissions.
TEST(PushStatsByCauseTest, OnlyRefusalsThatAreNoRaceStayRefusals) {
  qv::GitPushStats stats;
  stats.pushed.emplace_back("refs/heads/ok");
  // Sorts after the refs that will join it, so merely appending them would give m, a, c, e and
  // fail the comparison below.
  stats.rejected = {{qv::GitRefNameBuf("refs/heads/m"), "stale info"}};
  // Races and refusals are interleaved, so splitting them must pick out single entries. The
  // reasons cover the exact text (a), the two prefixes (c, e) and no reason at all (d), which has
  // to stay a refusal without being read.
  stats.remote_rejected = {
      {qv::GitRefNameBuf("refs/heads/a"), "failed to update ref"},
      {qv::GitRefNameBuf("refs/heads/b"), "pre-receive hook declined"},
      {qv::GitRefNameBuf("refs/heads/c"),
       "cannot lock ref 'refs/heads/c': reference already exists"},
      {qv::GitRefNameBuf("refs/heads/d"), std::nullopt},
      {qv::GitRefNameBuf("refs/heads/e"), "failed to lock"},
      {qv::GitRefNameBuf("refs/heads/f"), "deny updating a hidden ref"},
      {qv::GitRefNameBuf("refs/heads/g"), "protected branch hook declined"},
  };
  // Taken by value: `stats` keeps its own lists for the comparison that follows.
  const qv::GitPushStats reported = push_stats_by_cause(stats);
  EXPECT_EQ(reported.pushed, stats.pushed);
  EXPECT_EQ(reported.rejected,
            (Refused{{qv::GitRefNameBuf("refs/heads/a"), "failed to update ref"},
                     {qv::GitRefNameBuf("refs/heads/c"),
                      "cannot lock ref 'refs/heads/c': reference already exists"},
                     {qv::GitRefNameBuf("refs/heads/e"), "failed to lock"},
                     {qv::GitRefNameBuf("refs/heads/m"), "stale info"}}));
  // This list is not sorted afterwards; its order rests on the partition being stable.
  EXPECT_EQ(reported.remote_rejected,
            (Refused{{qv::GitRefNameBuf("refs/heads/b"), "pre-receive hook declined"},
                     {qv::GitRefNameBuf("refs/heads/d"), std::nullopt},
                     {qv::GitRefNameBuf("refs/heads/f"), "deny updating a hidden ref"},
                     {qv::GitRefNameBuf("refs/heads/g"), "protected branch hook declined"}}));
}

}  // namespace
}  // namespace vanto
