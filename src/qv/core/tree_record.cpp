/*
 * Builds directory records whose entries stand in strict byte order of name, finds an entry by
 * binary search, and feeds records to the content hasher. Both factories establish the order
 * before the private constructor runs, and the lookup relies on it. The hash overloads nest: a
 * tree passes on its entries, an entry its name and value, a value its variant.
 */
#include "qv/core/tree_record.h"

#include <algorithm>

#include "qv/core/content_hash.h"

namespace qv {

namespace {

bool name_less(const TreeEntry& a, const TreeEntry& b) {
  return a.name.as_string() < b.name.as_string();
}

// Searches for neighbours whose first name is not less than the second, so one pass catches a
// wrong order ("b", "a") and a duplicate ("a", "a") alike. An empty list passes.
bool sorted_and_unique(const std::vector<TreeEntry>& entries) {
  return std::adjacent_find(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
           return !name_less(a, b);
         }) == entries.end();
}

}  // namespace

Tree Tree::from_sorted_entries(std::vector<TreeEntry> entries) {
  QV_ASSERT(sorted_and_unique(entries), "tree entries must be sorted by name without duplicates");
  return Tree(std::move(entries));
}

std::optional<Tree> Tree::from_entries(std::vector<TreeEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), name_less);
  // After the sort only a repeated name can fail this.
  if (!sorted_and_unique(entries)) return std::nullopt;
  return Tree(std::move(entries));
}

const TreeValue* tree_entry_by_name(const Tree& tree, std::string_view name) {
  const auto& entries = tree.entries();
  auto it = std::lower_bound(
      entries.begin(), entries.end(), name,
      [](const TreeEntry& e, std::string_view n) { return e.name.as_string() < n; });
  // The search stops at the first name not below `name`: for "ab" among "a" and "b" that is "b",
  // hence the equality test.
  if (it == entries.end() || it->name.as_string() != name) return nullptr;
  return &it->value;
}

void hash_content(ContentHasher& h, const TreeValue::File& file) {
  hash_fields(h, file.id, file.executable, file.copy_id);
}
void hash_content(ContentHasher& h, const TreeValue::Symlink& symlink) {
  hash_content(h, symlink.id);
}
void hash_content(ContentHasher& h, const TreeValue::Tree& tree) { hash_content(h, tree.id); }
void hash_content(ContentHasher& h, const TreeValue::GitSubmodule& submodule) {
  hash_content(h, submodule.id);
}
void hash_content(ContentHasher& h, const TreeValue& value) { hash_content(h, value.variant()); }
void hash_content(ContentHasher& h, const TreeEntry& entry) {
  hash_fields(h, entry.name.as_string(), entry.value);
}
void hash_content(ContentHasher& h, const Tree& tree) { hash_content(h, tree.entries()); }

}  // namespace qv
