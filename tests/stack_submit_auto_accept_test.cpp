// Whether `stack submit` asks before it pushes: `--auto-accept` skips the question, and
// `vanto.auto-accept-changes`, when set, wins over the flag, as the README and the flag's help
// say. Run against a bare Git remote and the fake GitHub (submit_harness.h).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_forge.h"
#include "support/submit_harness.h"

namespace qv::testing {
namespace {

TEST(StackSubmitAutoAcceptTest, TheKeyWinsOverTheFlag) {
  QV_REQUIRE_FAKE_FORGE();
  struct Case {
    std::optional<const char*> key;
    bool flag;
    bool asks;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, true},
      {std::nullopt, true, false},
      {"false", true, true},
      {"true", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("key {}, flag {}", c.key.value_or("unset"), c.flag));
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    std::vector<std::string> args = {"stack", "submit", "--auto-track-bookmarks", "--no-draft"};
    if (c.flag) args.push_back("--auto-accept");
    if (c.key) {
      args.push_back("--config");
      args.push_back(fmt::format("vanto.auto-accept-changes={}", *c.key));
    }
    // Asked, every push is declined: nothing is pushed and no change request is opened.
    const ProgramRun r = h.run(args, "n\nn\nn\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "Do you want to push "), c.asks ? 3u : 0u) << r.err;
    EXPECT_EQ(count_of(r.out, "Auto accept is enabled, pushing "), c.asks ? 0u : 3u) << r.out;
    EXPECT_EQ(h.remote_branches().contains("stack-1"), !c.asks);
  }
}

}  // namespace
}  // namespace qv::testing
