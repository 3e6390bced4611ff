// Commits of the Git-backed store: reading and writing them, their extras entries, and the import
// of commits that Git holds without one.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "qv/core/docs_address.h"
#include "qv/core/file_util.h"
#include "qv/core/leftover_files.h"
#include "qv/core/log.h"
#include "qv/core/utf8.h"
#include "qv/proto/git_extras.h"
#include "qv/store/extra_metadata_error.h"
#include "qv/store/git_backend.h"
#include "qv/store/git_commit_object.h"
#include "qv/store/git_tree_object.h"

namespace qv {

namespace {

// Byte length of the Git ids handled here. Tree ids are held to it as well, in trees_from_header
// and apply_commit_extras; as hex text an id takes twice as many characters, 40.
constexpr std::size_t kCommitIdLen = GitBackend::kHashLength;
constexpr std::size_t kChangeIdLen = 16;
constexpr std::string_view kConflictLabelsHeader = "qv:conflict-labels";
constexpr std::string_view kTreesHeader = "qv:trees";
constexpr std::string_view kChangeIdHeader = "change-id";
constexpr std::string_view kSignatureHeader = "gpgsig";
constexpr std::string_view kKeepRefMessage = "used by qv";

constexpr std::string_view kConflictReadme = joined<
    "This commit was made by qv, https://quarvel.dev.\n"
    "The commit contains file conflicts, and therefore looks wrong when used with plain\n"
    "Git or other tools that are unfamiliar with qv.\n"
    "\n"
    "The .qvconflict-* directories represent the different inputs to the conflict.\n"
    "For details, see\n",
    kDocsAddress,
    "docs/git-compatibility#format-mapping-details\n"
    "\n"
    "If you see this file in your working copy, it probably means that you used a\n"
    "regular `git` command to check out a conflicted commit. Use `qv abandon` to\n"
    "recover.\n">;

// Wraps the text as a format error inside a ReadObject error, so a commit that Git can parse but
// that breaks the rules of the qv headers or the extras entry is reported like an object that
// cannot be parsed at all.
BackendError corrupt_commit(const std::string& hex, std::string text) {
  return BackendError::read_object("commit", hex,
                                   std::make_exception_ptr(GitObjectFormatError(std::move(text))));
}

// The 16 bytes of a "change-id" header value of exactly 32 reverse-hex letters.
std::optional<ChangeId> change_id_from_header(std::string_view value) {
  // A value of another length, or with a character outside the reverse-hex alphabet, is not an
  // error: the empty result makes commit_from_git_object fall back to derive_change_id, so commits
  // with a foreign "change-id" header stay readable.
  if (value.size() != 2 * kChangeIdLen) return std::nullopt;
  std::vector<std::uint8_t> bytes(kChangeIdLen);
  for (std::size_t i = 0; i < kChangeIdLen; ++i) {
    const int hi = reverse_hex_digit_value(value[2 * i]);
    const int lo = reverse_hex_digit_value(value[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first letter of a pair gives the high four bits: digit values 10 and 3 make 10 * 16 + 3
    // = 163.
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return ChangeId(std::move(bytes));
}

// Splits at each "\n"; a final "\n" ends the last label.
std::vector<std::string> split_labels(std::string_view value) {
  std::vector<std::string> labels;
  std::size_t pos = 0;
  // An empty value yields no labels at all, while an empty line inside the value yields an empty
  // label. "a\n\nb\n" gives "a", "" and "b"; without the final "\n" the result is the same,
  // through the branch that takes the rest of the text.
  while (pos < value.size()) {
    const std::size_t nl = value.find('\n', pos);
    if (nl == std::string_view::npos) {
      labels.emplace_back(value.substr(pos));
      break;
    }
    labels.emplace_back(value.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return labels;
}

// Parses the inverse of what write_commit puts into the header: ids of 40 hex digits with exactly
// one space between them. A doubled, leading or trailing space produces an empty piece, which
// fails the length check, so the whole value is refused instead of a term being dropped.
std::optional<TermMerge<TreeId>> trees_from_header(std::string_view value) {
  std::vector<TreeId> trees;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t space = value.find(' ', pos);
    const std::string_view piece =
        value.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
    if (piece.size() != 2 * kCommitIdLen) return std::nullopt;
    auto bytes = full_hex_decode(piece);
    if (!bytes) return std::nullopt;
    trees.emplace_back(std::move(*bytes));
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  // A conflict has one more added tree than removed ones, so its term count is odd and at least
  // three. A single id is refused too, because write_commit leaves the header out for a resolved
  // tree.
  if (trees.size() % 2 == 0 || trees.size() == 1) return std::nullopt;
  return TermMerge<TreeId>::from_terms(std::move(trees));
}

// The record of a Git commit object, before its extras are applied and without the root parent.
Commit commit_from_git_object(const CommitId& id, std::string_view raw, bool shallow) {
  const std::string hex = id.hex();
  GitCommitObject object;
  Commit commit;
  try {
    object = parse_git_commit(raw);
    commit.author = parse_git_identity(object.author);
    commit.committer = parse_git_identity(object.committer);
  } catch (const GitObjectFormatError&) {
    throw BackendError::read_object("commit", hex, std::current_exception());
  }
  const std::string* change_id = find_git_commit_header(object, kChangeIdHeader);
  std::optional<ChangeId> from_header =
      change_id ? change_id_from_header(*change_id) : std::nullopt;
  // This id is provisional for read_commit, where a change id in the extras entry replaces it. For
  // an import it is the final one, since encode_commit_extras stores it in the new entry.
  commit.change_id = from_header ? std::move(*from_header) : derive_change_id(id);
  // The object of a shallow commit still names its parents, but Git does not hold them in the
  // repository. Taking them over would send the import walk after objects that cannot be found.
  if (!shallow) {
    commit.parents.reserve(object.parents.size());
    for (auto& parent : object.parents) commit.parents.emplace_back(std::move(parent));
  }
  if (const std::string* labels = find_git_commit_header(object, kConflictLabelsHeader)) {
    std::vector<std::string> split = split_labels(*labels);
    // Labels pair with the terms of a conflict, so their count must be odd: "a\nb\nc\n" passes
    // with three, "a\nb\n" is refused with two, and an empty value with none. Whether the count
    // fits the tree is left to read_commit, because the extras may still change the number of
    // terms.
    if (!is_valid_utf8(*labels) || split.size() % 2 == 0) {
      throw corrupt_commit(hex, "Invalid qv:conflict-labels header");
    }
    commit.conflict_labels = TermLabels::from_terms(std::move(split));
  }
  if (const std::string* trees = find_git_commit_header(object, kTreesHeader)) {
    auto merge = trees_from_header(*trees);
    if (!merge) throw corrupt_commit(hex, "Invalid qv:trees header");
    commit.root_tree = std::move(*merge);
  } else {
    commit.root_tree = TermMerge<TreeId>::resolved(TreeId(std::move(object.tree)));
  }
  // The message may hold bytes that are not UTF-8, as Git does not forbid them. They are replaced
  // rather than refused, so the description can differ from the stored bytes; the signed data
  // below is therefore taken from `raw` and not rebuilt from the record.
  commit.description = utf8_lossy(object.message);
  const bool signed_commit = std::any_of(
      object.extra_headers.begin(), object.extra_headers.end(),
      [](const GitCommitHeader& h) { return h.name == "gpgsig" || h.name == "gpgsig-sha256"; });
  if (signed_commit) {
    // Splits the original bytes, since a signature can be checked only against exactly what was
    // signed. When the split finds no signature it can separate, the commit reads as unsigned.
    if (auto split = split_git_commit_signature(raw)) {
      commit.secure_sig =
          SecureSig{std::vector<std::uint8_t>(split->signed_data.begin(), split->signed_data.end()),
                    std::vector<std::uint8_t>(split->signature.begin(), split->signature.end())};
    }
  }
  return commit;
}

// The result must depend only on the change id, the predecessors and the tree terms. write_commit
// compares these bytes with a stored entry to decide whether a commit id is already owned by
// another change, so a field that varied between equal commits would make every rewrite look like
// a clash.
std::string encode_commit_extras(const Commit& commit) {
  proto::git_extras::Commit extras;
  // A resolved tree is left out because the Git commit itself names it; apply_commit_extras treats
  // an empty list as "keep the tree that was read".
  if (commit.root_tree.num_terms() > 1) {
    for (const TreeId& tree : commit.root_tree.terms()) {
      extras.root_tree.emplace_back(tree.byte_string());
    }
  }
  for (const CommitId& p : commit.predecessors) extras.predecessors.emplace_back(p.byte_string());
  extras.change_id = commit.change_id.byte_string();
  extras.uses_tree_conflict_format = true;
  return proto::encode(extras);
}

// Must run after commit_from_git_object, as it overrides and completes what the Git object gave:
// the change id is replaced, the tree only in the case below, and the predecessors, which the
// object cannot hold, are appended.
void apply_commit_extras(const std::string& hex, Commit& commit, std::string_view bytes) {
  proto::git_extras::Commit extras;
  try {
    extras = proto::decode<proto::git_extras::Commit>(bytes);
  } catch (const Error&) {
    throw BackendError::read_object("commit", hex, std::current_exception());
  }
  if (!extras.change_id.empty()) commit.change_id = ChangeId(as_byte_view(extras.change_id));
  // The tree terms of the entry count only when the Git object gave a single tree. With a
  // "qv:trees" header the commit already has several terms, and the header wins over the entry.
  if (commit.root_tree.num_terms() == 1 && extras.uses_tree_conflict_format &&
      !extras.root_tree.empty()) {
    if (extras.root_tree.size() % 2 == 0) {
      throw corrupt_commit(hex, "The extras entry holds an even number of tree ids");
    }
    std::vector<TreeId> trees;
    trees.reserve(extras.root_tree.size());
    for (const std::string& tree : extras.root_tree) {
      if (tree.size() != kCommitIdLen)
        throw corrupt_commit(hex, "The extras entry holds an invalid tree id");
      trees.emplace_back(as_byte_view(tree));
    }
    commit.root_tree = TermMerge<TreeId>::from_terms(std::move(trees));
  }
  for (const std::string& p : extras.predecessors)
    commit.predecessors.emplace_back(as_byte_view(p));
}

std::string id_key(const CommitId& id) { return std::string(id.byte_string()); }

// Runs `write`, a write of the keep references of `count` commits. A lock file in the way of one
// is, once it is a leftover of a writer that ended (core/leftover_files.h), removed with the
// others in their directory, and the write is run once more. A failure says what could not be
// written, and where.
template <class Write>
void write_keep_refs_with(const GitRepo& repo, std::size_t count, const Write& write) {
  try {
    // The inner block handles only a lock that is in the way. Its rethrow, and a failure of the
    // second attempt, both reach the outer handlers, so either way the caller gets a BackendError
    // that names the directory. There is one retry and no loop: a lock held by a live writer ends
    // in an error, not in waiting.
    try {
      write();
    } catch (const GitLibraryError& e) {
      // When no leftover lock was removed, nothing has changed and a second attempt would meet the
      // same lock, so the first error is passed on.
      if (!e.locked() ||
          repo.remove_leftover_ref_locks(GitBackend::kKeepRefPrefix, leftover_cutoff()) == 0) {
        throw;
      }
      write();
    }
  } catch (const GitLibraryError& e) {
    throw BackendError::other(std::make_exception_ptr(
        e.while_doing(fmt::format("write the keep reference{} of {} commit{} in",
                                  count == 1 ? "" : "s", count, count == 1 ? "" : "s"),
                      repo.git_dir())));
  } catch (const PathError&) {
    throw BackendError::other(std::current_exception());
  }
}

}  // namespace

ChangeId derive_change_id(const CommitId& id) {
  QV_ASSERT(id.size() == kCommitIdLen, "derived change ids come from 20-byte commit ids");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kChangeIdLen);
  // The test comes before the decrement takes effect in the body, so `i` runs from 19 down to 4
  // and the unsigned index never wraps. These are 16 bytes: the first byte of the result comes
  // from byte 19 of the commit id, the last from byte 4.
  for (std::size_t i = kCommitIdLen; i-- > 4;) {
    std::uint8_t b = id.bytes()[i];
    // Three swaps reverse the bits: halves, then pairs, then neighbours. 0x12 becomes 0x21, then
    // 0x84, then 0x48, which is 00010010 read backwards. The masks keep each group inside the
    // byte. Changing any step would give imported commits other change ids than before.
    b = static_cast<std::uint8_t>(((b & 0xf0) >> 4) | ((b & 0x0f) << 4));
    b = static_cast<std::uint8_t>(((b & 0xcc) >> 2) | ((b & 0x33) << 2));
    b = static_cast<std::uint8_t>(((b & 0xaa) >> 1) | ((b & 0x55) << 1));
    bytes.push_back(b);
  }
  return ChangeId(std::move(bytes));
}

// The unnamed parameter is there to make callers show that they hold the repository lock, which
// guards the cached set. The file is read once and the set kept for the life of the backend; after
// a failure nothing is cached, so the next call reads the file again.
const std::unordered_set<CommitId>& GitBackend::shallow_root_ids(const LockedGitRepo&) const {
  if (shallow_root_ids_) return *shallow_root_ids_;
  std::unordered_set<CommitId> ids;
  const std::filesystem::path path = git_dir_ / "shallow";
  std::string text;
  try {
    text = read_file_bytes(path);
  } catch (const IoError& e) {
    // A repository without shallow commits normally has no such file, so its absence means an
    // empty set. Other read errors must not pass for that: shallow commits would then be walked
    // into parents the repository lacks.
    if (e.code() != std::errc::no_such_file_or_directory) {
      throw BackendError::other(std::make_exception_ptr(PathError(path, e)));
    }
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // Lets the last line end without a line feed; `pos` then becomes one past the end, which stops
    // the loop.
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line = std::string_view(text).substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    auto bytes = line.size() == 2 * kCommitIdLen ? full_hex_decode(line) : std::nullopt;
    if (!bytes) {
      throw BackendError::other(std::make_exception_ptr(GitObjectFormatError(
          fmt::format("Invalid line {} in {}", debug_text(line), path.string()))));
    }
    ids.emplace(std::move(*bytes));
  }
  shallow_root_ids_ = std::move(ids);
  return *shallow_root_ids_;
}

// Several threads may find the cache empty and load at the same time. Whichever stores its table
// first wins, and the others return that one. Callers must not hold the cache mutex, which is
// taken here twice.
LoadedTablePtr GitBackend::cached_extras_table() const {
  {
    std::lock_guard lock(cache_mutex_);
    if (cached_extra_metadata_) return cached_extra_metadata_;
  }
  // Loading may merge heads under the table's lock file, which comes before the cache mutex in
  // the lock order: the mutex is not held meanwhile.
  LoadedTablePtr table;
  try {
    table = load_head_table(extra_metadata_store_);
  } catch (const StackedTableError&) {
    throw BackendError::other(
        std::make_exception_ptr(ExtraMetadataError::read_metadata(std::current_exception())));
  }
  std::lock_guard lock(cache_mutex_);
  // A table saved meanwhile is newer than the one just loaded.
  if (!cached_extra_metadata_) cached_extra_metadata_ = std::move(table);
  return cached_extra_metadata_;
}

// Goes past the cache on purpose: an entry may be added only on top of the newest head, and other
// processes can have extended the table since it was cached. The caller keeps the returned lock
// until its segment is saved.
LockedHeadTable GitBackend::locked_extras_table() const {
  try {
    return load_head_table_locked(extra_metadata_store_);
  } catch (const StackedTableError&) {
    throw BackendError::other(
        std::make_exception_ptr(ExtraMetadataError::read_metadata(std::current_exception())));
  }
}

std::optional<std::string> GitBackend::extras_of(const std::string& key,
                                                 const LoadedTable& table) const {
  {
    // Unsaved entries are looked up first, so a commit written in this transaction has its extras
    // before any table segment holds them. The mutex is released before the table lookup, which
    // needs no protection.
    std::lock_guard lock(cache_mutex_);
    if (auto it = unsaved_extras_.find(key); it != unsaved_extras_.end()) return it->second;
  }
  if (auto found = stacked_table_lookup(table, key)) return std::string(*found);
  return std::nullopt;
}

void GitBackend::save_with_unsaved_extras(PendingTable& mutation) const {
  PendingTable::Entries unsaved;
  {
    std::lock_guard lock(cache_mutex_);
    // Works on a copy so that the cache mutex is free during the save, which takes it itself in
    // save_extras_table; std::mutex cannot be locked twice by one thread.
    unsaved = unsaved_extras_;
  }
  std::vector<std::string> taken;
  for (const auto& [key, value] : unsaved) {
    // Compares with the head the mutation is stacked on, not with the mutation, because
    // import_head_commits may already have put the same unsaved entries there. An entry the head
    // holds with equal contents needs no second copy and counts as saved.
    const auto saved = stacked_table_lookup(*mutation.parent(), key);
    if (!saved) {
      pending_table_add_entry(mutation, key, value);
    } else if (*saved != value) {
      taken.push_back(key);
    }
  }
  // Save first, forget second: in between, an entry is in both places, so a reader never finds it
  // in neither the new table nor the unsaved ones. If the save throws, the entries stay and a
  // later call tries them again.
  save_extras_table(mutation);
  {
    std::lock_guard lock(cache_mutex_);
    // Only this thread changes the entries meanwhile (it holds the repository lock).
    for (const auto& [key, value] : unsaved) unsaved_extras_.erase(key);
  }
  if (!taken.empty()) {
    // Another process wrote the same Git commit for another change between this process's write
    // and this save. The commit id was handed out already; failing keeps it from being published.
    const std::string text =
        fmt::format("Commit {} was saved with other metadata by another process",
                    hex_encode(as_byte_view(taken.front())));
    throw BackendError::other(std::make_exception_ptr(
        ExtraMetadataError::write_metadata(std::make_exception_ptr(Error(text)))));
  }
}

// The repository lock is held throughout, so no commit can be added between writing the objects
// and saving the entries. With no unsaved entries it returns before taking the table's lock file,
// which keeps an idle call cheap.
void GitBackend::finish_writes() const {
  LockedGitRepo locked = lock_git_repo();
  write_held_objects_and_keep_refs(locked.repo);
  {
    std::lock_guard lock(cache_mutex_);
    if (unsaved_extras_.empty()) return;
  }
  LockedHeadTable locked_table = locked_extras_table();
  PendingTable mutation = PendingTable::new_on(locked_table.table);
  save_with_unsaved_extras(mutation);
}

void GitBackend::write_held_objects_and_keep_refs(const GitRepo& repo) const {
  try {
    repo.flush_objects();
  } catch (const Error&) {
    throw BackendError::other(std::current_exception());
  }
  if (unkept_commits_.empty()) return;
  // The same commit can be listed twice, because write_commit also accepts an id that already
  // exists with equal extras. Sorting brings duplicates together so that each reference is created
  // once.
  std::sort(unkept_commits_.begin(), unkept_commits_.end());
  unkept_commits_.erase(std::unique(unkept_commits_.begin(), unkept_commits_.end()),
                        unkept_commits_.end());
  std::vector<std::pair<std::string, CommitId>> refs;
  refs.reserve(unkept_commits_.size());
  for (const CommitId& id : unkept_commits_) refs.emplace_back(keep_ref_name(id), id);
  write_keep_refs_with(repo, refs.size(), [&] {
    repo.create_refs(refs, std::string(kKeepRefMessage), user_name_, user_email_);
  });
  // Reached only after the references are written. When an earlier step throws, the list is kept
  // and the next call creates the references for the same commits.
  unkept_commits_.clear();
}

void GitBackend::limit_held_objects(const GitRepo& repo) {
  // Counts held content, so the flush happens as soon as the total reaches the limit. Only objects
  // go out here; keep references and extras entries still wait for finish_writes, which keeps the
  // order of objects before references.
  if (repo.held_object_bytes() < kHeldObjectBytesLimit) return;
  try {
    repo.flush_objects();
  } catch (const Error&) {
    throw BackendError::other(std::current_exception());
  }
}

GitBackend::~GitBackend() {
  try {
    finish_writes();
  } catch (const std::exception&) {
    // Only entries of commits that nothing refers to are lost; a read imports such a commit.
  }
}

void GitBackend::save_extras_table(const PendingTable& table) const {
  LoadedTablePtr saved;
  try {
    saved = write_table_segment(extra_metadata_store_, table);
  } catch (const StackedTableError&) {
    throw BackendError::other(
        std::make_exception_ptr(ExtraMetadataError::write_metadata(std::current_exception())));
  }
  // The new table becomes the cached one at once, so reads in this process see the saved entries
  // without loading the head again.
  std::lock_guard lock(cache_mutex_);
  cached_extra_metadata_ = std::move(saved);
}

std::string GitBackend::keep_ref_name(const CommitId& id) {
  return std::string(kKeepRefPrefix) + id.hex();
}

GitRefUpdate GitBackend::keep_ref_update(const CommitId& id) {
  return GitRefUpdate{keep_ref_name(id), id, std::string(kKeepRefMessage)};
}

void GitBackend::write_keep_refs(const GitRepo& repo, const std::vector<CommitId>& ids) const {
  std::vector<GitRefUpdate> edits;
  edits.reserve(ids.size());
  for (const CommitId& id : ids) edits.push_back(keep_ref_update(id));
  write_keep_refs_with(repo, ids.size(), [&] { repo.edit_refs(edits, user_name_, user_email_); });
}

Commit GitBackend::read_commit(const CommitId& id) const {
  LogSpan span(LogLevel::Info, kGitBackendLogTarget, "read_commit", [&] {
    return std::vector<LogField>{{"id", id.hex()}};
  });
  // The root commit exists in no Git repository, so it has to be answered before any lookup.
  if (id == root_commit_id_) return build_root_commit(root_change_id_, empty_tree_id_);
  check_id_length(id.bytes(), "commit");
  const std::string hex = id.hex();
  Commit commit;
  {
    LockedGitRepo locked = lock_git_repo();
    const GitRawObject object =
        read_object_of_kind(locked.repo, id.bytes(), "commit", GitObjectType::Commit);
    const bool shallow = shallow_root_ids(locked).contains(id);
    commit = commit_from_git_object(id, object.data(), shallow);
  }
  if (commit.parents.empty()) commit.parents.push_back(root_commit_id_);

  const std::string key = id_key(id);
  std::optional<std::string> extras = extras_of(key, *cached_extras_table());
  if (!extras) {
    QV_LOG_EVENT(LogLevel::Info, kGitBackendLogTarget, "unimported Git commit found");
    // Imports the ancestors as well, so later reads further down the history find their entries in
    // the table. The second lookup fetches the cached table anew, as the import has replaced it.
    import_head_commits(std::span<const CommitId>(&id, 1));
    extras = extras_of(key, *cached_extras_table());
    if (!extras) {
      throw BackendError::other(std::make_exception_ptr(
          Error(fmt::format("Imported commit {} has no extras entry", hex))));
    }
  }
  apply_commit_extras(hex, commit, *extras);
  // Checked only now, since the extras can turn a single tree into several terms. One label or
  // none is not compared, because it says nothing about a conflict.
  if (commit.conflict_labels.num_terms() > 1 &&
      commit.conflict_labels.num_terms() != commit.root_tree.num_terms()) {
    throw corrupt_commit(hex, "The conflict labels do not match the terms of the tree");
  }
  return commit;
}

TreeId GitBackend::write_conflict_tree(const GitRepo& repo, const TermMerge<TreeId>& trees) const {
  std::vector<std::uint8_t> readme;
  try {
    readme = repo.write(GitObjectType::Blob, kConflictReadme);
  } catch (const GitLibraryError& e) {
    throw BackendError::other(std::make_exception_ptr(
        Error(fmt::format("Failed to write README for conflict tree: {}", e.message()),
              std::current_exception())));
  }
  std::vector<GitTreeEntry> entries;
  const auto add_side = [&](std::string_view prefix, std::size_t i, const TreeId& tree) {
    check_id_length(tree.bytes(), "tree");
    entries.push_back(
        GitTreeEntry{fmt::format("{}{}", prefix, i), kGitTreeMode, tree.byte_vector()});
  };
  // Bases and sides are numbered separately from zero: a conflict of three trees gives one base,
  // 0, and two sides, 0 and 1.
  std::size_t i = 0;
  for (const TreeId& tree : trees.removes()) add_side(".qvconflict-base-", i++, tree);
  i = 0;
  for (const TreeId& tree : trees.adds()) add_side(".qvconflict-side-", i++, tree);
  entries.push_back(GitTreeEntry{"README", kGitFileMode, std::move(readme)});
  // Git requires tree entries in its own order, and "README" was added last although it does not
  // sort there among names starting with a dot by mere insertion.
  sort_git_tree_entries(entries);
  try {
    return TreeId(repo.write(GitObjectType::Tree, encode_git_tree(entries)));
  } catch (const GitLibraryError&) {
    throw BackendError::write_object("tree", std::current_exception());
  }
}

WrittenCommit GitBackend::write_commit(Commit contents, const SigningFn& sign_with) const {
  QV_ASSERT(!contents.secure_sig, "commit.secure_sig was set");
  // read_commit refuses labels that are not UTF-8 or do not match the tree's terms: such a commit
  // is not written.
  if (contents.conflict_labels.num_terms() > 1) {
    if (contents.conflict_labels.num_terms() != contents.root_tree.num_terms()) {
      throw BackendError::write_object(
          "commit", std::make_exception_ptr(GitObjectFormatError(
                        "The conflict labels do not match the terms of the tree")));
    }
    for (const std::string& label : contents.conflict_labels.terms()) {
      if (!is_valid_utf8(label)) {
        throw BackendError::write_object(
            "commit", std::make_exception_ptr(GitObjectFormatError(fmt::format(
                          "The conflict label {} is not valid UTF-8", debug_text(label)))));
      }
    }
  }
  LockedGitRepo locked = lock_git_repo();
  GitRepo& repo = locked.repo;

  GitCommitObject object;
  if (const TreeId* tree = contents.root_tree.as_resolved()) {
    check_id_length(tree->bytes(), "tree");
    object.tree = tree->byte_vector();
  } else {
    object.tree = write_conflict_tree(repo, contents.root_tree).byte_vector();
  }

  object.message = contents.description;
  Signature committer = contents.committer;
  try {
    object.author = format_git_identity(contents.author);
    // The result is dropped: this call only finds out early whether the committer can be written.
    // The loop below formats it again for each time it tries.
    format_git_identity(committer);
  } catch (const GitObjectFormatError&) {
    throw BackendError::write_object("commit", std::current_exception());
  }

  // A Git commit cannot name the root, because the root is not an object. A lone root parent is
  // simply left out and restored on reading, but in a merge the omission would read back as a
  // commit with fewer parents.
  if (contents.parents.size() >= 2 && std::find(contents.parents.begin(), contents.parents.end(),
                                                root_commit_id_) != contents.parents.end()) {
    throw BackendError::unsupported(
        "The Git backend does not support creating merge commits with the root commit as one of "
        "the parents.");
  }
  for (const CommitId& parent : contents.parents) {
    if (parent == root_commit_id_) continue;
    check_id_length(parent.bytes(), "commit");
    object.parents.push_back(parent.byte_vector());
  }

  if (contents.conflict_labels.num_terms() > 1) {
    std::string value;
    for (const std::string& label : contents.conflict_labels.terms()) {
      // A line feed ends a label in the header, so one inside a label would read back as two
      // labels.
      QV_ASSERT(label.find('\n') == std::string::npos, "conflict labels must not contain newlines");
      value += label;
      value += '\n';
    }
    object.extra_headers.push_back({std::string(kConflictLabelsHeader), std::move(value)});
  }
  if (contents.root_tree.num_terms() > 1) {
    std::string value;
    for (const TreeId& tree : contents.root_tree.terms()) {
      if (!value.empty()) value += ' ';
      value += tree.hex();
    }
    object.extra_headers.push_back({std::string(kTreesHeader), std::move(value)});
  }
  if (write_change_id_header_) {
    object.extra_headers.push_back(
        {std::string(kChangeIdHeader), contents.change_id.reverse_hex()});
  }

  // Makes sure the empty tree is a real object in the repository whenever a commit refers to it,
  // as Git tools may look it up there.
  const bool has_empty_tree =
      std::any_of(contents.root_tree.terms().begin(), contents.root_tree.terms().end(),
                  [&](const TreeId& t) { return t == empty_tree_id_; });
  if (has_empty_tree) {
    try {
      repo.write(GitObjectType::Tree, "");
    } catch (const GitLibraryError&) {
      throw BackendError::write_object("tree", std::current_exception());
    }
  }

  // Computed once, before the loop, because moving the committer time does not alter the extras.
  const std::string extras = encode_commit_extras(contents);
  const LoadedTablePtr table = cached_extras_table();
  const std::size_t unsigned_headers = object.extra_headers.size();
  std::int64_t seconds = git_whole_seconds(committer.timestamp.timestamp);
  CommitId id;
  for (;;) {
    committer.timestamp.timestamp = seconds * 1000;
    object.committer = format_git_identity(committer);
    // Drops the signature header of the previous round. Without this the next signature would
    // cover the old one, and the commit would carry several.
    object.extra_headers.resize(unsigned_headers);
    std::string raw = encode_git_commit(object);
    if (sign_with) {
      std::vector<std::uint8_t> sig;
      try {
        sig = sign_with(as_byte_view(raw));
      } catch (const std::exception&) {
        throw BackendError::write_object("commit", std::current_exception());
      }
      // Keeps the bytes that were signed, taken before the signature header is added, so the
      // returned record matches what a later read splits out of the object.
      contents.secure_sig = SecureSig{std::vector<std::uint8_t>(raw.begin(), raw.end()), sig};
      object.extra_headers.push_back(
          {std::string(kSignatureHeader), std::string(as_string_view(sig))});
      raw = encode_git_commit(object);
    }
    try {
      id = CommitId(repo.write(GitObjectType::Commit, raw));
    } catch (const GitLibraryError&) {
      throw BackendError::write_object("commit", std::current_exception());
    }
    const auto existing = extras_of(id_key(id), *table);
    // An entry with equal extras means the same commit was written before, and its id is reused.
    // With other extras the loop goes on: if change A owns the commit with time 100 s, an
    // otherwise identical commit of change B is tried at 99 s, then 98 s.
    if (!existing || *existing == extras) break;
    // Another change owns this Git commit already: move the committer time back.
    if (seconds <= std::numeric_limits<std::int64_t>::min() / 1000) {
      throw BackendError::write_object(
          "commit", std::make_exception_ptr(Error("No committer time left for a new commit id")));
    }
    --seconds;
  }

  unkept_commits_.push_back(id);
  limit_held_objects(repo);

  // Hands back the time really stored, so the caller's record equals what read_commit will return.
  // A time of -1500 ms was rounded down to -2 s and comes back as -2000 ms, or earlier if the loop
  // had to move it.
  contents.committer.timestamp.timestamp = seconds * 1000;
  {
    std::lock_guard lock(cache_mutex_);
    unsaved_extras_.insert_or_assign(id_key(id), extras);
  }
  return WrittenCommit{std::move(id), std::move(contents)};
}

void GitBackend::import_commit_extras(const GitRepo& repo, PendingTable& table,
                                      const std::vector<CommitId>& head_ids,
                                      const std::unordered_set<CommitId>& shallow_ids) const {
  std::vector<CommitId> stack;
  for (const CommitId& id : head_ids) {
    if (!stacked_table_lookup(table, id_key(id))) stack.push_back(id);
  }
  // An explicit stack keeps long histories from exhausting the call stack. A commit can be on it
  // twice: if a merge has parents A and B, and A is also B's parent, A is pushed by both. The
  // second visit only produces the same entry again.
  while (!stack.empty()) {
    const CommitId id = std::move(stack.back());
    stack.pop_back();
    check_id_length(id.bytes(), "commit");
    const GitRawObject object =
        read_object_of_kind(repo, id.bytes(), "commit", GitObjectType::Commit);
    Commit commit = commit_from_git_object(id, object.data(), shallow_ids.contains(id));
    pending_table_add_entry(table, id_key(id), encode_commit_extras(commit));
    for (CommitId& parent : commit.parents) {
      if (!stacked_table_lookup(table, id_key(parent))) stack.push_back(std::move(parent));
    }
  }
}

void GitBackend::import_head_commits(std::span<const CommitId> head_ids) const {
  LogSpan span(LogLevel::Info, kGitBackendLogTarget, "import_head_commits");
  // The set removes repeated heads, so each gets one reference edit, and returning on an empty set
  // comes before any lock is taken.
  std::set<CommitId> set;
  for (const CommitId& id : head_ids) {
    if (id != root_commit_id_) set.insert(id);
  }
  if (set.empty()) return;
  const std::vector<CommitId> ids(set.begin(), set.end());
  LockedGitRepo locked = lock_git_repo();
  // The entries saved below include those of commits written here, whose objects and keep
  // references come first.
  write_held_objects_and_keep_refs(locked.repo);
  // A keep reference to an object the repository lacks would damage the repository (Git tools
  // refuse such references), so the heads are looked for before any reference is written.
  for (const CommitId& id : ids) {
    check_id_length(id.bytes(), "commit");
    // The existence test is the usual path; the read is there for its error, ObjectNotFound with
    // the commit's id.
    if (!locked.repo.exists(id.bytes())) {
      read_object_of_kind(locked.repo, id.bytes(), "commit", GitObjectType::Commit);
    }
  }
  write_keep_refs(locked.repo, ids);
  QV_LOG_EVENT(LogLevel::Debug, kGitBackendLogTarget, "import extra metadata entries",
               {"heads_count", std::to_string(ids.size())});
  // Taken after the repository lock and before the cache mutex, as the lock order demands, and
  // held until the save at the end so that no other process can extend the table in between.
  LockedHeadTable locked_table = locked_extras_table();
  PendingTable mutation = PendingTable::new_on(locked_table.table);
  {
    // The walk stops at commits written here too.
    std::lock_guard lock(cache_mutex_);
    for (const auto& [key, value] : unsaved_extras_) {
      if (!stacked_table_lookup(*locked_table.table, key))
        pending_table_add_entry(mutation, key, value);
    }
  }
  import_commit_extras(locked.repo, mutation, ids, shallow_root_ids(locked));
  save_with_unsaved_extras(mutation);
}

}  // namespace qv
