/*
 * Turns a loaded operation into a read-only index and saves a transaction's index, using segment
 * files and links kept per operation. Loading runs from index_at_operation through
 * load_index_for_operation and read_link to the segment files; the kind of failure decides whether
 * the index is built, the store is emptied first, or the error is passed on. Saving runs from
 * store_index to persist_mutable_index, which writes segment files before links, so that a link
 * names files already in place. Both wrap a DefaultIndexStoreFailure in an IndexPersistError for
 * the caller.
 */
#include "qv/index/default_index_store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iostream>
#include <system_error>
#include <utility>

#include "qv/core/hex_util.h"
#include "qv/core/leftover_files.h"
#include "qv/index/index_build.h"
#include "qv/index/index_error.h"
#include "qv/op/op_store.h"
#include "qv/proto/decode_error.h"
#include "qv/store/store.h"

namespace qv {

namespace fs = std::filesystem;
using proto::default_index::SegmentControl;

// ---- errors ----

DefaultIndexStoreFailure DefaultIndexStoreFailure::about_operation(Kind kind, std::string_view text,
                                                                   const OperationId& op_id,
                                                                   std::exception_ptr source) {
  DefaultIndexStoreFailure e(kind, std::string(text) + op_id.hex(), std::move(source));
  e.op_id_ = op_id;
  return e;
}

DefaultIndexStoreFailure DefaultIndexStoreFailure::associate_index(const OperationId& op_id,
                                                                   std::exception_ptr path_error) {
  return about_operation(Kind::AssociateIndex, "Failed to associate index files with an operation ",
                         op_id, std::move(path_error));
}

DefaultIndexStoreFailure DefaultIndexStoreFailure::load_association(std::exception_ptr path_error) {
  return DefaultIndexStoreFailure(
      Kind::LoadAssociation, "Failed to load associated index file names", std::move(path_error));
}

DefaultIndexStoreFailure DefaultIndexStoreFailure::load_index(std::exception_ptr segment_error) {
  return DefaultIndexStoreFailure(Kind::LoadIndex, ShowInner{}, segment_error);
}

DefaultIndexStoreFailure DefaultIndexStoreFailure::save_index(std::exception_ptr path_error) {
  return DefaultIndexStoreFailure(Kind::SaveIndex, "Failed to write index file",
                                  std::move(path_error));
}

DefaultIndexStoreFailure DefaultIndexStoreFailure::index_commits(const OperationId& op_id,
                                                                 std::exception_ptr backend_error) {
  return about_operation(Kind::IndexCommits, "Failed to index commits at operation ", op_id,
                         std::move(backend_error));
}

DefaultIndexStoreFailure DefaultIndexStoreFailure::op_store(std::exception_ptr op_store_error) {
  return DefaultIndexStoreFailure(Kind::OpStore, ShowInner{}, op_store_error);
}

std::string DefaultIndexStoreFailure::debug_with_operation(std::string_view name) const {
  // op_id_ must be set here, which holds for failures made through about_operation.
  return std::string(name) + " { op_id: " + op_id_->hex() +
         ", source: " + debug_of(held_exception()) + " }";
}

std::string DefaultIndexStoreFailure::debug_string() const {
  switch (kind()) {
    case Kind::AssociateIndex:
      return debug_with_operation("AssociateIndex");
    case Kind::LoadAssociation:
      return debug_variant("LoadAssociation");
    case Kind::LoadIndex:
      return debug_variant("LoadIndex");
    case Kind::SaveIndex:
      return debug_variant("SaveIndex");
    case Kind::IndexCommits:
      return debug_with_operation("IndexCommits");
    case Kind::OpStore:
      return debug_variant("OpStore");
  }
  return "DefaultIndexStoreFailure";
}

DefaultIndexStoreInitError::DefaultIndexStoreInitError(std::exception_ptr path_error)
    : Error("Failed to initialize index store", path_error), held_(path_error) {}

std::string DefaultIndexStoreInitError::debug_string() const {
  return "DefaultIndexStoreInitError(" + debug_of(held_) + ")";
}

// ---- store ----

namespace {

bool is_not_found(const IoError& e) { return e.code() == std::errc::no_such_file_or_directory; }

// Whether the failure says that the operation has no link at all.
bool is_missing_link(const DefaultIndexStoreFailure& failure) {
  // Follows the chain that read_link builds: failure, then PathError, then IoError. A link that
  // exists but does not decode carries invalid data as its cause, so it is not taken for a missing
  // one.
  if (failure.kind() != DefaultIndexStoreFailure::Kind::LoadAssociation) return false;
  const auto* path_error = dynamic_cast<const PathError*>(failure.held());
  if (path_error == nullptr) return false;
  const auto* io = dynamic_cast<const IoError*>(cause_of(*path_error));
  return io != nullptr && is_not_found(*io);
}

std::string reindexing_line(const SegmentLoadError& e) {
  if (e.kind() == SegmentLoadError::Kind::UnexpectedVersion) {
    return "Found " + e.kind_text() + " index format version " + std::to_string(e.found_version()) +
           ", expected version " + std::to_string(e.expected_version()) + ". Reindexing...";
  }
  const std::exception* source = e.held();
  return std::string(e.what()) +
         " (maybe the format has changed): " + (source ? source->what() : "") + ". Reindexing...";
}

// Links come before the files they name: reinit_index_store empties the directories in this order,
// so stopping half-way leaves files without links, not links without files.
std::array<fs::path, 4> subdirectories(const DefaultIndexStore& store) {
  return {store.op_links_path(), store.legacy_links_path(), store.segments_path(),
          store.changed_paths_path()};
}

SegmentControl read_link(const fs::path& op_links, const fs::path& legacy_links,
                         const std::string& hex) {
  const fs::path link = op_links / hex;
  auto fail = [](const fs::path& path, std::exception_ptr cause) {
    return DefaultIndexStoreFailure::load_association(
        std::make_exception_ptr(PathError(path, std::move(cause))));
  };
  try {
    const std::string bytes = read_file_bytes(link);
    try {
      return proto::decode<SegmentControl>(bytes);
    } catch (const proto::DecodeError& e) {
      throw fail(link, std::make_exception_ptr(IndexDataError::invalid_data(e.what())));
    }
  } catch (const IoError& e) {
    // Only a missing link falls through to the older form. Any other read error is reported, as
    // the older link could not tell which changed-path files belong to the operation.
    if (!is_not_found(e)) throw fail(link, std::current_exception());
  }
  const fs::path legacy = legacy_links / hex;
  std::string text;
  try {
    text = read_file_bytes(legacy);
  } catch (const IoError&) {
    // When both links are absent, this is the not-found error that is_missing_link recognises.
    throw fail(legacy, std::current_exception());
  }
  std::optional<std::vector<std::uint8_t>> id = full_hex_decode(text);
  if (!id) {
    throw fail(legacy,
               std::make_exception_ptr(IndexDataError::invalid_data("file name is not valid hex")));
  }
  SegmentControl control;
  // The changed-path fields stay unset, so load_index_for_operation loads no changed paths for an
  // older link, even if such files exist.
  control.commit_segment_id.assign(id->begin(), id->end());
  return control;
}

}  // namespace

DefaultIndexStore::DefaultIndexStore(fs::path dir) : dir_(std::move(dir)), messages_(&std::cerr) {}

void DefaultIndexStore::init_index_store_dirs() const {
  // Existing directories are reused, so this can run before each save. It stops at the first
  // failure and leaves the directories made so far.
  for (const fs::path& sub : subdirectories(*this)) {
    try {
      create_or_reuse_dir(sub);
    } catch (const IoError& e) {
      throw PathError(sub, e);
    }
  }
}

void DefaultIndexStore::reinit_index_store() const {
  try {
    // Creating first gives the emptying step directories that exist, even when one was missing.
    init_index_store_dirs();
    for (const fs::path& sub : subdirectories(*this)) remove_dir_contents(sub);
    // Listed in full before anything is removed, so that removals cannot disturb the listing.
    std::vector<fs::path> old_layout;
    std::error_code ec;
    fs::directory_iterator it(dir_, ec);
    // A failed step sets `ec` and ends the loop, so the check after it catches errors from opening
    // and from advancing alike.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().filename().native().size() == 128) old_layout.push_back(it->path());
    }
    if (ec) throw PathError(dir_, IoError(ec));
    for (const fs::path& entry : old_layout) {
      // `remove` returns false without an error when the entry is already gone, so another process
      // removing it first is no failure.
      if (!fs::remove(entry, ec) && ec) throw PathError(entry, IoError(ec));
    }
  } catch (const PathError&) {
    throw DefaultIndexStoreInitError(std::current_exception());
  }
}

LinkedIndexFiles DefaultIndexStore::load_index_for_operation(const OperationId& op_id,
                                                             std::size_t commit_id_len,
                                                             std::size_t change_id_len) const {
  const SegmentControl control = read_link(op_links_path(), legacy_links_path(), op_id.hex());
  LinkedIndexFiles files;
  // One record serves both loaders and is saved only after both succeed; a SegmentLoadError skips
  // the save.
  VerifiedFiles verified = VerifiedFiles::read(verified_segments_path());
  try {
    const CommitIndexSegmentId segment_id(
        ByteView(reinterpret_cast<const std::uint8_t*>(control.commit_segment_id.data()),
                 control.commit_segment_id.size()));
    files.commits =
        load_commit_segment(segments_path(), segment_id, commit_id_len, change_id_len, &verified);
    // Tests presence, not value: a start of 0 is a real position, while no start means that the
    // link names no changed-path index.
    if (control.changed_path_start_commit_pos) {
      std::vector<ChangedPathIndexSegmentId> ids;
      ids.reserve(control.changed_path_segment_ids.size());
      for (const std::string& raw : control.changed_path_segment_ids) {
        ids.emplace_back(ByteView(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
      }
      files.changed_paths = load_changed_path_index(
          changed_paths_path(), GlobalCommitPosition{*control.changed_path_start_commit_pos}, ids,
          &verified);
    }
  } catch (const SegmentLoadError&) {
    throw DefaultIndexStoreFailure::load_index(std::current_exception());
  }
  verified.save();
  return files;
}

DefaultReadonlyIndex DefaultIndexStore::persist_mutable_index(DefaultMutableIndex index,
                                                              const OperationId& op_id) const {
  try {
    // A store made by load_index_store has not created its directories, so saving makes sure of
    // them here.
    init_index_store_dirs();
  } catch (const PathError&) {
    throw DefaultIndexStoreFailure::save_index(std::current_exception());
  }
  // Takes the index apart: into_index moves the contents out, so `index` is spent from here on.
  auto [segment, changed_paths] = mutable_segment_of_index(std::move(index).into_index());
  ReadonlySegmentPtr top;
  VerifiedFiles verified = VerifiedFiles::read(verified_segments_path());
  try {
    top = serialize_mutable_segment(absorb_parent_segments(std::move(segment)), segments_path(),
                                    &verified);
    changed_paths.absorb_changed_path_segments();
    changed_paths.save_changed_path_segment(changed_paths_path(), &verified);
  } catch (const PathError&) {
    throw DefaultIndexStoreFailure::save_index(std::current_exception());
  }
  verified.save();
  DefaultReadonlyIndex result(
      CompositeIndex(CommitSegments(std::move(top)), std::move(changed_paths)));
  // Linked last: a failure before this point leaves at most files that no new link names, and the
  // operation keeps whatever link it had.
  try {
    link_index_to_operation(result, op_id);
  } catch (const PathError&) {
    throw DefaultIndexStoreFailure::associate_index(op_id, std::current_exception());
  }
  return result;
}

SegmentControl segment_control_of(const DefaultReadonlyIndex& index) {
  SegmentControl control;
  const ByteView id = index.readonly_segment()->id().bytes();
  control.commit_segment_id.assign(id.begin(), id.end());
  const CompositeChangedPathIndex& paths = index.index().changed_paths();
  // Written even when there are no segments: a start of 30 with an empty id list still tells a
  // later load where the covered run begins.
  if (const std::optional<GlobalCommitPosition> start = paths.start_commit_pos()) {
    control.changed_path_start_commit_pos = start->value;
  }
  for (const ChangedPathIndexSegmentId& segment : paths.readonly_segment_ids()) {
    control.changed_path_segment_ids.emplace_back(segment.byte_string());
  }
  return control;
}

void DefaultIndexStore::link_index_to_operation(const DefaultReadonlyIndex& index,
                                                const OperationId& op_id) const {
  const std::string hex = op_id.hex();
  const SegmentControl control = segment_control_of(index);
  // read_link tries this link first, so if the second write fails the operation already resolves
  // to the new index.
  write_file_replacing(op_links_path(), op_links_path() / hex, proto::encode(control),
                       "the index link of the operation");
  // The older form is the hex text that read_link decodes; it has no place for changed-path ids.
  write_file_replacing(legacy_links_path(), legacy_links_path() / hex,
                       index.readonly_segment()->id().hex(), "the index link of the operation");
}

std::size_t DefaultIndexStore::sweep_leftover_files(
    std::chrono::system_clock::time_point keep_newer) const {
  // The earlier time wins, so a caller can only protect more files: a `keep_newer` of now still
  // spares those under an hour old, and one of two days ago spares two days' worth.
  const auto cutoff = std::min(keep_newer, leftover_cutoff());
  std::size_t removed = 0;
  for (const fs::path& d :
       {dir_, op_links_path(), legacy_links_path(), segments_path(), changed_paths_path()}) {
    removed += remove_leftover_files(
        d, [](const fs::path&, std::string_view name) { return is_temp_file_name(name); }, cutoff);
  }
  return removed;
}

void DefaultIndexStore::gc(std::chrono::system_clock::time_point keep_newer) const {
  sweep_leftover_files(keep_newer);
}

std::unique_ptr<ReadonlyIndex> DefaultIndexStore::index_at_operation(
    const LoadedOperation& operation, const Store& store) const {
  const std::size_t commit_id_len = store.commit_id_byte_len();
  const std::size_t change_id_len = store.change_id_byte_len();
  // Used by both the missing-link path and the rebuild, so a store failure while building is
  // reported as a read error either way.
  auto build = [&] {
    try {
      return std::make_unique<DefaultReadonlyIndex>(
          build_index_at_operation(*this, operation, store));
    } catch (const DefaultIndexStoreFailure&) {
      throw IndexPersistError::read(std::current_exception());
    }
  };
  try {
    LinkedIndexFiles files = load_index_for_operation(operation.id(), commit_id_len, change_id_len);
    return std::make_unique<DefaultReadonlyIndex>(
        CompositeIndex(CommitSegments(std::move(files.commits)), std::move(files.changed_paths)));
  } catch (const DefaultIndexStoreFailure& failure) {
    // No link means only that this operation has no index yet, so one is built and the files of
    // other operations stay.
    if (is_missing_link(failure)) return build();
    const auto* segment_error = dynamic_cast<const SegmentLoadError*>(failure.held());
    // The store is emptied only if the failure came from loading segments, holds a
    // SegmentLoadError, and that error counts as damage. A link that cannot be read or decoded
    // does not qualify and is reported instead.
    if (failure.kind() != DefaultIndexStoreFailure::Kind::LoadIndex || segment_error == nullptr ||
        !is_index_damage_error(*segment_error)) {
      throw IndexPersistError::read(std::current_exception());
    }
    *messages_ << reindexing_line(*segment_error) << std::endl;
  }
  // Emptying drops the links of every operation, not just this one; the others take the
  // missing-link path when they are next loaded.
  try {
    reinit_index_store();
  } catch (const DefaultIndexStoreInitError&) {
    throw IndexPersistError::read(std::current_exception());
  }
  // Runs outside the catch above, so a failed rebuild is thrown and does not empty the store a
  // second time.
  return build();
}

std::unique_ptr<ReadonlyIndex> DefaultIndexStore::store_index(std::unique_ptr<MutableIndex> index,
                                                              const OperationId& op_id) const {
  auto* default_index = dynamic_cast<DefaultMutableIndex*>(index.get());
  QV_ASSERT(default_index != nullptr, "the index to store must be a DefaultMutableIndex");
  try {
    // persist_mutable_index takes the index by value, so it is spent even when saving fails and
    // the caller cannot store it again.
    return std::make_unique<DefaultReadonlyIndex>(
        persist_mutable_index(std::move(*default_index), op_id));
  } catch (const DefaultIndexStoreFailure&) {
    throw IndexPersistError::write(std::current_exception());
  }
}

std::string DefaultIndexStore::debug_string() const {
  return "DefaultIndexStore { dir: " + debug_text(dir_.string()) + " }";
}

std::shared_ptr<DefaultIndexStore> init_index_store(const fs::path& dir) {
  auto store = std::make_shared<DefaultIndexStore>(dir);
  try {
    store->init_index_store_dirs();
  } catch (const PathError&) {
    throw DefaultIndexStoreInitError(std::current_exception());
  }
  return store;
}

std::shared_ptr<DefaultIndexStore> load_index_store(const fs::path& dir) {
  // Nothing checks that `dir` holds a store: absent link directories show up later as a missing
  // link, which makes index_at_operation build the index.
  return std::make_shared<DefaultIndexStore>(dir);
}

}  // namespace qv
