// Messages of the native commit store: one `Commit` or one `Tree` per object file, with no header
// or length prefix. Conversion to and from the backend's commit and tree records lies with the
// native backend.
//
// Field numbers ("opt" = written whenever set):
//   Commit:    1 parents repeated bytes, 2 predecessors repeated bytes,
//              3 root_tree repeated bytes (one tree id per term), 4 change_id bytes,
//              5 description string, 6 author Signature, 7 committer Signature,
//              9 secure_sig bytes (opt), 10 conflict_labels repeated string; 8 unused
//   Signature: 1 name string, 2 email string, 3 timestamp Timestamp
//   Timestamp: see timestamp.h
//   Tree:      1 entries repeated Entry
//   Entry:     1 name string, 2 value TreeValue
//   TreeValue: oneof value: 2 File File, 3 SymlinkId bytes, 4 TreeId bytes
//   File:      1 id bytes, 2 executable bool, 3 copy_id bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/proto/message.h"
#include "qv/proto/timestamp.h"

namespace qv::proto::simple_store {

using proto::operator<<;

using Timestamp = proto::Timestamp;

struct Signature {
  std::string name;
  std::string email;
  std::optional<Timestamp> timestamp;

  static constexpr auto kSchema =
      proto::schema("Signature", proto::field<proto::String>(1, "name", &Signature::name),
                    proto::field<proto::String>(2, "email", &Signature::email),
                    proto::field<proto::Message<Timestamp>>(3, "timestamp", &Signature::timestamp));
  bool operator==(const Signature&) const = default;
};

struct Commit {
  std::vector<std::string> parents;
  std::vector<std::string> predecessors;
  std::vector<std::string> root_tree;
  std::string change_id;
  std::string description;
  std::optional<Signature> author;
  std::optional<Signature> committer;
  // Unset for an unsigned commit; set (possibly empty) for a signed one.
  std::optional<std::string> secure_sig;
  std::vector<std::string> conflict_labels;

  static constexpr auto kSchema =
      proto::schema("Commit", proto::field<proto::Bytes>(1, "parents", &Commit::parents),
                    proto::field<proto::Bytes>(2, "predecessors", &Commit::predecessors),
                    proto::field<proto::Bytes>(3, "root_tree", &Commit::root_tree),
                    proto::field<proto::Bytes>(4, "change_id", &Commit::change_id),
                    proto::field<proto::String>(5, "description", &Commit::description),
                    proto::field<proto::Message<Signature>>(6, "author", &Commit::author),
                    proto::field<proto::Message<Signature>>(7, "committer", &Commit::committer),
                    proto::field<proto::Bytes>(9, "secure_sig", &Commit::secure_sig),
                    proto::field<proto::String>(10, "conflict_labels", &Commit::conflict_labels));
  bool operator==(const Commit&) const = default;
};

struct TreeValue {
  struct File {
    std::string id;
    bool executable = false;
    std::string copy_id;

    static constexpr auto kSchema =
        proto::schema("File", proto::field<proto::Bytes>(1, "id", &File::id),
                      proto::field<proto::Bool>(2, "executable", &File::executable),
                      proto::field<proto::Bytes>(3, "copy_id", &File::copy_id));
    bool operator==(const File&) const = default;
  };

  static constexpr size_t kFile = 1;
  static constexpr size_t kSymlinkId = 2;
  static constexpr size_t kTreeId = 3;
  std::variant<std::monostate, File, std::string, std::string> value;

  static constexpr auto kSchema =
      proto::schema("TreeValue", proto::oneof("value", &TreeValue::value,
                                              proto::alternative<proto::Message<File>>(2, "File"),
                                              proto::alternative<proto::Bytes>(3, "SymlinkId"),
                                              proto::alternative<proto::Bytes>(4, "TreeId")));
  bool operator==(const TreeValue&) const = default;
};

struct Tree {
  struct Entry {
    std::string name;
    std::optional<TreeValue> value;

    static constexpr auto kSchema =
        proto::schema("Entry", proto::field<proto::String>(1, "name", &Entry::name),
                      proto::field<proto::Message<TreeValue>>(2, "value", &Entry::value));
    bool operator==(const Entry&) const = default;
  };

  std::vector<Entry> entries;

  static constexpr auto kSchema =
      proto::schema("Tree", proto::field<proto::Message<Entry>>(1, "entries", &Tree::entries));
  bool operator==(const Tree&) const = default;
};

}  // namespace qv::proto::simple_store

// Every message of the schema, to declare their codecs here and compile them once, in
// simple_store.cpp.
#define QV_SIMPLE_STORE_MESSAGES(CODEC) \
  CODEC(simple_store::Signature);       \
  CODEC(simple_store::Commit);          \
  CODEC(simple_store::TreeValue::File); \
  CODEC(simple_store::TreeValue);       \
  CODEC(simple_store::Tree::Entry);     \
  CODEC(simple_store::Tree)

namespace qv::proto {

QV_SIMPLE_STORE_MESSAGES(QV_PROTO_EXTERN_CODEC);

}  // namespace qv::proto
