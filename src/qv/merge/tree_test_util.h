// Helpers for the merged-tree tests: trees written from listings of paths and contents, listings
// read back, and the same listings written into a Git repository so that `git merge-tree`,
// `git diff-tree`, `git ls-tree` and `git fsck` can judge what we compute and write through the
// Git backend.
//
// A listing maps a path to its content; "x:" before the content makes an executable file, "l:"
// a symbolic link to the rest.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qv/config/default_config.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/core/hex_util.h"
#include "qv/core/process.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/tree_diff.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"
#include "qv/store/tree_builder.h"
#include "support/git_repo_fixture.h"
#include "support/memory_backend.h"
#include "support/temp_dir.h"

namespace qv::testing {

using Files = std::map<std::string, std::string>;

inline RepoPath rp(std::string_view text) {
  return repo_path_from_internal_string(std::string(text));
}

// The value a listing's content stands for, written to `store`.
inline TreeValue write_value(const Store& store, std::string_view path, std::string_view content) {
  const RepoPath at = rp(path);
  if (content.starts_with("l:"))
    return TreeValue::Symlink{store.write_symlink(at, content.substr(2))};
  const bool executable = content.starts_with("x:");
  StringReader reader{std::string(executable ? content.substr(2) : content)};
  return TreeValue::File{store.write_file(at, reader), executable, CopyId()};
}

inline TreeId write_files(const std::shared_ptr<Store>& store, const Files& files) {
  TreeBuilder builder(store, store->empty_tree_id());
  for (const auto& [path, content] : files)
    builder.set(rp(path), write_value(*store, path, content));
  return std::move(builder).write_tree();
}

inline MergedTree resolved_tree(const std::shared_ptr<Store>& store, const Files& files) {
  return MergedTree(store, TermMerge<TreeId>::resolved(write_files(store, files)),
                    no_conflict_labels());
}

// A merged tree with one written tree per listing, in term order.
inline MergedTree conflicted_tree(const std::shared_ptr<Store>& store,
                                  const std::vector<Files>& terms,
                                  TermLabels labels = no_conflict_labels()) {
  std::vector<TreeId> ids;
  for (const Files& files : terms) ids.push_back(write_files(store, files));
  return MergedTree(store, TermMerge<TreeId>::from_terms(std::move(ids)), std::move(labels));
}

// The listing form of one resolved value (a conflict as "conflict").
inline std::string describe_value(const Store& store, const RepoPath& path,
                                  const TreeValueMerge& value) {
  const std::optional<TreeValue>* one = value.as_resolved();
  if (one == nullptr) return "conflict";
  if (!*one) return "absent";
  const TreeValue& v = **one;
  if (const auto* file = v.as_file()) {
    std::string content;
    std::unique_ptr<ByteReader> reader = store.read_file(path, file->id);
    copy_async_reader_blocking(*reader, [&](std::string_view chunk) { content += chunk; });
    return (file->executable ? "x:" : "") + content;
  }
  if (const auto* link = v.as_symlink()) return "l:" + store.read_symlink(path, link->id);
  if (v.as_tree()) return "tree";
  return "submodule";
}

// Every entry of the tree with its value in listing form.
inline Files listing(const MergedTree& tree) {
  Files out;
  MergedTreeEntries walk = merged_tree_entries(tree);
  while (auto entry = walk.next()) {
    const auto* value = std::get_if<TreeValueMerge>(&entry->value);
    EXPECT_NE(value, nullptr) << entry->path;
    if (value == nullptr) continue;
    out.emplace(std::string(entry->path.as_internal_string()),
                describe_value(*tree.store(), entry->path, *value));
  }
  return out;
}

inline Files listing(const std::shared_ptr<Store>& store, const TreeId& id) {
  return listing(MergedTree(store, TermMerge<TreeId>::resolved(id), no_conflict_labels()));
}

// Runs `f` on a thread with a stack of `stack_size` bytes, where recursion as deep as the input
// would overflow.
inline void on_small_stack(std::size_t stack_size, const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  auto task = std::make_unique<std::function<void()>>(f);
  const int started = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
      },
      task.get());
  pthread_attr_destroy(&attr);
  ASSERT_EQ(started, 0);
  pthread_join(thread, nullptr);
}

// A test over a new in-memory store: `store`, and `backend` for counting and failing its reads.
class MemoryStoreTest : public ::testing::Test {
 protected:
  explicit MemoryStoreTest(FileMergeSettings settings = {}) {
    auto made = make_memory_store(nullptr, settings);
    store = made.store;
    backend = made.backend;
  }

  // One side of a diff in listing form, "-" for absent.
  std::string side(const RepoPath& path, const TreeValueMerge& value) const {
    if (!is_present(value)) return "-";
    return describe_value(*store, path, value);
  }
  // ":before>after", or "!" for an error.
  std::string describe_sides(const RepoPath& path,
                             const std::variant<TreeDiffValues, BackendError>& values) const {
    if (const auto* pair = std::get_if<TreeDiffValues>(&values)) {
      return ":" + side(path, pair->before) + ">" + side(path, pair->after);
    }
    return "!";
  }

  std::shared_ptr<Store> store;
  MemoryBackend* backend;
};

// A bare Git repository (made by git, tests/support/git_repo_fixture.h) that takes listings as
// commits, and a store over it with the Git backend, so that what we write is Git's own objects.
class GitMirror {
 public:
  GitMirror() = default;

  const GitRepoFixture& repo() const { return repo_; }

  // One commit per (listing, parent commits), written in order by one `git fast-import`; each
  // parent is a commit id or "#k" for the k-th commit of this call.
  std::vector<std::string> commit_all(
      const std::vector<std::pair<Files, std::vector<std::string>>>& commits) {
    std::string stream;
    for (std::size_t i = 0; i < commits.size(); ++i) {
      const auto& [files, parents] = commits[i];
      stream +=
          "reset refs/heads/import\ncommit refs/heads/import\nmark :" + std::to_string(i + 1) +
          "\ncommitter Dev <dev@example.com> 1700000000 +0000\ndata 1\nm\n";
      for (std::size_t k = 0; k < parents.size(); ++k) {
        const std::string& parent = parents[k];
        const std::string ref = parent.starts_with("#")
                                    ? ":" + std::to_string(std::stoul(parent.substr(1)) + 1)
                                    : parent;
        stream += (k == 0 ? "from " : "merge ") + ref + "\n";
      }
      stream += "deleteall\n";
      for (const auto& [path, content] : files) {
        std::string mode = "100644";
        std::string_view data = content;
        if (content.starts_with("x:")) {
          mode = "100755";
          data.remove_prefix(2);
        } else if (content.starts_with("l:")) {
          mode = "120000";
          data.remove_prefix(2);
        }
        stream += "M " + mode + " inline " + path + "\ndata " + std::to_string(data.size()) + "\n";
        stream += data;
        stream += "\n";
      }
    }
    const std::filesystem::path marks = repo_.dir() / "marks";
    repo_.git({"fast-import", "--quiet", "--force", "--export-marks=" + marks.string()}, stream);
    std::vector<std::string> ids(commits.size());
    const std::string text = read_file(marks);
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      const std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      const std::size_t space = line.find(' ');
      ids[std::stoul(line.substr(1, space - 1)) - 1] = line.substr(space + 1);
    }
    return ids;
  }

  std::string commit(const Files& files, std::vector<std::string> parents = {}) {
    return commit_all({{files, std::move(parents)}}).front();
  }

  std::string tree(const std::string& rev) const { return repo_.rev_parse(rev + "^{tree}"); }

  // The tree `git merge-tree --write-tree` makes of two commits (their merge base as the base,
  // without rename detection), and whether it merged cleanly.
  std::pair<bool, std::string> merge_tree(const std::string& a, const std::string& b) const {
    const ProcessOutput out =
        repo_.git_unchecked({"-c", "merge.renames=false", "-c", "diff.renames=false", "merge-tree",
                             "--write-tree", a, b});
    EXPECT_TRUE(out.exit_code == 0 || out.exit_code == 1) << out.stderr_data;
    return {out.exit_code == 0, out.stdout_data.substr(0, out.stdout_data.find('\n'))};
  }

  // A store over this repository with the Git backend (made once).
  const std::shared_ptr<Store>& store() {
    if (!store_) {
      StackedConfig config = stacked_config_with_defaults();
      add_config_layer(config, parse_config_layer(ConfigSource::User,
                                                  "user.name = \"Test User\"\n"
                                                  "user.email = \"test@example.com\"\n"));
      const std::filesystem::path store_dir = repo_.dir() / "store";
      std::filesystem::create_directory(store_dir);
      store_ = Store::create(git_backend_init_external_repo(settings_from_config(std::move(config)),
                                                            store_dir, repo_.git_dir()),
                             nullptr, FileMergeSettings{});
    }
    return store_;
  }

  TreeId tree_id(const std::string& rev) const { return TreeId(*full_hex_decode(tree(rev))); }

 private:
  GitRepoFixture repo_;
  std::shared_ptr<Store> store_;
};

}  // namespace qv::testing
