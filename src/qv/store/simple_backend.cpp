/*
 * Stores commits, trees, files and symlinks as files named by content ids, and turns them back
 * into records. A write of a commit or tree checks the record, converts it to a protobuf message,
 * encodes that, and moves the bytes from a temporary file to their final name. A read goes the
 * other way: load the bytes, decode the message, then check it while building the record. The
 * write checks mirror what the read side refuses, so a change to one usually needs the same change
 * in the other. Low-level errors are wrapped into BackendError along the way, with the original
 * exception kept as the cause.
 */
#include "qv/store/simple_backend.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "qv/core/content_hash.h"
#include "qv/core/utf8.h"
#include "qv/proto/simple_store.h"

namespace qv {

namespace fs = std::filesystem;
namespace msg = proto::simple_store;

namespace {

// These strings are both the directory names that init creates and the first path part of each
// object, so changing one makes existing objects of that kind unreachable.
constexpr std::string_view kCommits = "commits";
constexpr std::string_view kTrees = "trees";
constexpr std::string_view kFiles = "files";
constexpr std::string_view kSymlinks = "symlinks";
constexpr std::string_view kConflicts = "conflicts";
constexpr std::size_t kWriteBufferSize = 16384;

template <class Id>
Id id_of_digest(const ContentDigest& digest) {
  return Id(ByteView(digest));
}

std::string bytes_text(ByteView bytes) { return std::string(as_string_view(bytes)); }

std::string read_all(File file) {
  FileReader reader(std::move(file));
  std::string out;
  copy_async_reader_blocking(reader, [&](std::string_view chunk) { out += chunk; });
  return out;
}

// An id names no file when it has no digits; without this check it would name the directory.
File open_object(const fs::path& path, const std::string& hex) {
  // ENOENT is chosen so that read_failure reports an empty id as a missing object, just like an id
  // whose file does not exist.
  if (hex.empty()) throw IoError(ENOENT);
  return File::open_read(path);
}

// Must be called from inside a catch handler, because it takes the cause from the exception being
// handled. ENOENT becomes object_not_found; another errno, such as EACCES, becomes read_object.
BackendError read_failure(std::string_view object_type, const std::string& hex) {
  const std::exception_ptr cause = std::current_exception();
  if (const auto* io = dynamic_cast<const IoError*>(exception_in(cause));
      io && io->code().value() == ENOENT) {
    return BackendError::object_not_found(std::string(object_type), hex, cause);
  }
  return BackendError::read_object(std::string(object_type), hex, cause);
}

// A stored object whose content cannot be a valid record (damaged, or written by something else).
BackendError corrupt(std::string_view object_type, const std::string& hex, std::string what) {
  // No exception is in flight here, so the cause is made from the message text instead of
  // std::current_exception.
  return BackendError::read_object(std::string(object_type), hex,
                                   std::make_exception_ptr(Error(std::move(what))));
}

// The texts hold the raw id bytes, not hex: a 64-byte commit id becomes a 64-character string.
// ids_of is the inverse.
template <class Id>
std::vector<std::string> id_texts(const std::vector<Id>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const Id& id : ids) out.emplace_back(id.byte_string());
  return out;
}

template <class Id>
std::vector<Id> ids_of(const std::vector<std::string>& texts) {
  std::vector<Id> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(as_byte_view(t));
  return out;
}

// A stored message, or Other with the decoder's error.
template <class M>
M decode(const std::string& bytes) {
  // Only decoding is covered by this try. The callers pass read_object's result as the argument,
  // so a missing object has already thrown and keeps its own error kind.
  try {
    return proto::decode<M>(bytes);
  } catch (const Error&) {
    throw BackendError::other(std::current_exception());
  }
}

msg::Signature signature_message(const Signature& s) {
  return msg::Signature{s.name, s.email,
                        msg::Timestamp{s.timestamp.timestamp, s.timestamp.tz_offset}};
}

// Absent parts become empty values rather than errors: no signature gives an empty name and e-mail
// at time 0, and a signature without a timestamp keeps its name and e-mail with time 0 and offset
// 0.
Signature signature_record(const std::optional<msg::Signature>& s) {
  if (!s) return Signature{"", "", Timestamp{0, 0}};
  Timestamp time{0, 0};
  if (s->timestamp) time = Timestamp{s->timestamp->millis_since_epoch, s->timestamp->tz_offset};
  return Signature{s->name, s->email, time};
}

// A text the stored message keeps as a protobuf string, which reading takes only as UTF-8.
void check_stored_text(std::string_view text, std::string_view object_type, std::string_view what) {
  // Checking at write time makes the caller see the error, instead of storing an object that can't
  // be decoded later.
  if (!is_valid_utf8(text)) {
    throw BackendError::write_object(std::string(object_type),
                                     std::make_exception_ptr(Error(fmt::format(
                                         "The {} {} is not valid UTF-8", what, debug_text(text)))));
  }
}

// What commit_record refuses is not written.
void check_commit_readable(const Commit& c) {
  // Zero or one label fits any number of tree terms. With more, the counts must agree: 3 labels
  // with 3 trees pass, 3 labels with 1 tree are refused.
  if (c.conflict_labels.num_terms() > 1 &&
      c.conflict_labels.num_terms() != c.root_tree.num_terms()) {
    throw BackendError::write_object(
        "commit", std::make_exception_ptr(
                      Error(fmt::format("Invalid number of conflict labels {} for {} tree ids",
                                        c.conflict_labels.num_terms(), c.root_tree.num_terms()))));
  }
  check_stored_text(c.description, "commit", "description");
  for (const Signature* s : {&c.author, &c.committer}) {
    check_stored_text(s->name, "commit", "name");
    check_stored_text(s->email, "commit", "e-mail address");
  }
  // A single label is not put into the message by commit_message, so its text needs no check.
  if (c.conflict_labels.num_terms() > 1) {
    for (const std::string& label : c.conflict_labels.terms()) {
      check_stored_text(label, "commit", "conflict label");
    }
  }
}

msg::Commit commit_message(const Commit& c) {
  msg::Commit m;
  m.parents = id_texts(c.parents);
  m.predecessors = id_texts(c.predecessors);
  for (const TreeId& id : c.root_tree.terms()) m.root_tree.emplace_back(id.byte_string());
  m.change_id = std::string(c.change_id.byte_string());
  m.description = c.description;
  m.author = signature_message(c.author);
  m.committer = signature_message(c.committer);
  if (c.conflict_labels.num_terms() > 1) {
    const auto labels = c.conflict_labels.terms();
    m.conflict_labels.assign(labels.begin(), labels.end());
  }
  return m;
}

Commit commit_record(msg::Commit m, const std::string& hex) {
  Commit c;
  // This has to run before the fields below are moved out of the message, since the signed data is
  // the encoding of the complete message. The signature is copied out first because the reset
  // discards it.
  if (m.secure_sig) {
    // What was signed: the stored message without its signature.
    std::vector<std::uint8_t> sig(m.secure_sig->begin(), m.secure_sig->end());
    m.secure_sig.reset();
    const std::string data = proto::encode(m);
    c.secure_sig = SecureSig{{data.begin(), data.end()}, std::move(sig)};
  }
  c.parents = ids_of<CommitId>(m.parents);
  c.predecessors = ids_of<CommitId>(m.predecessors);
  // A merged tree has an odd number of terms, and labels are none, one, or one per tree term;
  // anything else would stop the program when the tree is used.
  if (m.root_tree.size() % 2 == 0) {
    // Zero ids is an even count too, so a commit message without a root tree ends here as well.
    throw corrupt("commit", hex, fmt::format("Invalid number of tree ids {}", m.root_tree.size()));
  }
  c.root_tree = TermMerge<TreeId>::from_terms(ids_of<TreeId>(m.root_tree));
  // The same rule as in check_commit_readable, applied to stored data: 3 labels with 5 tree ids
  // are corrupt, while a lone label passes.
  if (m.conflict_labels.size() > 1 && m.conflict_labels.size() != m.root_tree.size()) {
    throw corrupt("commit", hex,
                  fmt::format("Invalid number of conflict labels {} for {} tree ids",
                              m.conflict_labels.size(), m.root_tree.size()));
  }
  // Moves the labels out, so the size check and the re-encoding for the signature must both come
  // earlier.
  c.conflict_labels = conflict_labels_from_vec(std::move(m.conflict_labels));
  c.change_id = ChangeId(as_byte_view(m.change_id));
  c.description = std::move(m.description);
  c.author = signature_record(m.author);
  c.committer = signature_record(m.committer);
  return c;
}

msg::Tree tree_message(const Tree& tree) {
  msg::Tree m;
  m.entries.reserve(tree.entries().size());
  for (const TreeEntry& e : tree.entries()) {
    msg::TreeValue value;
    // The alternative is chosen by index, not by type, because symlink ids and tree ids are both
    // plain byte strings and only the index tells them apart on reading. A value that is not a
    // file, symlink or tree reaches invariant_failed.
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, TreeValue::File>) {
            value.value.emplace<msg::TreeValue::kFile>(
                msg::TreeValue::File{std::string(v.id.byte_string()), v.executable,
                                     std::string(v.copy_id.byte_string())});
          } else if constexpr (std::is_same_v<V, TreeValue::Symlink>) {
            value.value.emplace<msg::TreeValue::kSymlinkId>(v.id.byte_string());
          } else if constexpr (std::is_same_v<V, TreeValue::Tree>) {
            value.value.emplace<msg::TreeValue::kTreeId>(v.id.byte_string());
          } else {
            invariant_failed("cannot store git submodules");
          }
        },
        e.value.variant());
    m.entries.push_back(msg::Tree::Entry{std::string(e.name.as_string()), std::move(value)});
  }
  return m;
}

Tree tree_record(msg::Tree m, const std::string& hex) {
  std::vector<TreeEntry> entries;
  entries.reserve(m.entries.size());
  for (msg::Tree::Entry& e : m.entries) {
    // An entry name is a single path component, so "a/b" or an empty name is rejected before a
    // RepoPathComponent is built from it.
    if (e.name.empty() || e.name.find('/') != std::string::npos) {
      throw corrupt("tree", hex, "Invalid tree entry name " + debug_text(e.name));
    }
    // Index 0 is the variant's unset state. Ruling it out here is what lets the default case below
    // take the remaining alternative to be a tree id.
    if (!e.value || e.value->value.index() == 0) {
      throw corrupt("tree", hex, "Tree entry " + debug_text(e.name) + " has no value");
    }
    auto& v = e.value->value;
    std::optional<TreeValue> value;
    switch (v.index()) {
      case msg::TreeValue::kFile: {
        auto& f = std::get<msg::TreeValue::kFile>(v);
        value = TreeValue::File{FileId(as_byte_view(f.id)), f.executable,
                                CopyId(as_byte_view(f.copy_id))};
        break;
      }
      case msg::TreeValue::kSymlinkId:
        value =
            TreeValue::Symlink{SymlinkId(as_byte_view(std::get<msg::TreeValue::kSymlinkId>(v)))};
        break;
      // A new alternative in the message needs its own case above; otherwise it would land here
      // and std::get would throw std::bad_variant_access, which is not turned into a BackendError.
      default:
        value = TreeValue::Tree{TreeId(as_byte_view(std::get<msg::TreeValue::kTreeId>(v)))};
        break;
    }
    entries.push_back(TreeEntry{RepoPathComponent(std::move(e.name)), std::move(*value)});
  }
  // Written trees are sorted; a stored tree in another order is put in order, one with a name
  // twice is not a tree.
  std::optional<Tree> tree = Tree::from_entries(std::move(entries));
  // from_entries gives no tree when two entries share a name, for example two entries both called
  // "a".
  if (!tree) throw corrupt("tree", hex, "Tree has an entry name twice");
  return std::move(*tree);
}

}  // namespace

// The ids are built with parentheses, meaning a count and a value: 64 and 16 zero bytes, matching
// commit_id_byte_len and change_id_byte_len. Braces would make a two-byte vector holding 64 and 0.
SimpleBackend::SimpleBackend(fs::path store_dir)
    : path_(std::move(store_dir)),
      root_commit_id_(std::vector<std::uint8_t>(64, 0)),
      root_change_id_(std::vector<std::uint8_t>(16, 0)),
      empty_tree_id_(object_id_from_hex<TreeId>(kEmptyTreeHex)) {}

std::unique_ptr<SimpleBackend> SimpleBackend::load(const fs::path& store_dir) {
  return std::make_unique<SimpleBackend>(store_dir);
}

std::unique_ptr<SimpleBackend> SimpleBackend::init(const fs::path& store_dir) {
  for (std::string_view kind : {kCommits, kTrees, kFiles, kSymlinks, kConflicts}) {
    const fs::path dir = store_dir / kind;
    // mkdir fails with EEXIST on a directory that is already there, so running init on an existing
    // store stops at the first kind. The mode is reduced by the process umask.
    if (::mkdir(dir.c_str(), 0777) != 0) {
      throw BackendInitError(std::make_exception_ptr(PathError(dir, IoError::last())));
    }
  }
  auto backend = load(store_dir);
  try {
    // With this file in place, read_tree needs no special case for the empty tree, unlike
    // read_commit for the root commit.
    backend->write_tree(RepoPathView(), Tree());
  } catch (const Error&) {
    throw BackendInitError(std::current_exception());
  }
  return backend;
}

std::string SimpleBackend::debug_string() const {
  // Doubled braces are fmt's escape for literal ones. The qv:: prefix is needed because the member
  // debug_string hides the namespace functions of that name.
  return fmt::format(
      "SimpleBackend {{ path: {}, root_commit_id: {}, root_change_id: {}, empty_tree_id: {} }}",
      debug_text(path_.string()), qv::debug_string(root_commit_id_),
      qv::debug_string(root_change_id_), qv::debug_string(empty_tree_id_));
}

fs::path SimpleBackend::object_path(std::string_view kind, std::string_view hex) const {
  return path_ / kind / hex;
}

std::string SimpleBackend::read_object(std::string_view kind, std::string_view object_type,
                                       const std::string& hex) const {
  // Opening and reading share one handler here, so both kinds of failure go through read_failure.
  // read_file separates them.
  try {
    return read_all(open_object(object_path(kind, hex), hex));
  } catch (const IoError&) {
    throw read_failure(object_type, hex);
  }
}

void SimpleBackend::write_object(std::string_view kind, const std::string& hex,
                                 std::string_view bytes) const {
  try {
    // The temporary file sits in the store directory, outside the kind directories, so a partly
    // written object does not appear under an object name. The move comes only after all bytes are
    // written.
    TempFile temp = TempFile::create_in(path_);
    write_all(temp.file(), bytes);
    persist_hash_named_temp_file(std::move(temp), object_path(kind, hex));
  } catch (const IoError&) {
    throw BackendError::other(std::current_exception());
  }
}

std::unique_ptr<ByteReader> SimpleBackend::read_file(RepoPathView path, const FileId& id) const {
  const std::string hex = id.hex();
  // Declared outside the try so that opening and reading can fail differently: an open failure
  // goes through read_failure, a later one becomes read_file with the path and id.
  File file;
  try {
    file = open_object(object_path(kFiles, hex), hex);
  } catch (const IoError&) {
    throw read_failure("file", hex);
  }
  try {
    // The whole content is loaded before returning, so disk errors surface here and not while the
    // caller reads. Memory use grows with the file's size.
    return std::make_unique<StringReader>(read_all(std::move(file)));
  } catch (const IoError&) {
    throw BackendError::read_file(path.to_owned(), id, std::current_exception());
  }
}

FileId SimpleBackend::write_file(RepoPathView, ByteReader& contents) const {
  try {
    TempFile temp = TempFile::create_in(path_);
    // The name depends on the digest of the whole content, which is known only after the last
    // chunk, so hashing and writing go on side by side. If the reader fills the buffer each time,
    // 40000 bytes pass as 16384, 16384 and 7232.
    ContentHasher hasher;
    std::vector<char> buffer(kWriteBufferSize);
    while (true) {
      const std::size_t n = contents.read(buffer);
      // A read of 0 bytes means the end. Empty contents leave the loop at once and are stored as
      // an empty file under the digest of no bytes.
      if (n == 0) break;
      const std::string_view chunk(buffer.data(), n);
      write_all(temp.file(), chunk);
      hasher.update(chunk);
    }
    FileId id = id_of_digest<FileId>(hasher.finish());
    persist_hash_named_temp_file(std::move(temp), object_path(kFiles, id.hex()));
    return id;
  } catch (const Error&) {
    // Catches Error rather than just IoError, so a failure thrown by the caller's reader is
    // wrapped too. The temporary file has not been moved into place by then if reading failed.
    throw BackendError::other(std::current_exception());
  }
}

std::string SimpleBackend::read_symlink(RepoPathView, const SymlinkId& id) const {
  const std::string hex = id.hex();
  std::string target = read_object(kSymlinks, "symlink", hex);
  // The bytes were read without trouble but are not usable text, so the error is read_object with
  // the encoding failure as its cause.
  if (auto failure = find_utf8_error(target)) {
    throw BackendError::read_object("symlink", hex,
                                    std::make_exception_ptr(BadPathEncoding(*failure)));
  }
  return target;
}

SymlinkId SimpleBackend::write_symlink(RepoPathView, std::string_view target) const {
  ContentHasher hasher;
  hasher.update(target);
  // The target is already in memory, so the id can be computed first and write_object used, unlike
  // the streaming in write_file.
  SymlinkId id = id_of_digest<SymlinkId>(hasher.finish());
  write_object(kSymlinks, id.hex(), target);
  return id;
}

// Copy histories have no storage here, so this and the next two functions throw for any argument.
// The copy id inside a tree's file value is still written and read back.
CopyHistory SimpleBackend::read_copy(const CopyId&) const {
  throw BackendError::unsupported("The simple backend doesn't support copies");
}

CopyId SimpleBackend::write_copy(const CopyHistory&) const {
  throw BackendError::unsupported("The simple backend doesn't support copies");
}

std::vector<CopyHistory> SimpleBackend::get_related_copies(const CopyId&) const {
  throw BackendError::unsupported("The simple backend doesn't support copies");
}

Tree SimpleBackend::read_tree(RepoPathView, const TreeId& id) const {
  const std::string hex = id.hex();
  // Runs from the inside out: read the bytes, decode them, then validate. The hex goes along so
  // that a corrupt record's error can name its object.
  return tree_record(decode<msg::Tree>(read_object(kTrees, "tree", hex)), hex);
}

TreeId SimpleBackend::write_tree(RepoPathView, const Tree& contents) const {
  for (const TreeEntry& e : contents.entries()) {
    check_stored_text(e.name.as_string(), "tree", "tree entry name");
  }
  const std::string bytes = proto::encode(tree_message(contents));
  // The hash is taken from the record, so a change in the message encoding alone would leave tree
  // ids as they are.
  TreeId id = id_of_digest<TreeId>(content_hash_digest(contents));
  write_object(kTrees, id.hex(), bytes);
  return id;
}

Commit SimpleBackend::read_commit(const CommitId& id) const {
  if (id == root_commit_id_) return build_root_commit(root_change_id_, empty_tree_id_);
  const std::string hex = id.hex();
  return commit_record(decode<msg::Commit>(read_object(kCommits, "commit", hex)), hex);
}

WrittenCommit SimpleBackend::write_commit(Commit contents, const SigningFn& sign_with) const {
  // The signature is made below from the final message, so the caller must hand over an unsigned
  // commit.
  QV_ASSERT(!contents.secure_sig, "commit.secure_sig was set");
  // Only the root commit has no parents, and it is built on reading instead of written. A first
  // commit lists the root commit's id as its parent.
  if (contents.parents.empty()) {
    throw BackendError::other(
        std::make_exception_ptr(Error("Cannot write a commit with no parents")));
  }
  // Runs before signing, so sign_with is not called for a commit that would be refused.
  check_commit_readable(contents);
  msg::Commit m = commit_message(contents);
  if (sign_with) {
    // Encoded while secure_sig is still unset; commit_record clears that field and encodes again
    // to recover these same bytes.
    const std::string data = proto::encode(m);
    std::vector<std::uint8_t> sig;
    try {
      sig = sign_with(as_byte_view(data));
    } catch (const Error&) {
      throw BackendError::other(std::current_exception());
    }
    // Copies the signature into the message before the next statement moves it into the record.
    m.secure_sig = bytes_text(sig);
    contents.secure_sig = SecureSig{{data.begin(), data.end()}, std::move(sig)};
  }
  const std::string bytes = proto::encode(m);
  // Must follow the signing step, because the signature is part of the hashed record; computed
  // earlier, the id would be that of the unsigned commit.
  CommitId id = id_of_digest<CommitId>(content_hash_digest(contents));
  write_object(kCommits, id.hex(), bytes);
  // The caller gets the commit back with its signature filled in. The id was computed before the
  // contents are moved away.
  return WrittenCommit{std::move(id), std::move(contents)};
}

// Gives an empty list instead of throwing like the copy functions above, so a caller asking for
// records between two commits simply finds none.
std::vector<CopyRecordItem> SimpleBackend::copy_records(const std::vector<RepoPath>*,
                                                        const CommitId&, const CommitId&) const {
  return {};
}

void SimpleBackend::gc(const IndexQueries&, std::chrono::system_clock::time_point) const {}

}  // namespace qv
