/*
 * Opens and creates the stores of a repository directory through tables of named factories. Each
 * load method hands its own map, a store name for messages and a small lambda to load_store, which
 * reads the `type` file, finds the factory and calls it. Factories therefore have to be registered
 * before a load, and nothing is cached between loads. default_store_registry fills the tables with
 * the built-in loaders, while the initializers further down call the matching creating functions
 * and do not consult a registry.
 */
#include "qv/repo/store_factories.h"

#include <fmt/format.h>

#include "qv/core/file_util.h"
#include "qv/core/utf8.h"
#include "qv/op/simple_op_heads_store.h"
#include "qv/op/simple_op_store.h"
#include "qv/repo/repo_error.h"
#include "qv/store/git_backend.h"
#include "qv/store/git_backend_error.h"
#include "qv/store/simple_backend.h"

namespace qv {

namespace fs = std::filesystem;

// The doubled braces are fmt's escape for single ones, so the text reads `DefaultSubmoduleStore {
// path: ... }`.
std::string DefaultSubmoduleStore::debug_string() const {
  return fmt::format("DefaultSubmoduleStore {{ path: {} }}", debug_text(dir_.string()));
}

namespace {

template <class Factory>
void add_factory(FactoryMap<Factory>& map, std::string name, Factory factory) {
  // insert_or_assign lets a later registration win; emplace would keep the earlier factory.
  map.insert_or_assign(std::move(name), std::move(factory));
}

// Reads the directory's type and calls the factory registered under it; a factory's error is held
// as a BackendLoadError.
template <class Factory, class Call>
auto load_store(const FactoryMap<Factory>& map, std::string_view store, const fs::path& dir,
                const Call& call) {
  // Read outside the try block, so a read error reaches the caller as it is instead of being held
  // as a backend error.
  const std::string type = read_store_type(store, dir / "type");
  const auto found = map.find(type);
  // The text must equal a key exactly: a file holding `git` and a line end does not match `git`
  // and ends here.
  if (found == map.end()) throw StoreLoadError::unsupported_type(std::string(store), type);
  try {
    // The return type follows from `call`, so one template serves the loader that returns a
    // unique_ptr and those that return a shared_ptr.
    return call(found->second);
  } catch (const Error&) {
    // current_exception keeps the factory's error with its own type and causes. Exceptions not
    // derived from Error, such as std::bad_alloc, pass through unchanged.
    throw StoreLoadError::backend(std::make_exception_ptr(BackendLoadError(std::current_exception())));
  }
}

}  // namespace

// The five add methods differ only in the map they write to, so a name has to be unique within a
// kind, not across kinds. `default` names both an index store and a submodule store.
void StoreFactoryRegistry::add_backend(std::string name, BackendFactory factory) {
  add_factory(backends_, std::move(name), std::move(factory));
}
void StoreFactoryRegistry::add_op_store(std::string name, OpStoreFactory factory) {
  add_factory(op_stores_, std::move(name), std::move(factory));
}
void StoreFactoryRegistry::add_op_heads_store(std::string name, OpHeadsStoreFactory factory) {
  add_factory(op_heads_stores_, std::move(name), std::move(factory));
}
void StoreFactoryRegistry::add_index_store(std::string name, IndexStoreFactory factory) {
  add_factory(index_stores_, std::move(name), std::move(factory));
}
void StoreFactoryRegistry::add_submodule_store(std::string name, SubmoduleStoreFactory factory) {
  add_factory(submodule_stores_, std::move(name), std::move(factory));
}

// Works on the maps directly, as a friend, because the add methods would silently replace a
// factory where a merge has to stop on a conflict.
void merge_store_registries(StoreFactoryRegistry& registry, StoreFactoryRegistry other) {
  merge_factory_maps(registry.backends_, std::move(other.backends_));
  merge_factory_maps(registry.op_stores_, std::move(other.op_stores_));
  merge_factory_maps(registry.op_heads_stores_, std::move(other.op_heads_stores_));
  merge_factory_maps(registry.index_stores_, std::move(other.index_stores_));
  merge_factory_maps(registry.submodule_stores_, std::move(other.submodule_stores_));
}

// The caller becomes the sole owner of the backend, while the other four loaders return shared,
// const stores. The lambda may capture by reference, as it runs before load_store returns.
std::unique_ptr<Backend> StoreFactoryRegistry::load_backend(const ConfigSettings& settings,
                                                            const fs::path& dir) const {
  return load_store(backends_, kBackendStoreName, dir,
                    [&](const BackendFactory& factory) { return factory(settings, dir); });
}

// Operation store factories also take the root data. The lambda supplies it, so load_store need
// not know the different factory signatures.
std::shared_ptr<const OpStore> StoreFactoryRegistry::load_op_store(
    const ConfigSettings& settings, const fs::path& dir, const RootOperationData& root_data) const {
  return load_store(op_stores_, kOpStoreName, dir, [&](const OpStoreFactory& factory) {
    return factory(settings, dir, root_data);
  });
}

// The store name serves messages only; the caller passes the directory, so `operation heads` need
// not match the subdirectory `op_heads`.
std::shared_ptr<const OpHeadsStore> StoreFactoryRegistry::load_op_heads_store(
    const ConfigSettings& settings, const fs::path& dir) const {
  return load_store(op_heads_stores_, kOpHeadsStoreName, dir,
                    [&](const OpHeadsStoreFactory& factory) { return factory(settings, dir); });
}

std::shared_ptr<const IndexStore> StoreFactoryRegistry::load_index_store(
    const ConfigSettings& settings, const fs::path& dir) const {
  return load_store(index_stores_, kIndexStoreName, dir,
                    [&](const IndexStoreFactory& factory) { return factory(settings, dir); });
}

std::shared_ptr<const SubmoduleStore> StoreFactoryRegistry::load_submodule_store(
    const ConfigSettings& settings, const fs::path& dir) const {
  return load_store(submodule_stores_, kSubmoduleStoreName, dir,
                    [&](const SubmoduleStoreFactory& factory) { return factory(settings, dir); });
}

// Until a factory is added, a load through this registry ends in an unsupported type error, even
// for the built-in names.
StoreFactoryRegistry empty_store_registry() { return StoreFactoryRegistry(); }

// Each lambda fits a loader to the common signature and ignores the arguments that loader does not
// take; of these, only the Git one passes the settings on.
StoreFactoryRegistry default_store_registry() {
  StoreFactoryRegistry registry;
  registry.add_backend(std::string(SimpleBackend::kName),
                       [](const ConfigSettings&, const fs::path& dir) -> std::unique_ptr<Backend> {
                         return SimpleBackend::load(dir);
                       });
  registry.add_backend(
      std::string(GitBackend::kName),
      [](const ConfigSettings& settings, const fs::path& dir) -> std::unique_ptr<Backend> {
        return git_backend_load(settings, dir);
      });
  registry.add_op_store(std::string(SimpleOpStore::kName),
                        [](const ConfigSettings&, const fs::path& dir,
                           const RootOperationData& root_data) -> std::shared_ptr<const OpStore> {
                          return SimpleOpStore::load(dir, root_data);
                        });
  registry.add_op_heads_store(
      std::string(SimpleOpHeadsStore::kName),
      [](const ConfigSettings&, const fs::path& dir) -> std::shared_ptr<const OpHeadsStore> {
        return SimpleOpHeadsStore::load(dir);
      });
  registry.add_index_store(
      "default", [](const ConfigSettings&, const fs::path& dir) -> std::shared_ptr<const IndexStore> {
        return load_index_store(dir);
      });
  registry.add_submodule_store(
      std::string(DefaultSubmoduleStore::kName),
      [](const ConfigSettings&, const fs::path& dir) -> std::shared_ptr<const SubmoduleStore> {
        // The submodule store has no separate load step: opening and creating both just construct
        // it with the directory.
        return std::make_shared<DefaultSubmoduleStore>(dir);
      });
  return registry;
}

// `store` is used only to label errors; the file is found through `path` alone.
std::string read_store_type(std::string_view store, const fs::path& path) {
  std::string text;
  try {
    text = read_file_bytes(path);
  } catch (const IoError& e) {
    // Wrapped twice, so the error tells both which store failed and which file could not be read.
    throw StoreLoadError::read_error(std::string(store),
                                     std::make_exception_ptr(PathError(path, e)));
  }
  // Checked before the text is returned, so load_store compares and reports only valid UTF-8.
  if (std::optional<Utf8Error> bad = find_utf8_error(text)) {
    throw StoreLoadError::read_error(
        std::string(store),
        std::make_exception_ptr(PathError(path, std::make_exception_ptr(BadPathEncoding(*bad)))));
  }
  return text;
}

// Sets all four fields, as calling an empty std::function would throw. The backend has no field
// here; its creator comes from one of the three functions below.
StoreInitializers default_store_initializers() {
  StoreInitializers init;
  init.op_store = [](const ConfigSettings&, const fs::path& dir,
                     const RootOperationData& root_data) -> std::shared_ptr<const OpStore> {
    return SimpleOpStore::init(dir, root_data);
  };
  init.op_heads_store = [](const ConfigSettings&,
                           const fs::path& dir) -> std::shared_ptr<const OpHeadsStore> {
    return SimpleOpHeadsStore::init(dir);
  };
  init.index_store = [](const ConfigSettings&,
                        const fs::path& dir) -> std::shared_ptr<const IndexStore> {
    return init_index_store(dir);
  };
  init.submodule_store = [](const ConfigSettings&,
                            const fs::path& dir) -> std::shared_ptr<const SubmoduleStore> {
    return std::make_shared<DefaultSubmoduleStore>(dir);
  };
  return init;
}

BackendInitializer simple_backend_initializer() {
  return [](const ConfigSettings&, const fs::path& dir) -> std::unique_ptr<Backend> {
    return SimpleBackend::init(dir);
  };
}

// Passes the settings on, unlike the native creator above, which needs only the directory.
BackendInitializer git_internal_backend_initializer() {
  return [](const ConfigSettings& settings, const fs::path& dir) -> std::unique_ptr<Backend> {
    return git_backend_init_internal_repo(settings, dir);
  };
}

// The path is moved into the closure, so the initializer can outlive this call. Nothing is looked
// up on disk until it runs.
BackendInitializer git_external_backend_initializer(fs::path git_repo_path) {
  return [git_repo_path = std::move(git_repo_path)](
             const ConfigSettings& settings, const fs::path& dir) -> std::unique_ptr<Backend> {
    // Resolved here, against the current directory: the store would otherwise read a relative path
    // from its own directory, which is not where the user named it.
    fs::path canonical;
    try {
      // Run from `/work/new`, the path `../old/.git` becomes `/work/old/.git` when no links are
      // involved.
      canonical = canonicalize_git_repo_path(git_repo_path);
    } catch (const IoError& e) {
      // Reports the path as the user gave it, since no resolved form exists when this step fails.
      throw GitBackendInitError::path(std::make_exception_ptr(PathError(git_repo_path, e)));
    }
    return git_backend_init_external_repo(settings, dir, canonical);
  };
}

}  // namespace qv
