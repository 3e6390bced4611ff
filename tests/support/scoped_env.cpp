/*
 * Saves a variable's value before changing it and puts the saved values back on destruction.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

namespace qv::testing {

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::remember(const std::string& name) {
  // Only the value before the first change counts; after set("A", "1") and set("A", "2"), saving
  // again would restore "1".
  if (saved_.contains(name)) return;
  const char* old = ::getenv(name.c_str());
  // The value is copied because a later setenv may invalidate the pointer; nullopt marks a
  // variable that was not set.
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

}  // namespace qv::testing
