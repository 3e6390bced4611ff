// Sets or removes environment variables for the lifetime of a test fixture and restores them.
// Change the environment only while no other thread of the test runs.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qv::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qv::testing
