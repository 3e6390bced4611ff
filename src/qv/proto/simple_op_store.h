// Messages of the operation store: one `Operation` or one `View` per file, with no header or
// length prefix. Conversion to and from the in-memory operation and view records lies with the
// operation store; these are the stored shapes only.
//
// Field numbers (messages in declaration order; "opt" = written whenever set):
//   Operation:          1 view_id bytes, 2 parents repeated bytes, 3 metadata OperationMetadata,
//                       4 commit_predecessors repeated CommitPredecessors,
//                       5 stores_commit_predecessors bool
//   CommitPredecessors: 1 commit_id bytes, 2 predecessor_ids repeated bytes
//   OperationMetadata:  1 start_time Timestamp, 2 end_time Timestamp, 3 description string,
//                       4 hostname string, 5 username string, 7 is_snapshot bool,
//                       6 tags map<string, string>
//   Timestamp:          see timestamp.h
//   View:               1 head_ids repeated bytes, 2 wc_commit_id bytes (legacy),
//                       8 wc_commit_ids map<string, bytes>, 5 bookmarks repeated Bookmark,
//                       6 local_tags repeated Tag, 11 remote_views repeated RemoteView,
//                       3 git_refs repeated GitRef, 7 git_head_legacy bytes (legacy),
//                       9 git_head RefTarget, 12 has_git_refs_migrated_to_remote_tags bool;
//                       4 and 10 unused
//   Bookmark:           1 name string, 2 local_target RefTarget,
//                       3 remote_bookmarks repeated RemoteBookmark
//   RemoteBookmark:     1 remote_name string, 2 target RefTarget, 3 state RemoteRefState (opt)
//   Tag:                1 name string, 2 target RefTarget
//   RemoteView:         1 name string, 2 bookmarks repeated RemoteRef, 3 tags repeated RemoteRef
//   RemoteRef:          1 name string, 2 target_terms repeated RefTargetTerm,
//                       3 state RemoteRefState
//   RefTargetTerm:      1 value bytes (opt)
//   GitRef:             1 name string, 2 commit_id bytes (legacy), 3 target RefTarget
//   RefTarget:          oneof value: 1 CommitId bytes (legacy),
//                       2 ConflictLegacy RefConflictLegacy (legacy), 3 Conflict RefConflict
//   RefConflictLegacy:  1 removes repeated bytes, 2 adds repeated bytes
//   RefConflict:        1 removes repeated Term, 2 adds repeated Term
//   Term:               1 value bytes (opt)
//   RemoteRefState:     New = 0, Tracked = 1
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/proto/message.h"
#include "qv/proto/timestamp.h"

namespace qv::proto::simple_op_store {

using proto::operator<<;

// May hold any 32-bit number: the file says what it says, the reader decides what is valid.
enum class RemoteRefState : int32_t { New = 0, Tracked = 1 };

constexpr std::string_view proto_enum_name(RemoteRefState state) {
  switch (state) {
    case RemoteRefState::New:
      return "New";
    case RemoteRefState::Tracked:
      return "Tracked";
  }
  return {};
}

using Timestamp = proto::Timestamp;

struct OperationMetadata {
  std::optional<Timestamp> start_time;
  std::optional<Timestamp> end_time;
  std::string description;
  std::string hostname;
  std::string username;
  bool is_snapshot = false;
  std::map<std::string, std::string> tags;

  static constexpr auto kSchema = proto::schema(
      "OperationMetadata",
      proto::field<proto::Message<Timestamp>>(1, "start_time", &OperationMetadata::start_time),
      proto::field<proto::Message<Timestamp>>(2, "end_time", &OperationMetadata::end_time),
      proto::field<proto::String>(3, "description", &OperationMetadata::description),
      proto::field<proto::String>(4, "hostname", &OperationMetadata::hostname),
      proto::field<proto::String>(5, "username", &OperationMetadata::username),
      proto::field<proto::Bool>(7, "is_snapshot", &OperationMetadata::is_snapshot),
      proto::field<proto::Map<proto::String, proto::String>>(6, "tags", &OperationMetadata::tags));
  bool operator==(const OperationMetadata&) const = default;
};

struct CommitPredecessors {
  std::string commit_id;
  std::vector<std::string> predecessor_ids;

  static constexpr auto kSchema = proto::schema(
      "CommitPredecessors",
      proto::field<proto::Bytes>(1, "commit_id", &CommitPredecessors::commit_id),
      proto::field<proto::Bytes>(2, "predecessor_ids", &CommitPredecessors::predecessor_ids));
  bool operator==(const CommitPredecessors&) const = default;
};

struct Operation {
  std::string view_id;
  std::vector<std::string> parents;
  std::optional<OperationMetadata> metadata;
  std::vector<CommitPredecessors> commit_predecessors;
  bool stores_commit_predecessors = false;

  static constexpr auto kSchema = proto::schema(
      "Operation", proto::field<proto::Bytes>(1, "view_id", &Operation::view_id),
      proto::field<proto::Bytes>(2, "parents", &Operation::parents),
      proto::field<proto::Message<OperationMetadata>>(3, "metadata", &Operation::metadata),
      proto::field<proto::Message<CommitPredecessors>>(4, "commit_predecessors",
                                                       &Operation::commit_predecessors),
      proto::field<proto::Bool>(5, "stores_commit_predecessors",
                                &Operation::stores_commit_predecessors));
  bool operator==(const Operation&) const = default;
};

struct RefConflictLegacy {
  std::vector<std::string> removes;
  std::vector<std::string> adds;

  static constexpr auto kSchema = proto::schema(
      "RefConflictLegacy", proto::field<proto::Bytes>(1, "removes", &RefConflictLegacy::removes),
      proto::field<proto::Bytes>(2, "adds", &RefConflictLegacy::adds));
  bool operator==(const RefConflictLegacy&) const = default;
};

struct RefConflict {
  // One term; an unset value is an absent term.
  struct Term {
    std::optional<std::string> value;

    static constexpr auto kSchema =
        proto::schema("Term", proto::field<proto::Bytes>(1, "value", &Term::value));
    bool operator==(const Term&) const = default;
  };

  std::vector<Term> removes;
  std::vector<Term> adds;

  static constexpr auto kSchema = proto::schema(
      "RefConflict", proto::field<proto::Message<Term>>(1, "removes", &RefConflict::removes),
      proto::field<proto::Message<Term>>(2, "adds", &RefConflict::adds));
  bool operator==(const RefConflict&) const = default;
};

struct RefTarget {
  static constexpr size_t kCommitId = 1;
  static constexpr size_t kConflictLegacy = 2;
  static constexpr size_t kConflict = 3;
  std::variant<std::monostate, std::string, RefConflictLegacy, RefConflict> value;

  static constexpr auto kSchema = proto::schema(
      "RefTarget",
      proto::oneof("value", &RefTarget::value, proto::alternative<proto::Bytes>(1, "CommitId"),
                   proto::alternative<proto::Message<RefConflictLegacy>>(2, "ConflictLegacy"),
                   proto::alternative<proto::Message<RefConflict>>(3, "Conflict")));
  bool operator==(const RefTarget&) const = default;
};

struct RemoteBookmark {
  std::string remote_name;
  std::optional<RefTarget> target;
  // Unset when the state was not recorded.
  std::optional<RemoteRefState> state;

  static constexpr auto kSchema = proto::schema(
      "RemoteBookmark", proto::field<proto::String>(1, "remote_name", &RemoteBookmark::remote_name),
      proto::field<proto::Message<RefTarget>>(2, "target", &RemoteBookmark::target),
      proto::field<proto::Enum<RemoteRefState>>(3, "state", &RemoteBookmark::state));
  bool operator==(const RemoteBookmark&) const = default;
};

struct Bookmark {
  std::string name;
  std::optional<RefTarget> local_target;
  std::vector<RemoteBookmark> remote_bookmarks;

  static constexpr auto kSchema = proto::schema(
      "Bookmark", proto::field<proto::String>(1, "name", &Bookmark::name),
      proto::field<proto::Message<RefTarget>>(2, "local_target", &Bookmark::local_target),
      proto::field<proto::Message<RemoteBookmark>>(3, "remote_bookmarks",
                                                   &Bookmark::remote_bookmarks));
  bool operator==(const Bookmark&) const = default;
};

struct Tag {
  std::string name;
  std::optional<RefTarget> target;

  static constexpr auto kSchema =
      proto::schema("Tag", proto::field<proto::String>(1, "name", &Tag::name),
                    proto::field<proto::Message<RefTarget>>(2, "target", &Tag::target));
  bool operator==(const Tag&) const = default;
};

struct RefTargetTerm {
  // Unset is an absent term.
  std::optional<std::string> value;

  static constexpr auto kSchema =
      proto::schema("RefTargetTerm", proto::field<proto::Bytes>(1, "value", &RefTargetTerm::value));
  bool operator==(const RefTargetTerm&) const = default;
};

struct RemoteRef {
  std::string name;
  std::vector<RefTargetTerm> target_terms;
  RemoteRefState state = RemoteRefState::New;

  static constexpr auto kSchema = proto::schema(
      "RemoteRef", proto::field<proto::String>(1, "name", &RemoteRef::name),
      proto::field<proto::Message<RefTargetTerm>>(2, "target_terms", &RemoteRef::target_terms),
      proto::field<proto::Enum<RemoteRefState>>(3, "state", &RemoteRef::state));
  bool operator==(const RemoteRef&) const = default;
};

struct RemoteView {
  std::string name;
  std::vector<RemoteRef> bookmarks;
  std::vector<RemoteRef> tags;

  static constexpr auto kSchema =
      proto::schema("RemoteView", proto::field<proto::String>(1, "name", &RemoteView::name),
                    proto::field<proto::Message<RemoteRef>>(2, "bookmarks", &RemoteView::bookmarks),
                    proto::field<proto::Message<RemoteRef>>(3, "tags", &RemoteView::tags));
  bool operator==(const RemoteView&) const = default;
};

struct GitRef {
  std::string name;
  // Legacy single commit id; current writers use `target`.
  std::string commit_id;
  std::optional<RefTarget> target;

  static constexpr auto kSchema =
      proto::schema("GitRef", proto::field<proto::String>(1, "name", &GitRef::name),
                    proto::field<proto::Bytes>(2, "commit_id", &GitRef::commit_id),
                    proto::field<proto::Message<RefTarget>>(3, "target", &GitRef::target));
  bool operator==(const GitRef&) const = default;
};

struct View {
  std::vector<std::string> head_ids;
  // Legacy single working-copy commit of the one-workspace form.
  std::string wc_commit_id;
  std::map<std::string, std::string> wc_commit_ids;
  std::vector<Bookmark> bookmarks;
  std::vector<Tag> local_tags;
  std::vector<RemoteView> remote_views;
  std::vector<GitRef> git_refs;
  // Legacy Git HEAD as a plain commit id.
  std::string git_head_legacy;
  std::optional<RefTarget> git_head;
  bool has_git_refs_migrated_to_remote_tags = false;

  static constexpr auto kSchema = proto::schema(
      "View", proto::field<proto::Bytes>(1, "head_ids", &View::head_ids),
      proto::field<proto::Bytes>(2, "wc_commit_id", &View::wc_commit_id),
      proto::field<proto::Map<proto::String, proto::Bytes>>(8, "wc_commit_ids",
                                                            &View::wc_commit_ids),
      proto::field<proto::Message<Bookmark>>(5, "bookmarks", &View::bookmarks),
      proto::field<proto::Message<Tag>>(6, "local_tags", &View::local_tags),
      proto::field<proto::Message<RemoteView>>(11, "remote_views", &View::remote_views),
      proto::field<proto::Message<GitRef>>(3, "git_refs", &View::git_refs),
      proto::field<proto::Bytes>(7, "git_head_legacy", &View::git_head_legacy),
      proto::field<proto::Message<RefTarget>>(9, "git_head", &View::git_head),
      proto::field<proto::Bool>(12, "has_git_refs_migrated_to_remote_tags",
                                &View::has_git_refs_migrated_to_remote_tags));
  bool operator==(const View&) const = default;
};

}  // namespace qv::proto::simple_op_store

// Every message of the schema, to declare their codecs here and compile them once, in
// simple_op_store.cpp.
#define QV_SIMPLE_OP_STORE_MESSAGES(CODEC)    \
  CODEC(simple_op_store::OperationMetadata);  \
  CODEC(simple_op_store::CommitPredecessors); \
  CODEC(simple_op_store::Operation);          \
  CODEC(simple_op_store::RefConflictLegacy);  \
  CODEC(simple_op_store::RefConflict::Term);  \
  CODEC(simple_op_store::RefConflict);        \
  CODEC(simple_op_store::RefTarget);          \
  CODEC(simple_op_store::RemoteBookmark);     \
  CODEC(simple_op_store::Bookmark);           \
  CODEC(simple_op_store::Tag);                \
  CODEC(simple_op_store::RefTargetTerm);      \
  CODEC(simple_op_store::RemoteRef);          \
  CODEC(simple_op_store::RemoteView);         \
  CODEC(simple_op_store::GitRef);             \
  CODEC(simple_op_store::View)

namespace qv::proto {

QV_SIMPLE_OP_STORE_MESSAGES(QV_PROTO_EXTERN_CODEC);

}  // namespace qv::proto
