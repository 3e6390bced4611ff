// The submodule store of a repository: the directory `submodule_store` whose `type` file holds
// "default". Nothing reads or writes submodule data yet; the store only keeps its directory so that
// the repository's five stores open and are created alike.
//
// Threading: immutable; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

class SubmoduleStore {
 public:
  virtual ~SubmoduleStore() = default;
  // The text of the store directory's `type` file.
  virtual std::string_view name() const = 0;
  virtual std::string debug_string() const = 0;
};

class DefaultSubmoduleStore final : public SubmoduleStore {
 public:
  static constexpr std::string_view kName = "default";

  explicit DefaultSubmoduleStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }
  std::string_view name() const override { return kName; }
  // DefaultSubmoduleStore { path: "..." }
  std::string debug_string() const override;

 private:
  std::filesystem::path dir_;
};

}  // namespace qv
