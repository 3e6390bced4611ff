// Raw Git tree objects, read and written by the Git-backed store itself so that every entry of a
// tree fetched from elsewhere is checked before it becomes a `Tree`.
//
// Layout (Git's tree encoding): entries back to back, each
//   <mode in octal, no leading zeros> SP <name bytes> NUL <20-byte object id>
// in Git's tree order: names compared byte by byte, where a name that ends first counts as if it
// went on with "/" when the entry is a tree, and as ending otherwise (so "a.txt" < tree "a" <
// "a0", while file "a" < "a.txt").
//
// Modes and values (the modes written are git_tree_entry_mode's):
//   written   read as
//   100644    File; also any other mode of type 100000 without the owner-execute bit (100664)
//   100755    File, executable; any mode of type 100000 with the owner-execute bit (100775)
//   120000    Symlink (type 120000)
//   40000     Tree (type 040000, and also 140000)
//   160000    GitSubmodule, and every other mode
//
// A tree whose bytes are cut short, whose mode is not an octal number, or whose entry name is
// empty or holds "/" is a GitObjectFormatError.
//
// Names Git refuses in a tree (git fsck reports them, checkout will not write them): "." and "..",
// and every name a file system may resolve to ".git": ".git" or its short name "git~1" in any
// case of ASCII letters, followed only by dots and spaces up to the end, a stream suffix (":...")
// or a separator ("\\" or "/"), as NTFS reads names; and ".git" in any case with any of the code
// points HFS+ leaves out of names (U+200C to U+200F, U+202A to U+202E, U+206A to U+206F, U+FEFF)
// anywhere in it.
//
// Threading: stateless functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/tree_record.h"
#include "qv/git/git_tree_entry_mode.h"
#include "qv/store/git_commit_object.h"

namespace qv {

struct GitTreeEntry {
  std::string name;
  std::uint32_t mode = 0;
  // 20 bytes.
  std::vector<std::uint8_t> id;
  friend bool operator==(const GitTreeEntry&, const GitTreeEntry&) = default;
};

// Throws GitObjectFormatError.
std::vector<GitTreeEntry> parse_git_tree(std::string_view raw);
// The entries must be in Git's tree order.
std::string encode_git_tree(const std::vector<GitTreeEntry>& entries);
// Sorts into Git's tree order.
void sort_git_tree_entries(std::vector<GitTreeEntry>& entries);

// Whether Git refuses `name` as the name of a tree entry (see above).
bool is_git_refused_entry_name(std::string_view name);

// The value of an entry of this mode pointing at `id`.
TreeValue tree_value_from_git_mode(std::uint32_t mode, std::vector<std::uint8_t> id);

}  // namespace qv
