#include "qv/op/simple_op_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/core/leftover_files.h"
#include "qv/core/log.h"
#include "qv/core/utf8.h"
#include "qv/op/dir_entries.h"
#include "qv/op/view.h"
#include "qv/proto/decode_error.h"

namespace qv {

namespace fs = std::filesystem;
namespace msg = proto::simple_op_store;

namespace {

constexpr std::string_view kLogTarget = "qv_lib::simple_op_store";
constexpr std::string_view kOperationType = "operation";
constexpr std::string_view kViewType = "view";

std::string bytes_of(ByteView bytes) { return std::string(as_string_view(bytes)); }

template <class Id>
Id id_of(const std::string& bytes) {
  return Id(as_byte_view(bytes));
}

// ---- records to messages ----

msg::Timestamp timestamp_to_message(const Timestamp& timestamp) {
  return msg::Timestamp{.millis_since_epoch = timestamp.timestamp,
                        .tz_offset = timestamp.tz_offset};
}

Timestamp timestamp_from_message(const std::optional<msg::Timestamp>& message) {
  if (!message) return Timestamp{};
  return Timestamp{message->millis_since_epoch, message->tz_offset};
}

std::optional<std::string> term_to_message(const std::optional<CommitId>& term) {
  if (!term) return std::nullopt;
  return bytes_of(term->bytes());
}

std::optional<CommitId> term_from_message(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return id_of<CommitId>(*value);
}

// The target of the `count` terms `term_at(0)`, `term_at(1)`, ...; `count` is odd. Most targets
// are a single term, which needs no term list.
template <class TermAt>
RefTarget target_of_terms(std::size_t count, TermAt term_at) {
  if (count == 1) return RefTarget::from_merge(RefTarget::Merge::resolved(term_at(0)));
  std::vector<std::optional<CommitId>> terms;
  terms.reserve(count);
  for (std::size_t i = 0; i < count; ++i) terms.push_back(term_at(i));
  return RefTarget::from_merge(RefTarget::Merge::from_terms(std::move(terms)));
}

msg::RemoteRefState state_to_message(RemoteRefState state) {
  return state == RemoteRefState::Tracked ? msg::RemoteRefState::Tracked : msg::RemoteRefState::New;
}

RemoteRefState state_from_message(msg::RemoteRefState state) {
  switch (static_cast<std::int32_t>(state)) {
    case 0:
      return RemoteRefState::New;
    case 1:
      return RemoteRefState::Tracked;
    default:
      throw RecordConversionError::invalid_remote_ref_state_value(static_cast<std::int32_t>(state));
  }
}

std::vector<msg::RemoteRef> remote_refs_to_message(const RemoteRefMap& refs) {
  std::vector<msg::RemoteRef> out;
  out.reserve(refs.size());
  for (const auto& [name, ref] : refs) {
    msg::RemoteRef& stored = out.emplace_back();
    stored.name = name.str();
    for (const std::optional<CommitId>& term : ref.target.as_merge().terms()) {
      stored.target_terms.push_back({term_to_message(term)});
    }
    stored.state = state_to_message(ref.state);
  }
  return out;
}

// Takes the names over.
RemoteRefMap remote_refs_from_message(std::vector<msg::RemoteRef>& stored) {
  RemoteRefMap refs;
  for (msg::RemoteRef& ref : stored) {
    const std::vector<msg::RefTargetTerm>& terms = ref.target_terms;
    if (terms.size() % 2 == 0) {
      throw RecordConversionError::even_number_of_ref_target_terms(terms.size());
    }
    RemoteRef value{
        target_of_terms(terms.size(),
                        [&](std::size_t i) { return term_from_message(terms[i].value); }),
        state_from_message(ref.state)};
    insert_or_assign_last(refs, RefNameBuf(std::move(ref.name)), std::move(value));
  }
  return refs;
}

// adds[0] (absent without adds), then removes[k] and adds[k + 1] while either list goes on, a
// missing element being an absent term.
RefTarget merge_from_legacy_lists(const msg::RefConflictLegacy& legacy) {
  auto term = [](const std::vector<std::string>& list, std::size_t i) -> std::optional<CommitId> {
    if (i >= list.size()) return std::nullopt;
    return id_of<CommitId>(list[i]);
  };
  std::vector<std::optional<CommitId>> terms;
  terms.push_back(term(legacy.adds, 0));
  for (std::size_t k = 0; k < legacy.removes.size() || k + 1 < legacy.adds.size(); ++k) {
    terms.push_back(term(legacy.removes, k));
    terms.push_back(term(legacy.adds, k + 1));
  }
  return RefTarget::from_merge(RefTarget::Merge::from_terms(std::move(terms)));
}

// Git-tracking tags used to be kept only as Git refs under "refs/tags/"; they are now tracked
// tags of the remote "git".
void migrate_git_tracking_tags(View& view) {
  QV_LOG_EVENT(LogLevel::Info, kLogTarget, "migrating Git-tracking tags");
  constexpr std::string_view kTagPrefix = "refs/tags/";
  RemoteRefMap tags;
  for (const auto& [name, target] : view.git_refs) {
    if (!name.as_str().starts_with(kTagPrefix)) continue;
    std::string_view tag = name.as_str().substr(kTagPrefix.size());
    // A ref name never ends with "/"; a file that says otherwise is damaged.
    if (tag.empty()) throw RecordConversionError::empty_git_tag_name();
    tags.insert_or_assign(RefNameBuf(tag), RemoteRef{target, RemoteRefState::Tracked});
  }
  if (tags.empty()) return;
  RemoteView& git_view = view.remote_views[RemoteNameBuf("git")];
  // Remote tags did not exist before the migration; a view that has both is damaged.
  if (!git_view.tags.empty()) throw RecordConversionError::git_remote_tags_before_migration();
  git_view.tags = std::move(tags);
}

// The bytes of the record file named by `hex` in `dir`. Throws OpStoreError.
std::string read_record(const fs::path& dir, std::string_view object_type, const std::string& hex) {
  const fs::path path = dir / hex;
  try {
    return read_file_bytes(path);
  } catch (const IoError& e) {
    auto source = std::make_exception_ptr(PathError(path, e));
    if (e.code().value() == ENOENT) {
      throw OpStoreError::object_not_found(std::string(object_type), hex, source);
    }
    throw OpStoreError::read_object(std::string(object_type), hex, source);
  }
}

// Decodes a stored record and converts it with `convert`, which gives nullopt when the record's
// content id is not the file's name. Every failure is a ReadObject error of the record; a
// mismatch names the file.
template <class Message, class Convert>
auto decode_record(const fs::path& dir, const std::string& bytes, std::string_view object_type,
                   const std::string& hex, Convert convert) {
  auto read_error = [&](std::exception_ptr cause) {
    return OpStoreError::read_object(std::string(object_type), hex, std::move(cause));
  };
  try {
    auto record = convert(proto::decode<Message>(bytes));
    if (!record) {
      throw read_error(std::make_exception_ptr(
          Error(fmt::format("Content of {} does not match its id", (dir / hex).string()))));
    }
    return std::move(*record);
  } catch (const proto::DecodeError&) {
    throw read_error(std::current_exception());
  } catch (const RecordConversionError&) {
    throw read_error(std::current_exception());
  }
}

// Whether `stored` holds something only the writers of older stored forms wrote: a single
// working-copy or Git HEAD id, a Git ref by plain commit id, a target in one of the older shapes or
// missing, a remote bookmark without a recorded state. Every writer of the current form writes
// these otherwise, so a current file cut short (which loses whole top-level fields, the marker
// last of all) never shows one.
bool has_older_writer_form(const msg::View& stored) {
  auto older_target = [](const std::optional<msg::RefTarget>& target) {
    return !target || target->value.index() == msg::RefTarget::kCommitId ||
           target->value.index() == msg::RefTarget::kConflictLegacy;
  };
  if (!stored.wc_commit_id.empty() || !stored.git_head_legacy.empty()) return true;
  if (stored.git_head && older_target(stored.git_head)) return true;
  for (const msg::Bookmark& bookmark : stored.bookmarks) {
    if (older_target(bookmark.local_target)) return true;
    for (const msg::RemoteBookmark& remote : bookmark.remote_bookmarks) {
      if (older_target(remote.target) || !remote.state) return true;
    }
  }
  for (const msg::Tag& tag : stored.local_tags) {
    if (older_target(tag.target)) return true;
  }
  for (const msg::GitRef& ref : stored.git_refs) {
    if (!ref.commit_id.empty() || older_target(ref.target)) return true;
  }
  return false;
}

// A record is read only as what its file's name says: its content id must be the name. Every file
// the writers of the current form produce passes, and so does every one this store ever wrote.
// The one exception is a view of an older form, whose writer named it by the record layout of its
// time, which may hash otherwise: it is taken on trust when it lacks the current form's marker and
// shows an older writer's hand (has_older_writer_form), which no cut of a current file can. A
// file without the marker is not enough: the marker is the last field written, so any cut drops
// it and leaves a shorter record of the same shape.

std::optional<Operation> operation_with_id(const msg::Operation& message, const OperationId& id,
                                           const OperationId& root_operation_id) {
  Operation operation = operation_from_message(message, root_operation_id);
  if (operation_content_id(operation) == id) return operation;
  return std::nullopt;
}

// `message` is decoded from `bytes`, which are decoded again in the rare case of a mismatch.
std::optional<View> view_with_id(msg::View message, const std::string& bytes, const ViewId& id) {
  View view = view_from_message(std::move(message));
  if (view_content_id(view) == id) return view;
  const msg::View stored = proto::decode<msg::View>(bytes);
  if (!stored.has_git_refs_migrated_to_remote_tags && has_older_writer_form(stored)) return view;
  return std::nullopt;
}

// Writes `bytes` as the file of `id` in `dir`, through a temporary file. Throws OpStoreError.
template <class Id>
Id write_record(const fs::path& dir, std::string_view object_type, const std::string& bytes,
                Id id) {
  try {
    write_content_named_file(dir, dir / id.hex(), bytes);
  } catch (const PathError&) {
    throw OpStoreError::write_object(std::string(object_type), std::current_exception());
  }
  return id;
}

// The id a directory entry's name stands for: an even number of hex digits of either case.
std::optional<std::vector<std::uint8_t>> id_from_file_name(const std::string& name) {
  if (!is_valid_utf8(name)) return std::nullopt;
  return full_hex_decode(name);
}

std::string debug_time(std::chrono::system_clock::time_point t) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(t)));
}

std::string debug_ids(std::span<const OperationId> ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += qv::debug_string(ids[i]);
  }
  return out + "]";
}

// Throws the listing failures of `dir` as Other errors naming it.
auto other_path_error(const fs::path& dir) {
  return [dir](const std::error_code& ec) {
    return OpStoreError::other(std::make_exception_ptr(PathError(dir, IoError(ec))));
  };
}

void remove_if_not_newer(const fs::directory_entry& entry,
                         std::chrono::system_clock::time_point keep_newer, const fs::path& dir) {
  const fs::path& path = entry.path();
  std::error_code ec;
  const auto modified = entry.last_write_time(ec);
  if (ec) throw other_path_error(dir)(ec);
  if (std::chrono::file_clock::to_sys(modified) > keep_newer) {
    QV_LOG_EVENT(LogLevel::Trace, kLogTarget, "not removing", {"path", debug_text(path.string())});
    return;
  }
  QV_LOG_EVENT(LogLevel::Trace, kLogTarget, "removing", {"path", debug_text(path.string())});
  if (::unlink(path.c_str()) != 0) {
    throw OpStoreError::other(std::make_exception_ptr(PathError(path, IoError::last())));
  }
}

// Deletes the files of `dir` whose names are ids outside `reachable` and that are not newer than
// `keep_newer`; other names are left alone.
template <class Id>
void sweep(const fs::path& dir, const std::set<Id>& reachable,
           std::chrono::system_clock::time_point keep_newer) {
  visit_dir_entries(dir, other_path_error(dir),
                    [&](const fs::directory_entry& entry, const std::string& name) {
                      std::optional<std::vector<std::uint8_t>> bytes = id_from_file_name(name);
                      if (!bytes) {
                        QV_LOG_EVENT(LogLevel::Trace, kLogTarget, "skipping invalid file name",
                                     {"entry", debug_text(entry.path().string())});
                      } else if (!reachable.contains(Id(std::move(*bytes)))) {
                        remove_if_not_newer(entry, keep_newer, dir);
                      }
                      return true;
                    });
}

}  // namespace

// ---- errors ----

SimpleOpStoreInitError::SimpleOpStoreInitError(std::exception_ptr path_error)
    : Error("Failed to initialize simple operation store", std::move(path_error)) {}

std::string SimpleOpStoreInitError::debug_string() const {
  return fmt::format("SimpleOpStoreInitError({})", debug_of(cause_exception()));
}

RecordConversionError::RecordConversionError(Kind kind, std::string message, std::string debug)
    : VariantError(kind, std::move(message)), debug_(std::move(debug)) {}

RecordConversionError RecordConversionError::invalid_hash_length(std::size_t expected,
                                                                 std::size_t actual) {
  return RecordConversionError(
      Kind::InvalidHashLength,
      fmt::format("Invalid hash length (expected {} bytes, got {} bytes)", expected, actual),
      fmt::format("InvalidHashLength {{ expected: {}, actual: {} }}", expected, actual));
}

RecordConversionError RecordConversionError::invalid_remote_ref_state_value(std::int32_t value) {
  return RecordConversionError(Kind::InvalidRemoteRefStateValue,
                               fmt::format("Invalid remote ref state value {}", value),
                               fmt::format("InvalidRemoteRefStateValue({})", value));
}

RecordConversionError RecordConversionError::even_number_of_ref_target_terms(std::size_t count) {
  return RecordConversionError(Kind::EvenNumberOfRefTargetTerms,
                               fmt::format("Invalid number of ref target terms {}", count),
                               fmt::format("EvenNumberOfRefTargetTerms({})", count));
}

RecordConversionError RecordConversionError::missing_ref_target_value() {
  return RecordConversionError(Kind::MissingRefTargetValue, "Ref target has no value",
                               "MissingRefTargetValue");
}

RecordConversionError RecordConversionError::unbalanced_ref_conflict(std::size_t adds,
                                                                     std::size_t removes) {
  return RecordConversionError(
      Kind::UnbalancedRefConflict,
      fmt::format("Invalid ref conflict with {} adds and {} removes", adds, removes),
      fmt::format("UnbalancedRefConflict {{ adds: {}, removes: {} }}", adds, removes));
}

RecordConversionError RecordConversionError::empty_git_tag_name() {
  return RecordConversionError(Kind::EmptyGitTagName, "Invalid Git tag ref name \"refs/tags/\"",
                               "EmptyGitTagName");
}

RecordConversionError RecordConversionError::git_remote_tags_before_migration() {
  return RecordConversionError(Kind::GitRemoteTagsBeforeMigration,
                               "Remote \"git\" has tags although Git-tracking tags were not "
                               "migrated",
                               "GitRemoteTagsBeforeMigration");
}

std::string RecordConversionError::debug_string() const { return debug_; }

// ---- conversions ----

msg::RefTarget ref_target_to_message(const RefTarget& target) {
  msg::RefTarget message;
  msg::RefConflict& conflict = message.value.emplace<msg::RefTarget::kConflict>();
  const auto& terms = target.as_merge().terms();
  for (std::size_t i = 0; i < terms.size(); ++i) {
    auto& side = i % 2 == 0 ? conflict.adds : conflict.removes;
    side.push_back({term_to_message(terms[i])});
  }
  return message;
}

RefTarget ref_target_from_message(const std::optional<msg::RefTarget>& message) {
  if (!message) return RefTarget::absent();
  switch (message->value.index()) {
    case msg::RefTarget::kCommitId:
      return RefTarget::normal(
          id_of<CommitId>(std::get<msg::RefTarget::kCommitId>(message->value)));
    case msg::RefTarget::kConflictLegacy:
      return merge_from_legacy_lists(std::get<msg::RefTarget::kConflictLegacy>(message->value));
    case msg::RefTarget::kConflict: {
      const msg::RefConflict& conflict = std::get<msg::RefTarget::kConflict>(message->value);
      const std::size_t count = conflict.adds.size() + conflict.removes.size();
      if (count % 2 == 0) throw RecordConversionError::even_number_of_ref_target_terms(count);
      if (conflict.adds.size() != conflict.removes.size() + 1) {
        throw RecordConversionError::unbalanced_ref_conflict(conflict.adds.size(),
                                                             conflict.removes.size());
      }
      // Terms alternate: adds[0], removes[0], adds[1], ...
      return target_of_terms(count, [&](std::size_t i) {
        const auto& list = i % 2 == 0 ? conflict.adds : conflict.removes;
        return term_from_message(list[i / 2].value);
      });
    }
    default:
      throw RecordConversionError::missing_ref_target_value();
  }
}

msg::Operation operation_to_message(const Operation& operation) {
  msg::Operation message;
  message.view_id = bytes_of(operation.view_id.bytes());
  message.parents.reserve(operation.parents.size());
  for (const OperationId& parent : operation.parents)
    message.parents.push_back(bytes_of(parent.bytes()));
  const OperationMetadata& metadata = operation.metadata;
  message.metadata = msg::OperationMetadata{
      .start_time = timestamp_to_message(metadata.time.start),
      .end_time = timestamp_to_message(metadata.time.end),
      .description = metadata.description,
      .hostname = metadata.hostname,
      .username = metadata.username,
      .is_snapshot = metadata.is_snapshot,
      .tags = metadata.tags,
  };
  if (operation.commit_predecessors) {
    for (const auto& [commit_id, predecessors] : *operation.commit_predecessors) {
      msg::CommitPredecessors& entry = message.commit_predecessors.emplace_back();
      entry.commit_id = bytes_of(commit_id.bytes());
      for (const CommitId& id : predecessors) entry.predecessor_ids.push_back(bytes_of(id.bytes()));
    }
    message.stores_commit_predecessors = true;
  }
  return message;
}

Operation operation_from_message(const msg::Operation& message,
                                 const OperationId& root_operation_id) {
  Operation operation;
  operation.parents.reserve(message.parents.size());
  for (const std::string& parent : message.parents) {
    if (parent.size() != SimpleOpStore::kIdLength) {
      throw RecordConversionError::invalid_hash_length(SimpleOpStore::kIdLength, parent.size());
    }
    operation.parents.push_back(id_of<OperationId>(parent));
  }
  if (message.view_id.size() != SimpleOpStore::kIdLength) {
    throw RecordConversionError::invalid_hash_length(SimpleOpStore::kIdLength,
                                                     message.view_id.size());
  }
  operation.view_id = id_of<ViewId>(message.view_id);
  if (message.metadata) {
    const msg::OperationMetadata& stored = *message.metadata;
    operation.metadata = OperationMetadata{
        .time = {timestamp_from_message(stored.start_time),
                 timestamp_from_message(stored.end_time)},
        .description = stored.description,
        .hostname = stored.hostname,
        .username = stored.username,
        .is_snapshot = stored.is_snapshot,
        .tags = stored.tags,
    };
  }
  if (message.stores_commit_predecessors) {
    auto& predecessors = operation.commit_predecessors.emplace();
    for (const msg::CommitPredecessors& entry : message.commit_predecessors) {
      std::vector<CommitId> ids;
      ids.reserve(entry.predecessor_ids.size());
      for (const std::string& id : entry.predecessor_ids) ids.push_back(id_of<CommitId>(id));
      predecessors.insert_or_assign(id_of<CommitId>(entry.commit_id), std::move(ids));
    }
  }
  if (operation.parents.empty()) operation.parents.push_back(root_operation_id);
  return operation;
}

msg::View view_to_message(const View& view) {
  msg::View message;
  message.head_ids.reserve(view.head_ids.size());
  for (const CommitId& id : view.head_ids) message.head_ids.push_back(bytes_of(id.bytes()));
  for (const auto& [name, id] : view.wc_commit_ids) {
    message.wc_commit_ids.emplace(name.str(), bytes_of(id.bytes()));
  }
  for (const LocalAndRemoteRefs& refs : view_bookmarks(view)) {
    msg::Bookmark& bookmark = message.bookmarks.emplace_back();
    bookmark.name = std::string(refs.name.as_str());
    bookmark.local_target = ref_target_to_message(refs.local_target);
    for (const auto& [remote, ref] : refs.remote_refs) {
      bookmark.remote_bookmarks.push_back(msg::RemoteBookmark{
          .remote_name = std::string(remote.as_str()),
          .target = ref_target_to_message(ref->target),
          .state = state_to_message(ref->state),
      });
    }
  }
  for (const auto& [name, target] : view.local_tags) {
    message.local_tags.push_back(
        msg::Tag{.name = name.str(), .target = ref_target_to_message(target)});
  }
  for (const auto& [name, remote_view] : view.remote_views) {
    message.remote_views.push_back(msg::RemoteView{
        .name = name.str(),
        .bookmarks = remote_refs_to_message(remote_view.bookmarks),
        .tags = remote_refs_to_message(remote_view.tags),
    });
  }
  for (const auto& [name, target] : view.git_refs) {
    message.git_refs.push_back(
        msg::GitRef{.name = name.str(), .target = ref_target_to_message(target)});
  }
  message.git_head = ref_target_to_message(view.git_head);
  message.has_git_refs_migrated_to_remote_tags = true;
  return message;
}

namespace {

using proto::WireType;

// Appends stored messages straight from the records, field by field as the codec (message.h)
// writes them: fields in number order, plain fields left out at their default, set optional and
// message fields always written, the shortest varints. Bytes go into a buffer grown ahead of
// need, a record at a time.
class StoredViewWriter {
 public:
  // The bytes written; the writer is done.
  std::string take() && {
    out_.resize(static_cast<std::size_t>(pos_ - out_.data()));
    return std::move(out_);
  }

  // Room for `n` more bytes.
  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
  }
  void varint(std::uint64_t v) {
    reserve(10);
    pos_ = put_varint(pos_, v);
  }
  void key(std::uint32_t field, WireType type) { varint(proto::make_key(field, type)); }
  void bytes(std::uint32_t field, std::string_view value) {
    key(field, WireType::LengthDelimited);
    varint(value.size());
    if (value.empty()) return;
    reserve(value.size());
    std::memcpy(pos_, value.data(), value.size());
    pos_ += value.size();
  }
  // A plain string or bytes field: nothing when empty.
  void plain_bytes(std::uint32_t field, std::string_view value) {
    if (!value.empty()) bytes(field, value);
  }
  void state(std::uint32_t field, RemoteRefState state) {
    key(field, WireType::Varint);
    varint(static_cast<std::uint64_t>(state_to_message(state)));
  }
  // A nested message written by `body`. Its length goes before it: one byte is set aside, which
  // is enough for most messages, and the body is moved up where the length needs more.
  template <class Body>
  void message(std::uint32_t field, Body&& body) {
    key(field, WireType::LengthDelimited);
    reserve(1);
    const std::size_t at = static_cast<std::size_t>(pos_++ - out_.data());
    body();
    const std::size_t length = static_cast<std::size_t>(pos_ - out_.data()) - at - 1;
    if (length < 0x80) {
      out_[at] = static_cast<char>(length);
      return;
    }
    const std::size_t extra = proto::varint_size(length) - 1;
    reserve(extra);
    std::memmove(out_.data() + at + 1 + extra, out_.data() + at + 1, length);
    pos_ += extra;
    put_varint(out_.data() + at, length);
  }
  // A RefTarget message: always its Conflict form, removes (odd terms) then adds (even terms).
  void ref_target(std::uint32_t field, const RefTarget& target) {
    message(field, [&] {
      message(3, [&] {
        const auto& terms = target.as_merge().terms();
        for (const std::size_t first : {std::size_t{1}, std::size_t{0}}) {
          for (std::size_t i = first; i < terms.size(); i += 2) {
            message(first == 1 ? 1 : 2, [&] { term(terms[i]); });
          }
        }
      });
    });
  }
  // RemoteRef messages: the state is a plain field, left out for New.
  void remote_refs(std::uint32_t field, const RemoteRefMap& refs) {
    for (const auto& [name, ref] : refs) {
      message(field, [&] {
        plain_bytes(1, name.as_str());
        for (const std::optional<CommitId>& t : ref.target.as_merge().terms()) {
          message(2, [&] { term(t); });
        }
        if (ref.state != RemoteRefState::New) state(3, ref.state);
      });
    }
  }

 private:
  // Writes `v` at `p` in the fewest bytes and returns the end of what it wrote.
  static char* put_varint(char* p, std::uint64_t v) {
    while (v >= 0x80) {
      *p++ = static_cast<char>(v | 0x80);
      v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
  }

  void term(const std::optional<CommitId>& term) {
    if (term) bytes(1, term->byte_string());
  }

  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(pos_ - out_.data());
    out_.resize(std::max(2 * out_.size(), used + n + 4096));
    pos_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string out_;
  char* pos_ = out_.data();
  char* end_ = out_.data();
};

}  // namespace

std::string encode_view(const View& view) {
  StoredViewWriter w;
  for (const CommitId& id : view.head_ids) w.bytes(1, id.byte_string());
  for (const auto& [name, target] : view.git_refs) {
    w.message(3, [&] {
      w.plain_bytes(1, name.as_str());
      w.ref_target(3, target);
    });
  }
  for (const LocalAndRemoteRefs& refs : view_bookmarks(view)) {
    w.message(5, [&] {
      w.plain_bytes(1, refs.name.as_str());
      w.ref_target(2, refs.local_target);
      for (const auto& [remote, ref] : refs.remote_refs) {
        w.message(3, [&] {
          w.plain_bytes(1, remote.as_str());
          w.ref_target(2, ref->target);
          w.state(3, ref->state);
        });
      }
    });
  }
  for (const auto& [name, target] : view.local_tags) {
    w.message(6, [&] {
      w.plain_bytes(1, name.as_str());
      w.ref_target(2, target);
    });
  }
  for (const auto& [name, id] : view.wc_commit_ids) {
    w.message(8, [&] {
      w.plain_bytes(1, name.as_str());
      w.plain_bytes(2, id.byte_string());
    });
  }
  w.ref_target(9, view.git_head);
  for (const auto& [name, remote_view] : view.remote_views) {
    w.message(11, [&] {
      w.plain_bytes(1, name.as_str());
      w.remote_refs(2, remote_view.bookmarks);
      w.remote_refs(3, remote_view.tags);
    });
  }
  w.key(12, WireType::Varint);
  w.varint(1);
  return std::move(w).take();
}

View view_from_message(msg::View message) {
  View view;
  if (!message.wc_commit_id.empty()) {
    view.wc_commit_ids.emplace(WorkspaceNameBuf("default"), id_of<CommitId>(message.wc_commit_id));
  }
  for (const auto& [name, id] : message.wc_commit_ids) {
    view.wc_commit_ids.insert_or_assign(WorkspaceNameBuf(name), id_of<CommitId>(id));
  }
  for (const std::string& id : message.head_ids) {
    view.head_ids.insert(view.head_ids.end(), id_of<CommitId>(id));
  }

  // Views are written with the remote bookmarks in both places; the remote views, when present,
  // replace whatever the bookmarks' own copies would give.
  const bool remote_views_stored = !message.remote_views.empty();
  for (msg::Bookmark& bookmark : message.bookmarks) {
    RefTarget local = ref_target_from_message(bookmark.local_target);
    if (!remote_views_stored) {
      for (const msg::RemoteBookmark& remote : bookmark.remote_bookmarks) {
        const RemoteRefState state =
            state_from_message(remote.state.value_or(msg::RemoteRefState::New));
        RemoteRef ref{ref_target_from_message(remote.target), state};
        view.remote_views[RemoteNameBuf(remote.remote_name)].bookmarks.insert_or_assign(
            RefNameBuf(bookmark.name), std::move(ref));
      }
    }
    if (local.is_present()) {
      insert_or_assign_last(view.local_bookmarks, RefNameBuf(std::move(bookmark.name)),
                            std::move(local));
    }
  }
  for (msg::Tag& tag : message.local_tags) {
    RefTarget target = ref_target_from_message(tag.target);
    insert_or_assign_last(view.local_tags, RefNameBuf(std::move(tag.name)), std::move(target));
  }
  for (msg::GitRef& git_ref : message.git_refs) {
    RefTarget target = git_ref.target ? ref_target_from_message(git_ref.target)
                                      : RefTarget::normal(id_of<CommitId>(git_ref.commit_id));
    insert_or_assign_last(view.git_refs, GitRefNameBuf(std::move(git_ref.name)), std::move(target));
  }
  if (remote_views_stored) {
    // Nothing above filled the remote views.
    for (msg::RemoteView& stored : message.remote_views) {
      RemoteView remote_view{remote_refs_from_message(stored.bookmarks),
                             remote_refs_from_message(stored.tags)};
      insert_or_assign_last(view.remote_views, RemoteNameBuf(std::move(stored.name)),
                            std::move(remote_view));
    }
  }
  if (!message.has_git_refs_migrated_to_remote_tags) migrate_git_tracking_tags(view);

  if (message.git_head) {
    view.git_head = ref_target_from_message(message.git_head);
  } else if (!message.git_head_legacy.empty()) {
    view.git_head = RefTarget::normal(id_of<CommitId>(message.git_head_legacy));
  }
  return view;
}

// ---- the store ----

SimpleOpStore::SimpleOpStore(fs::path path, RootOperationData root_data)
    : path_(std::move(path)),
      root_data_(std::move(root_data)),
      root_operation_id_(std::vector<std::uint8_t>(kIdLength, 0)),
      root_view_id_(std::vector<std::uint8_t>(kIdLength, 0)) {}

std::shared_ptr<SimpleOpStore> SimpleOpStore::init(const fs::path& path,
                                                   RootOperationData root_data) {
  for (const char* name : {"views", "operations"}) {
    const fs::path dir = path / name;
    if (::mkdir(dir.c_str(), 0777) != 0) {
      throw SimpleOpStoreInitError(std::make_exception_ptr(PathError(dir, IoError::last())));
    }
  }
  return load(path, std::move(root_data));
}

std::shared_ptr<SimpleOpStore> SimpleOpStore::load(const fs::path& path,
                                                   RootOperationData root_data) {
  return std::make_shared<SimpleOpStore>(path, std::move(root_data));
}

View SimpleOpStore::read_view(const ViewId& id) const {
  if (id == root_view_id_) return make_root_view(root_data_.root_commit_id);
  const std::string hex = id.hex();
  const std::string bytes = read_record(views_dir(), kViewType, hex);
  return decode_record<msg::View>(views_dir(), bytes, kViewType, hex, [&](msg::View message) {
    return view_with_id(std::move(message), bytes, id);
  });
}

ViewId SimpleOpStore::write_view(const View& view) const {
  // A local bookmark with an absent target has no stored form (the bookmark list cannot tell it
  // from one that exists only remotely) and never reads back, so the view is named by the record
  // that reads back: a file's name then always checks out against its content.
  const bool has_absent_bookmark =
      std::any_of(view.local_bookmarks.begin(), view.local_bookmarks.end(),
                  [](const auto& entry) { return !entry.second.is_present(); });
  if (has_absent_bookmark) {
    View stored = view;
    std::erase_if(stored.local_bookmarks,
                  [](const auto& entry) { return !entry.second.is_present(); });
    return write_view(stored);
  }
  return write_record(views_dir(), kViewType, encode_view(view), view_content_id(view));
}

Operation SimpleOpStore::read_operation(const OperationId& id) const {
  if (id == root_operation_id_) return make_root_operation(root_view_id_);
  const std::string hex = id.hex();
  const std::string bytes = read_record(operations_dir(), kOperationType, hex);
  return decode_record<msg::Operation>(operations_dir(), bytes, kOperationType, hex,
                                       [&](const msg::Operation& message) {
                                         return operation_with_id(message, id, root_operation_id_);
                                       });
}

OperationId SimpleOpStore::write_operation(const Operation& operation) const {
  QV_ASSERT(!operation.parents.empty(), "assertion failed: !operation.parents.is_empty()");
  return write_record(operations_dir(), kOperationType,
                      proto::encode(operation_to_message(operation)),
                      operation_content_id(operation));
}

OpIdPrefixMatch SimpleOpStore::resolve_operation_id_prefix(const HexPrefix& prefix) const {
  const std::string hex = hex_prefix_to_hex_string(prefix);
  const bool root_matches = hex_prefix_matches(prefix, root_operation_id_.bytes());
  const fs::path dir = operations_dir();
  if (hex.size() == 2 * kIdLength) {
    if (root_matches) return OpIdPrefixMatch::unique(OperationId(prefix.bytes()));
    std::error_code ec;
    const bool exists = fs::exists(dir / hex, ec);
    if (ec) throw other_path_error(dir)(ec);
    return exists ? OpIdPrefixMatch::unique(OperationId(prefix.bytes()))
                  : OpIdPrefixMatch::no_match();
  }

  std::optional<OperationId> found;
  if (root_matches) found = root_operation_id_;
  bool ambiguous = false;
  visit_dir_entries(dir, other_path_error(dir),
                    [&](const fs::directory_entry&, const std::string& name) {
                      if (name.size() < hex.size() || !name.starts_with(hex)) return true;
                      std::optional<std::vector<std::uint8_t>> bytes = id_from_file_name(name);
                      if (!bytes) return true;
                      if (found) {
                        ambiguous = true;
                        return false;
                      }
                      found.emplace(std::move(*bytes));
                      return true;
                    });
  if (ambiguous) return OpIdPrefixMatch::ambiguous();
  return found ? OpIdPrefixMatch::unique(std::move(*found)) : OpIdPrefixMatch::no_match();
}

void SimpleOpStore::gc(std::span<const OperationId> head_ids,
                       std::chrono::system_clock::time_point keep_newer) const {
  LogSpan span(LogLevel::Info, kLogTarget, "gc", [&] {
    return std::vector<LogField>{{"head_ids", debug_ids(head_ids)},
                                 {"keep_newer", debug_time(keep_newer)}};
  });

  // Depth first from the heads; an operation met again is not expanded again.
  std::set<OperationId> reachable_ops;
  std::set<ViewId> reachable_views;
  std::vector<OperationId> stack(head_ids.rbegin(), head_ids.rend());
  while (!stack.empty()) {
    OperationId id = std::move(stack.back());
    stack.pop_back();
    if (reachable_ops.contains(id)) continue;
    Operation operation = read_operation(id);
    reachable_views.insert(std::move(operation.view_id));
    for (auto it = operation.parents.rbegin(); it != operation.parents.rend(); ++it) {
      stack.push_back(std::move(*it));
    }
    reachable_ops.insert(std::move(id));
  }
  QV_LOG_EVENT(LogLevel::Info, kLogTarget, "collected reachable objects",
               {"reachable_op_count", std::to_string(reachable_ops.size())},
               {"reachable_view_count", std::to_string(reachable_views.size())});

  sweep(operations_dir(), reachable_ops, keep_newer);
  sweep(views_dir(), reachable_views, keep_newer);
  // The temporary files of writers killed before they moved them into place; a running writer's
  // are held by it, and another program's are never ours to take (core/leftover_files.h).
  for (const fs::path& dir : {operations_dir(), views_dir()}) {
    try {
      remove_leftover_files(
          dir, [](const fs::path&, std::string_view name) { return is_temp_file_name(name); },
          std::min(keep_newer, leftover_cutoff()));
    } catch (const PathError&) {
      throw OpStoreError::other(std::current_exception());
    }
  }
}

std::string SimpleOpStore::debug_string() const {
  return fmt::format(
      "SimpleOpStore {{ path: {}, root_data: RootOperationData {{ root_commit_id: {} }}, "
      "root_operation_id: {}, root_view_id: {} }}",
      debug_text(path_.string()), qv::debug_string(root_data_.root_commit_id),
      qv::debug_string(root_operation_id_), qv::debug_string(root_view_id_));
}

}  // namespace qv
