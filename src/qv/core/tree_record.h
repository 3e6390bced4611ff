// The stored record of one directory: its entries sorted by name in byte order, each with the value
// of the entry (a file, a symlink, a subdirectory or a Git submodule).
//
// Threading: values; shared records are only read.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"

namespace qv {

class TreeValue {
 public:
  struct File {
    FileId id;
    bool executable = false;
    CopyId copy_id;
    friend bool operator==(const File&, const File&) = default;
  };
  struct Symlink {
    SymlinkId id;
    friend bool operator==(const Symlink&, const Symlink&) = default;
  };
  // A subdirectory.
  struct Tree {
    TreeId id;
    friend bool operator==(const Tree&, const Tree&) = default;
  };
  struct GitSubmodule {
    CommitId id;
    friend bool operator==(const GitSubmodule&, const GitSubmodule&) = default;
  };
  // In this order; the order numbers the variants in stored and hashed forms.
  using Variant = std::variant<File, Symlink, Tree, GitSubmodule>;

  TreeValue(File file) : value_(std::move(file)) {}                    // NOLINT
  TreeValue(Symlink symlink) : value_(std::move(symlink)) {}           // NOLINT
  TreeValue(Tree tree) : value_(std::move(tree)) {}                    // NOLINT
  TreeValue(GitSubmodule submodule) : value_(std::move(submodule)) {}  // NOLINT

  const Variant& variant() const { return value_; }
  const File* as_file() const { return std::get_if<File>(&value_); }
  const Symlink* as_symlink() const { return std::get_if<Symlink>(&value_); }
  const Tree* as_tree() const { return std::get_if<Tree>(&value_); }
  const GitSubmodule* as_git_submodule() const { return std::get_if<GitSubmodule>(&value_); }

  friend bool operator==(const TreeValue&, const TreeValue&) = default;

 private:
  Variant value_;
};

struct TreeEntry {
  RepoPathComponent name;
  TreeValue value;

  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

class Tree {
 public:
  // No entries.
  Tree() = default;
  // `entries` must be sorted by name in byte order, without a name twice.
  static Tree from_sorted_entries(std::vector<TreeEntry> entries);
  // Sorts `entries`; nothing when a name occurs twice.
  static std::optional<Tree> from_entries(std::vector<TreeEntry> entries);

  const std::vector<TreeEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const Tree&, const Tree&) = default;

 private:
  explicit Tree(std::vector<TreeEntry> entries) : entries_(std::move(entries)) {}

  std::vector<TreeEntry> entries_;
};

// The value of the entry named `name`, or nullptr; a binary search over the sorted entries.
const TreeValue* tree_entry_by_name(const Tree& tree, std::string_view name);

class ContentHasher;
// Content hashing (content_hash.h): the variant number, then its fields; a tree's entries in order,
// each as its name then its value.
void hash_content(ContentHasher& h, const TreeValue::File& file);
void hash_content(ContentHasher& h, const TreeValue::Symlink& symlink);
void hash_content(ContentHasher& h, const TreeValue::Tree& tree);
void hash_content(ContentHasher& h, const TreeValue::GitSubmodule& submodule);
void hash_content(ContentHasher& h, const TreeValue& value);
void hash_content(ContentHasher& h, const TreeEntry& entry);
void hash_content(ContentHasher& h, const Tree& tree);

}  // namespace qv
