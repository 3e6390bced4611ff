// Ids of stored objects: commits, changes, trees, file contents, symlink targets, copy-tracking
// records, operations and views.
//
// An id is an owned byte string whose length the store that made it decides (20-byte commit ids in
// the Git-backed store, 64-byte digests in the native store and the operation log, 16-byte change
// ids). Each kind is a type of its own so that a tree id cannot be passed where a commit id is
// expected. Ids compare and sort as their bytes (a proper prefix first) and hash by their bytes.
//
// Text forms: the display and `object_id_hex` are lowercase hex; a change id is shown to users in
// reverse hex (see hex_util.h) while its debug form keeps forward hex. The debug form is the tuple
// form `CommitId("0123abcd")`.
//
// Threading: ids are values; a const id may be read from any number of threads.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <concepts>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/debug_string.h"
#include "qv/core/hex_util.h"

namespace qv {

template <class Derived>
class ObjectId {
 public:
  ObjectId() = default;
  explicit ObjectId(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit ObjectId(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}

  ByteView bytes() const { return bytes_; }
  const std::vector<std::uint8_t>& byte_vector() const { return bytes_; }
  // The bytes as a (not necessarily printable) string view, for hashing and keyed lookups.
  std::string_view byte_string() const { return as_string_view(bytes_); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string hex() const { return hex_encode(bytes_); }

  friend bool operator==(const Derived& a, const Derived& b) { return a.bytes_ == b.bytes_; }
  friend std::strong_ordering operator<=>(const Derived& a, const Derived& b) {
    return a.bytes_ <=> b.bytes_;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

class CommitId final : public ObjectId<CommitId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "CommitId";
};

class ChangeId final : public ObjectId<ChangeId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "ChangeId";
  // The form users see and type, also stored in the Git `change-id` commit header.
  std::string reverse_hex() const { return encode_reverse_hex(bytes()); }
};

class TreeId final : public ObjectId<TreeId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "TreeId";
};

class FileId final : public ObjectId<FileId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "FileId";
};

class SymlinkId final : public ObjectId<SymlinkId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "SymlinkId";
};

class CopyId final : public ObjectId<CopyId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "CopyId";
};

class OperationId final : public ObjectId<OperationId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "OperationId";
};

class ViewId final : public ObjectId<ViewId> {
 public:
  using ObjectId::ObjectId;
  static constexpr std::string_view kTypeName = "ViewId";
};

template <class Id>
concept ObjectIdType = std::derived_from<Id, ObjectId<Id>>;

template <ObjectIdType Id>
std::string object_id_hex(const Id& id) {
  return id.hex();
}

template <ObjectIdType Id>
Id object_id_from_bytes(ByteView bytes) {
  return Id(bytes);
}

namespace detail {
std::vector<std::uint8_t> decode_known_hex(std::string_view hex);
}  // namespace detail

// For hex text known to be valid (constants): anything else is a broken invariant.
template <ObjectIdType Id>
Id object_id_from_hex(std::string_view hex) {
  return Id(detail::decode_known_hex(hex));
}

// The text that the display form shows: forward hex, reverse hex for a change id.
template <ObjectIdType Id>
std::string id_display_text(const Id& id) {
  return id.hex();
}
inline std::string id_display_text(const ChangeId& id) { return id.reverse_hex(); }

template <ObjectIdType Id>
std::string debug_string(const Id& id) {
  return debug_tuple(Id::kTypeName, id.hex());
}

class ContentHasher;
namespace detail {
void hash_id_bytes(ContentHasher& h, ByteView bytes);
}  // namespace detail

// Content hashing (content_hash.h): an id is written as a byte string.
template <ObjectIdType Id>
void hash_content(ContentHasher& h, const Id& id) {
  detail::hash_id_bytes(h, id.bytes());
}

template <ObjectIdType Id>
std::ostream& operator<<(std::ostream& os, const Id& id) {
  return os << debug_string(id);
}

}  // namespace qv

// Display through {fmt}: width and precision apply to the hex text ("{:.12}" gives 12 digits).
template <qv::ObjectIdType Id>
struct fmt::formatter<Id> : fmt::formatter<std::string_view> {
  auto format(const Id& id, fmt::format_context& ctx) const {
    std::string text = qv::id_display_text(id);
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};

template <qv::ObjectIdType Id>
struct std::hash<Id> {
  std::size_t operator()(const Id& id) const noexcept {
    return std::hash<std::string_view>()(id.byte_string());
  }
};
