// Which implementation reads each store of a repository directory, and how a repository directory
// is created.
//
// A repository directory holds five stores, each in a subdirectory whose `type` file names the
// implementation (the whole text, no line end, compared without trimming):
//
//   subdirectory      store name in messages   built-in type names
//   store             "commit"                 "Simple" (native), "git" (Git-backed)
//   op_store          "operation"              "simple_op_store"
//   op_heads          "operation heads"        "simple_op_heads_store"
//   index             "index"                  "default"
//   submodule_store   "submodule_store"        "default"
//
// A StoreFactoryRegistry maps type names to factories, one map per store kind; opening a
// repository reads each `type` file and asks the registry for the store. StoreInitializers are the
// creating counterparts, used only when a repository is made.
//
// Failures: loading throws StoreLoadError (repo_error.h); a factory's own error is held in a
// BackendLoadError under StoreLoadError::Backend. Merging two registries that both name a type of
// one kind stops the program ("Conflicting factory definitions for '<name>' factory").
//
// Threading: a registry is built and used by one thread; factories run only while a repository is
// opened.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "qv/config/settings.h"
#include "qv/core/error.h"
#include "qv/index/default_index_store.h"
#include "qv/op/op_heads_store.h"
#include "qv/op/op_store.h"
#include "qv/repo/submodule_store.h"
#include "qv/store/backend.h"

namespace qv {

using BackendFactory =
    std::function<std::unique_ptr<Backend>(const ConfigSettings&, const std::filesystem::path&)>;
using OpStoreFactory = std::function<std::shared_ptr<const OpStore>(
    const ConfigSettings&, const std::filesystem::path&, const RootOperationData&)>;
using OpHeadsStoreFactory = std::function<std::shared_ptr<const OpHeadsStore>(
    const ConfigSettings&, const std::filesystem::path&)>;
using IndexStoreFactory = std::function<std::shared_ptr<const IndexStore>(
    const ConfigSettings&, const std::filesystem::path&)>;
using SubmoduleStoreFactory = std::function<std::shared_ptr<const SubmoduleStore>(
    const ConfigSettings&, const std::filesystem::path&)>;

template <class Factory>
using FactoryMap = std::map<std::string, Factory, std::less<>>;

// Adds every entry of `extension` to `base`; a name both hold stops the program.
template <class Factory>
void merge_factory_maps(FactoryMap<Factory>& base, FactoryMap<Factory> extension) {
  for (auto& [name, factory] : extension) {
    if (base.contains(name)) {
      invariant_failed("Conflicting factory definitions for '" + name + "' factory");
    }
    base.emplace(name, std::move(factory));
  }
}

// The names of the five store kinds as messages show them.
inline constexpr std::string_view kBackendStoreName = "commit";
inline constexpr std::string_view kOpStoreName = "operation";
inline constexpr std::string_view kOpHeadsStoreName = "operation heads";
inline constexpr std::string_view kIndexStoreName = "index";
inline constexpr std::string_view kSubmoduleStoreName = "submodule_store";

class StoreFactoryRegistry {
 public:
  // Each replaces (and drops) a factory already registered under `name` for that kind.
  void add_backend(std::string name, BackendFactory factory);
  void add_op_store(std::string name, OpStoreFactory factory);
  void add_op_heads_store(std::string name, OpHeadsStoreFactory factory);
  void add_index_store(std::string name, IndexStoreFactory factory);
  void add_submodule_store(std::string name, SubmoduleStoreFactory factory);

  // Read `dir`/type and build the store it names. Throw StoreLoadError.
  std::unique_ptr<Backend> load_backend(const ConfigSettings& settings,
                                        const std::filesystem::path& dir) const;
  std::shared_ptr<const OpStore> load_op_store(const ConfigSettings& settings,
                                               const std::filesystem::path& dir,
                                               const RootOperationData& root_data) const;
  std::shared_ptr<const OpHeadsStore> load_op_heads_store(const ConfigSettings& settings,
                                                          const std::filesystem::path& dir) const;
  std::shared_ptr<const IndexStore> load_index_store(const ConfigSettings& settings,
                                                     const std::filesystem::path& dir) const;
  std::shared_ptr<const SubmoduleStore> load_submodule_store(
      const ConfigSettings& settings, const std::filesystem::path& dir) const;

  const FactoryMap<BackendFactory>& backends() const { return backends_; }
  const FactoryMap<OpStoreFactory>& op_stores() const { return op_stores_; }
  const FactoryMap<OpHeadsStoreFactory>& op_heads_stores() const { return op_heads_stores_; }
  const FactoryMap<IndexStoreFactory>& index_stores() const { return index_stores_; }
  const FactoryMap<SubmoduleStoreFactory>& submodule_stores() const { return submodule_stores_; }

 private:
  friend void merge_store_registries(StoreFactoryRegistry& registry, StoreFactoryRegistry other);

  FactoryMap<BackendFactory> backends_;
  FactoryMap<OpStoreFactory> op_stores_;
  FactoryMap<OpHeadsStoreFactory> op_heads_stores_;
  FactoryMap<IndexStoreFactory> index_stores_;
  FactoryMap<SubmoduleStoreFactory> submodule_stores_;
};

// Moves every factory of `other` into `registry`; a name one kind already holds stops the program.
void merge_store_registries(StoreFactoryRegistry& registry, StoreFactoryRegistry other);

// Five empty maps.
StoreFactoryRegistry empty_store_registry();
// The built-in implementations: backends "Simple" and "git", "simple_op_store",
// "simple_op_heads_store", index store "default", submodule store "default".
StoreFactoryRegistry default_store_registry();

// The whole text of the `type` file at `path`, unchanged. Throws StoreLoadError::ReadError (with a
// PathError naming the file) when it is missing, unreadable or not UTF-8.
std::string read_store_type(std::string_view store, const std::filesystem::path& path);

// Creators of each store's initial content in an existing, empty directory. Each may throw any
// qv::Error; creation reports it as RepoCreateError::Backend.
using BackendInitializer =
    std::function<std::unique_ptr<Backend>(const ConfigSettings&, const std::filesystem::path&)>;
using OpStoreInitializer = OpStoreFactory;
using OpHeadsStoreInitializer = OpHeadsStoreFactory;
using IndexStoreInitializer = IndexStoreFactory;
using SubmoduleStoreInitializer = SubmoduleStoreFactory;

// The store initialisers besides the backend's, which the caller chooses.
struct StoreInitializers {
  OpStoreInitializer op_store;
  OpHeadsStoreInitializer op_heads_store;
  IndexStoreInitializer index_store;
  SubmoduleStoreInitializer submodule_store;
};

// The built-in ones: the simple operation store, the simple heads store, the default index store
// and the default submodule store.
StoreInitializers default_store_initializers();

// Backend initialisers. The native backend.
BackendInitializer simple_backend_initializer();
// A Git-backed store with its own bare repository inside the store directory.
BackendInitializer git_internal_backend_initializer();
// A Git-backed store over the existing Git directory `git_repo_path`. A relative path is taken
// from the current directory, not from the store directory, and the store records it absolute with
// links resolved, so the binding does not depend on where commands later run.
BackendInitializer git_external_backend_initializer(std::filesystem::path git_repo_path);

}  // namespace qv
