/*
 * Exercises the registry with small factories under made-up names and a `type` file in a temporary
 * directory. The first test covers replacing, merging and conflicting registrations, the second
 * how a factory's error is wrapped and that the type text is not trimmed.
 */
#include "qv/repo/store_factories.h"

#include <gtest/gtest.h>

#include "qv/repo/repo_error.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Joins the error and its causes with ` | `. A call that does not throw gives `no error`, so a
// missing exception shows up as a text mismatch.
std::string caught_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return format_error_chain(e, " | ");
  }
  return "no error";
}

std::shared_ptr<const SubmoduleStore> submodule_at(const fs::path& dir) {
  return std::make_shared<DefaultSubmoduleStore>(dir);
}

TEST(StoreFactoryRegistryTest, AddingReplacesAndMergingConflicts) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "type", "custom");
  const ConfigSettings settings = testing::test_repo_settings();

  StoreFactoryRegistry registry = empty_store_registry();
  // The `type` file is readable, so the failure comes from the empty map and not from the read.
  EXPECT_EQ(
      caught_message([&] { registry.load_submodule_store(settings, dir.path()); }),
      "Unsupported submodule_store backend type 'custom'");
  int which = 0;
  registry.add_submodule_store("custom", [&](const ConfigSettings&, const fs::path& d) {
    which = 1;
    return submodule_at(d);
  });
  registry.add_submodule_store("custom", [&](const ConfigSettings&, const fs::path& d) {
    which = 2;
    return submodule_at(d);
  });
  // Both factories had the same name; `which` shows that the later one ran.
  registry.load_submodule_store(settings, dir.path());
  EXPECT_EQ(which, 2);

  // Other kinds are separate maps: the same name merges without conflict.
  StoreFactoryRegistry other;
  // This factory is never called; only its name matters for the merge.
  other.add_index_store("custom", [](const ConfigSettings&, const fs::path& d) {
    return std::shared_ptr<const IndexStore>(load_index_store(d));
  });
  merge_store_registries(registry, std::move(other));
  EXPECT_EQ(registry.index_stores().size(), 1u);

  StoreFactoryRegistry defaults = default_store_registry();
  // The conflict ends a child process, leaving the test itself running. The pattern accepts any
  // built-in name, so the order of merging does not matter.
  EXPECT_DEATH(merge_store_registries(defaults, default_store_registry()),
               "Conflicting factory definitions for '(Simple|git|default|simple_op_store|"
               "simple_op_heads_store)' factory");
}

TEST(StoreFactoryRegistryTest, FactoryErrorsAreBackendErrorsAndTypeTextIsKeptWhole) {
  testing::TempDir dir;
  const ConfigSettings settings = testing::test_repo_settings();
  StoreFactoryRegistry registry;
  registry.add_backend("broken", [](const ConfigSettings&, const fs::path&) -> std::unique_ptr<Backend> {
    throw Error("cannot open", Error("because"));
  });
  testing::write_file(dir.path() / "type", "broken");
  try {
    registry.load_backend(settings, dir.path());
    ADD_FAILURE() << "no error";
  } catch (const StoreLoadError& e) {
    EXPECT_EQ(e.kind(), StoreLoadError::Kind::Backend);
    // Only the factory's error and its cause appear, so the wrappers add no text of their own to
    // the chain.
    EXPECT_EQ(format_error_chain(e, " | "), "cannot open | because");
    EXPECT_NE(dynamic_cast<const BackendLoadError*>(e.held()), nullptr);
  }
  // The leading space has to survive, which makes this a different type from `broken`.
  testing::write_file(dir.path() / "type", " broken");
  EXPECT_EQ(read_store_type("commit", dir.path() / "type"), " broken");
}

}  // namespace
}  // namespace qv
