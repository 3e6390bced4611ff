/*
 * Prepares the environment of a forge test, then starts the fake forge last, so that tokens and
 * PATH of the developer's machine have no influence.
 */
#include "support/forge_fixture.h"

#include <stdlib.h>

namespace qv::testing {

void ForgeTest::SetUp() {
  QV_REQUIRE_FAKE_FORGE();
  for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN",
                           "GITHUB_ENTERPRISE_TOKEN", "GITLAB_TOKEN", "GH_HOST"}) {
    env_.unset(name);
  }
  const char* path = ::getenv("PATH");
  env_.set("PATH", (temp_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  env_.set("GH_LOG", gh_log().string());
  set_gh_script("exit 1");
  forge_.emplace();
}

// Uses EXPECT and a default request, so a wrong count lets the test go on. Call it before
// stop_forge(), which empties the optional behind forge().
RecordedRequest ForgeTest::only_request() {
  auto requests = forge().requests();
  EXPECT_EQ(requests.size(), 1u);
  return requests.empty() ? RecordedRequest{} : requests.front();
}

void ForgeTest::set_gh_script(std::string_view script) {
  write_fake_gh(temp_.path() / "bin", script);
}

}  // namespace qv::testing
