// A test fixture for code that talks to forges: a running fake forge, an environment without any
// forge token, and a fake `gh` first on PATH that knows no token (tests replace it as needed).
// Skips the test outside the forge test namespace.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/fake_forge.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::testing {

class ForgeTest : public ::testing::Test {
 protected:
  void SetUp() override;

  FakeForge& forge() { return *forge_; }
  // The one request the forge has received (the test fails when there were others or none).
  RecordedRequest only_request();
  // Stops serving: connections to the forge hosts are refused from now on.
  void stop_forge() { forge_.reset(); }
  ScopedEnv& env() { return env_; }
  const TempDir& temp() const { return temp_; }
  // Replaces the fake gh with one running `script`.
  void set_gh_script(std::string_view script);
  // Where the fake gh logs its arguments when the script writes "$@" to "$GH_LOG".
  std::filesystem::path gh_log() const { return temp_.path() / "gh.log"; }

 private:
  TempDir temp_;
  ScopedEnv env_;
  std::optional<FakeForge> forge_;
};

}  // namespace qv::testing
