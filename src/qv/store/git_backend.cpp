/*
 * Sets up, opens and serves a store whose files, symlinks and trees are Git objects. The three
 * init functions differ in how they obtain the Git repository, then share
 * git_backend_finish_setup, which records the repository's path in git_target and creates the
 * metadata table in extra; git_backend_load follows the same two entries back. Object calls check
 * ids, take the repository lock through lock_git_repo and turn Git library errors into
 * BackendError. Trees are also translated between Git's entry order and the byte order that Tree
 * requires.
 */
#include "qv/store/git_backend.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "qv/config/stacked_config.h"
#include "qv/core/file_util.h"
#include "qv/core/utf8.h"
#include "qv/git/git_settings.h"
#include "qv/store/git_backend_error.h"
#include "qv/store/git_tree_object.h"

namespace qv {

namespace {

constexpr std::size_t kIdLen = GitBackend::kHashLength;

// Wraps the I/O error with its path, then in the error type of the running phase: init selects
// GitBackendInitError, otherwise GitBackendLoadError. Being noreturn, it can end a catch block
// without a return after it.
[[noreturn]] void throw_path_error(const std::filesystem::path& path, const IoError& error,
                                   bool init) {
  auto held = std::make_exception_ptr(PathError(path, error));
  if (init) throw GitBackendInitError::path(held);
  throw GitBackendLoadError::path(held);
}

// Err is the init or load error type, so the same failed lookup is reported under the phase that
// met it. Exceptions other than ConfigLookupError pass through unchanged.
template <class Err>
GitConfigSettings read_git_settings_or(const ConfigSettings& settings) {
  try {
    return load_git_config_settings(settings);
  } catch (const ConfigLookupError&) {
    throw Err::config(std::current_exception());
  }
}

std::unique_ptr<GitBackend> new_git_backend(std::unique_ptr<GitRepo> repo,
                                            StackedTableStore table_store,
                                            const ConfigSettings& settings,
                                            const GitConfigSettings& git) {
  return std::make_unique<GitBackend>(std::move(repo), std::move(table_store), settings,
                                      git.executable_path, git.write_change_id_header);
}

std::unique_ptr<GitBackend> git_backend_finish_setup(const std::filesystem::path& store_path,
                                                     const std::filesystem::path& repo_path,
                                                     std::unique_ptr<GitRepo> repo,
                                                     const ConfigSettings& settings,
                                                     const GitConfigSettings& git) {
  const std::filesystem::path extra = store_path / "extra";
  // mkdir creates one level only and also fails when the directory exists, so setup stops on a
  // store that already has an extra directory. The directory must be there before init_table_store
  // runs on it below.
  if (::mkdir(extra.c_str(), 0777) != 0) throw_path_error(extra, IoError::last(), true);

  // A relative path is stored with forward slashes, while an absolute one is kept as it is.
  // git_backend_load resolves the text against the store directory.
  const std::string target =
      repo_path.is_absolute() ? repo_path.string() : path_to_slash_string(repo_path);
  // Checked before git_target is written, because git_backend_load refuses a target that is not
  // UTF-8.
  if (auto bad = find_utf8_error(target)) {
    throw GitBackendInitError::encode_repository_path(
        std::make_exception_ptr(BadPathEncoding(*bad)));
  }
  const std::filesystem::path target_file = store_path / "git_target";
  try {
    // The text goes to a temporary file in the same directory and takes its final name only once
    // it is complete, so a failed write does not leave half a path under git_target. Errors from
    // any of these steps are reported against the final name.
    TempFile temp = TempFile::create_in(store_path);
    write_all(temp.file(), target);
    sync_and_persist_temp_file(std::move(temp), target_file);
  } catch (const IoError& e) {
    throw_path_error(target_file, e, true);
  }

  // The optional lets the table store be created inside the try block and moved out after it.
  std::optional<StackedTableStore> table;
  try {
    table.emplace(init_table_store(extra, kIdLen));
  } catch (const PathError&) {
    throw GitBackendInitError::path(std::current_exception());
  }
  return new_git_backend(std::move(repo), std::move(*table), settings, git);
}

// The path must exist, as canonical resolves every symlink on it. The error_code overload is used
// so that failures arrive as IoError, which the callers catch, rather than as filesystem_error.
std::filesystem::path canonical_or_throw(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path result = std::filesystem::canonical(path, ec);
  if (ec) throw IoError(ec);
  return result;
}

std::unique_ptr<GitRepo> init_repo(const std::filesystem::path& path, bool bare) {
  try {
    return GitRepo::init(path, bare);
  } catch (const GitLibraryError&) {
    throw GitBackendInitError::init_repository(std::current_exception());
  }
}

template <class Err>
std::unique_ptr<GitRepo> open_repo_or(const std::filesystem::path& path) {
  try {
    return GitRepo::open(path);
  } catch (const GitLibraryError&) {
    throw Err::open_repository(std::current_exception());
  }
}

// A NUL would end the name inside Git's encoding, and read_tree takes only UTF-8 names: a tree
// with another name would be written and be unreadable after. The names Git refuses ("..", ".git"
// and the names file systems take for it) would make a tree git fsck reports and git will not
// check out.
bool is_writable_tree_entry_name(std::string_view name) {
  return name.find('\0') == std::string_view::npos && is_valid_utf8(name) &&
         !is_git_refused_entry_name(name);
}

}  // namespace

// A final ".git" is kept by name and only its parent is resolved, so a ".git" that is itself a
// symlink is not followed: with /w/.git linking to /data/r, the result is /w/.git. A bare ".git"
// has an empty parent, which stands for the current directory.
std::filesystem::path canonicalize_git_repo_path(const std::filesystem::path& path) {
  if (path.filename() == ".git") {
    const std::filesystem::path parent = path.parent_path();
    return canonical_or_throw(parent.empty() ? std::filesystem::path(".") : parent) / ".git";
  }
  return canonical_or_throw(path);
}

std::unique_ptr<GitBackend> git_backend_init_internal_repo(
    const ConfigSettings& settings, const std::filesystem::path& store_path) {
  std::unique_ptr<GitRepo> repo = init_repo(store_path / "git", /*bare=*/true);
  const GitConfigSettings git = read_git_settings_or<GitBackendInitError>(settings);
  // The relative "git" is what gets recorded, so the store directory can be moved together with
  // the repository inside it.
  return git_backend_finish_setup(store_path, "git", std::move(repo), settings, git);
}

std::unique_ptr<GitBackend> git_backend_init_colocated_repo(
    const ConfigSettings& settings, const std::filesystem::path& store_path,
    const std::filesystem::path& workspace_root) {
  // Appending an absolute workspace_root replaces store_path altogether, so only a relative root
  // is taken from the store directory.
  const std::filesystem::path joined = store_path / workspace_root;
  std::filesystem::path canonical_root;
  try {
    canonical_root = canonical_or_throw(joined);
  } catch (const IoError& e) {
    throw_path_error(joined, e, true);
  }
  std::unique_ptr<GitRepo> repo = init_repo(canonical_root, /*bare=*/false);
  const GitConfigSettings git = read_git_settings_or<GitBackendInitError>(settings);
  // Records the root as the caller gave it, not canonical_root, so a relative root stays relative
  // in git_target.
  return git_backend_finish_setup(store_path, workspace_root / ".git", std::move(repo), settings,
                                  git);
}

std::unique_ptr<GitBackend> git_backend_init_external_repo(
    const ConfigSettings& settings, const std::filesystem::path& store_path,
    const std::filesystem::path& git_repo_path) {
  const std::filesystem::path joined = store_path / git_repo_path;
  std::filesystem::path canonical;
  try {
    canonical = canonicalize_git_repo_path(joined);
  } catch (const IoError& e) {
    throw_path_error(joined, e, true);
  }
  // The repository must already exist: it is opened here, not created, and a failure is reported
  // as an init error.
  std::unique_ptr<GitRepo> repo = open_repo_or<GitBackendInitError>(canonical);
  const GitConfigSettings git = read_git_settings_or<GitBackendInitError>(settings);
  return git_backend_finish_setup(store_path, git_repo_path, std::move(repo), settings, git);
}

std::unique_ptr<GitBackend> git_backend_load(const ConfigSettings& settings,
                                             const std::filesystem::path& store_path) {
  const std::filesystem::path target_file = store_path / "git_target";
  std::string target;
  try {
    target = read_file_bytes(target_file);
  } catch (const IoError& e) {
    throw_path_error(target_file, e, false);
  }
  if (auto bad = find_utf8_error(target)) {
    throw GitBackendLoadError::decode_repository_path(
        std::make_exception_ptr(BadPathEncoding(*bad)));
  }
  // Mirrors the init functions: a target of "git" leads to the repository inside the store, and an
  // absolute target replaces store_path.
  const std::filesystem::path joined = store_path / target;
  std::filesystem::path canonical;
  try {
    canonical = canonicalize_git_repo_path(joined);
  } catch (const IoError& e) {
    throw_path_error(joined, e, false);
  }
  std::unique_ptr<GitRepo> repo = open_repo_or<GitBackendLoadError>(canonical);
  StackedTableStore table = load_table_store(store_path / "extra", kIdLen);
  const GitConfigSettings git = read_git_settings_or<GitBackendLoadError>(settings);
  return new_git_backend(std::move(repo), std::move(table), settings, git);
}

// git_dir_ is read through repo_ because the parameter has been moved from by then; repo_ must
// therefore be initialised before git_dir_. The root ids are all zero bytes, kIdLen of them for
// the commit and 16 for the change.
GitBackend::GitBackend(std::unique_ptr<GitRepo> repo, StackedTableStore extra_metadata_store,
                       const ConfigSettings& settings, std::filesystem::path git_executable,
                       bool write_change_id_header)
    : repo_(std::move(repo)),
      git_dir_(repo_->git_dir()),
      root_commit_id_(std::vector<std::uint8_t>(kIdLen, 0)),
      root_change_id_(std::vector<std::uint8_t>(16, 0)),
      empty_tree_id_(object_id_from_hex<TreeId>(kEmptyTreeHex)),
      extra_metadata_store_(std::move(extra_metadata_store)),
      git_executable_(std::move(git_executable)),
      write_change_id_header_(write_change_id_header),
      user_name_(settings.user_name()),
      user_email_(settings.user_email()) {
  repo_->hold_written_objects();
}

// The returned value carries both the lock and a reference to the repository. The lock lasts as
// long as that value, so the reference must not be used after it is gone.
LockedGitRepo GitBackend::lock_git_repo() const {
  return LockedGitRepo{std::unique_lock(repo_mutex_), *repo_};
}

std::string GitBackend::debug_string() const {
  return fmt::format("GitBackend {{ path: {} }}", debug_text(git_dir_.string()));
}

// Runs before an id reaches the repository, so a wrong length is reported as such and not as a
// missing object.
void GitBackend::check_id_length(ByteView id, std::string_view object_type) {
  if (id.size() != kIdLen) {
    throw BackendError::invalid_hash_length(kIdLen, id.size(), std::string(object_type),
                                            hex_encode(id));
  }
}

std::string GitBackend::read_blob(RepoPathView, ByteView id, std::string_view object_type) const {
  check_id_length(id, object_type);
  LockedGitRepo locked = lock_git_repo();
  const GitRawObject object =
      read_object_of_kind(locked.repo, id, object_type, GitObjectType::Blob);
  // The bytes are copied into a string of their own while the object and the lock still exist.
  return std::string(object.data());
}

std::vector<std::uint8_t> GitBackend::write_blob(std::string_view data,
                                                 std::string_view object_type) const {
  LockedGitRepo locked = lock_git_repo();
  std::vector<std::uint8_t> id;
  try {
    id = locked.repo.write(GitObjectType::Blob, data);
  } catch (const GitLibraryError&) {
    throw BackendError::write_object(std::string(object_type), std::current_exception());
  }
  // Runs under the same lock as the write and only after it succeeded.
  limit_held_objects(locked.repo);
  return id;
}

// Takes the repository rather than locking it, so the caller must already hold the lock. There are
// three ways to fail: a library error, an absent object, and an object of another kind than the
// one asked for.
GitRawObject GitBackend::read_object_of_kind(const GitRepo& repo, ByteView id,
                                             std::string_view object_type, GitObjectType kind) {
  std::optional<GitRawObject> object;
  try {
    object = repo.read(id);
  } catch (const GitLibraryError&) {
    throw BackendError::read_object(std::string(object_type), hex_encode(id),
                                    std::current_exception());
  }
  if (!object) {
    const std::string hex = hex_encode(id);
    throw BackendError::object_not_found(
        std::string(object_type), hex,
        std::make_exception_ptr(
            GitLibraryError(fmt::format("object not found - no match for id ({})", hex), -3, 9)));
  }
  if (object->type() != kind) {
    // Indexed by the enum's value, so the names must stay in the order of GitObjectType.
    static constexpr const char* kKinds[] = {"commit", "tree", "blob", "tag"};
    throw BackendError::read_object(
        std::string(object_type), hex_encode(id),
        std::make_exception_ptr(GitObjectFormatError(
            fmt::format("the object is not a {}", kKinds[static_cast<int>(kind)]))));
  }
  return std::move(*object);
}

std::unique_ptr<ByteReader> GitBackend::read_file(RepoPathView path, const FileId& id) const {
  // The blob is read in full and the lock released before the reader is handed out, so slow
  // consumers do not block other threads.
  return std::make_unique<StringReader>(read_blob(path, id.bytes(), "file"));
}

FileId GitBackend::write_file(RepoPathView, ByteReader& contents) const {
  // The whole input is read before anything is written: a stream that fails leaves no object.
  std::string data;
  copy_async_reader_blocking(contents, [&](std::string_view chunk) { data += chunk; });
  return FileId(write_blob(data, "file"));
}

std::string GitBackend::read_symlink(RepoPathView path, const SymlinkId& id) const {
  std::string target = read_blob(path, id.bytes(), "symlink");
  if (auto bad = find_utf8_error(target)) {
    throw BackendError::invalid_utf8("symlink", id.hex(),
                                     std::make_exception_ptr(BadPathEncoding(*bad)));
  }
  return target;
}

SymlinkId GitBackend::write_symlink(RepoPathView, std::string_view target) const {
  return SymlinkId(write_blob(target, "symlink"));
}

namespace {

constexpr std::string_view kNoCopies = "The Git backend doesn't support tracked copies yet";

}  // namespace

CopyHistory GitBackend::read_copy(const CopyId&) const {
  throw BackendError::unsupported(std::string(kNoCopies));
}

CopyId GitBackend::write_copy(const CopyHistory&) const {
  throw BackendError::unsupported(std::string(kNoCopies));
}

std::vector<CopyHistory> GitBackend::get_related_copies(const CopyId&) const {
  throw BackendError::unsupported(std::string(kNoCopies));
}

Tree GitBackend::read_tree(RepoPathView, const TreeId& id) const {
  // The empty tree is answered without a lookup, so it need not exist as an object in the
  // repository.
  if (id == empty_tree_id_) return Tree();
  check_id_length(id.bytes(), "tree");
  const std::string hex = id.hex();
  std::vector<GitTreeEntry> git_entries;
  {
    // The lock covers only reading and parsing. The parsed entries outlive this block, so checking
    // and converting names runs without holding up other threads.
    LockedGitRepo locked = lock_git_repo();
    const GitRawObject object =
        read_object_of_kind(locked.repo, id.bytes(), "tree", GitObjectType::Tree);
    try {
      git_entries = parse_git_tree(object.data());
    } catch (const GitObjectFormatError&) {
      throw BackendError::read_object("tree", hex, std::current_exception());
    }
  }
  std::vector<TreeEntry> entries;
  entries.reserve(git_entries.size());
  bool sorted = true;
  for (GitTreeEntry& e : git_entries) {
    if (auto bad = find_utf8_error(e.name)) {
      throw BackendError::invalid_utf8("tree", hex, std::make_exception_ptr(BadPathEncoding(*bad)));
    }
    // The comparison is strict, so a repeated name also clears sorted and is sent on to
    // from_entries, where duplicates are refused.
    if (!entries.empty() && !(entries.back().name.as_string() < std::string_view(e.name))) {
      sorted = false;
    }
    entries.push_back(TreeEntry{RepoPathComponent(std::move(e.name)),
                                tree_value_from_git_mode(e.mode, std::move(e.id))});
  }
  if (sorted) return Tree::from_sorted_entries(std::move(entries));
  // Git's order differs from byte order where a directory's name is a prefix of another name.
  std::optional<Tree> tree = Tree::from_entries(std::move(entries));
  if (!tree) {
    throw BackendError::read_object("tree", hex,
                                    std::make_exception_ptr(GitObjectFormatError(
                                        "Malformed tree object: duplicate entry name")));
  }
  return std::move(*tree);
}

TreeId GitBackend::write_tree(RepoPathView, const Tree& contents) const {
  std::vector<GitTreeEntry> entries;
  entries.reserve(contents.entries().size());
  for (const TreeEntry& e : contents.entries()) {
    const std::string_view name = e.name.as_string();
    // All names and ids are checked before the write, so a bad entry leaves no tree object behind.
    if (!is_writable_tree_entry_name(name)) {
      throw BackendError::write_object(
          "tree", std::make_exception_ptr(GitObjectFormatError(
                      fmt::format("Invalid tree entry name {}", debug_text(name)))));
    }
    ByteView id = std::visit([](const auto& v) { return v.id.bytes(); }, e.value.variant());
    // Indexed by the variant's alternative, so the names must follow the order of the alternatives
    // in the tree value.
    static constexpr const char* kKinds[] = {"file", "symlink", "tree", "commit"};
    check_id_length(id, kKinds[e.value.variant().index()]);
    entries.push_back(GitTreeEntry{std::string(e.name.as_string()), git_tree_entry_mode(e.value),
                                   std::vector<std::uint8_t>(id.begin(), id.end())});
  }
  // Entries arrive in byte order and must be put into Git's order before encoding; otherwise a
  // directory "a" would precede "a.b" and the object would be malformed for Git.
  sort_git_tree_entries(entries);
  const std::string raw = encode_git_tree(entries);
  // Locked only now, since building and encoding the entries does not touch the repository.
  LockedGitRepo locked = lock_git_repo();
  TreeId id;
  try {
    id = TreeId(locked.repo.write(GitObjectType::Tree, raw));
  } catch (const GitLibraryError&) {
    throw BackendError::write_object("tree", std::current_exception());
  }
  limit_held_objects(locked.repo);
  return id;
}

}  // namespace qv
