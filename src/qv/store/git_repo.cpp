#include "qv/store/git_repo.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <git2.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "qv/core/file_util.h"
#include "qv/core/leftover_files.h"
#include "qv/core/log.h"
#include "qv/store/git_library.h"
#include "qv/store/git_pack_writer.h"
#include "qv/store/git_packed_refs.h"
#include "qv/store/git_ref_files.h"

namespace qv {

namespace {

constexpr std::string_view kGitRepoLogTarget = "qv_lib::git_repo";

using git_library::check;
using git_library::to_oid;

git_object_t to_library(GitObjectType type) {
  switch (type) {
    case GitObjectType::Commit:
      return GIT_OBJECT_COMMIT;
    case GitObjectType::Tree:
      return GIT_OBJECT_TREE;
    case GitObjectType::Blob:
      return GIT_OBJECT_BLOB;
    case GitObjectType::Tag:
      return GIT_OBJECT_TAG;
  }
  return GIT_OBJECT_INVALID;
}

std::vector<std::uint8_t> from_oid(const git_oid& oid) { return {oid.id, oid.id + GIT_OID_RAWSZ}; }

template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p) Free(p);
  }
};

using OwnedRef = Owned<git_reference, git_reference_free>;
using OwnedIter = Owned<git_reference_iterator, git_reference_iterator_free>;
using OwnedTx = Owned<git_transaction, git_transaction_free>;
using OwnedSig = Owned<git_signature, git_signature_free>;
using OwnedRefdb = Owned<git_refdb, git_refdb_free>;
using OwnedConfig = Owned<git_config, git_config_free>;

// nullopt for a kind the store never uses (such as a delta placeholder).
std::optional<GitObjectType> from_library(git_object_t type) {
  switch (type) {
    case GIT_OBJECT_COMMIT:
      return GitObjectType::Commit;
    case GIT_OBJECT_TREE:
      return GitObjectType::Tree;
    case GIT_OBJECT_BLOB:
      return GitObjectType::Blob;
    case GIT_OBJECT_TAG:
      return GitObjectType::Tag;
    default:
      return std::nullopt;
  }
}

// An object's content as a backend hands it out, freed by that backend.
struct BackendData {
  git_odb_backend* backend;
  void* data = nullptr;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  BackendData(git_odb_backend* owner, const git_oid& oid) : backend(owner) {
    check(backend->read(&data, &size, &type, backend, &oid));
  }
  ~BackendData() { git_odb_backend_data_free(backend, data); }
  BackendData(const BackendData&) = delete;
  BackendData& operator=(const BackendData&) = delete;
  std::string_view view() const { return {static_cast<const char*>(data), size}; }
};

// Which references the library adds reflog entries for when it writes them
// (core.logAllRefUpdates): every one ("always"), or branches, remote-tracking branches, notes
// and HEAD (true, the default in a repository with a working tree), or none.
struct ReflogRule {
  bool all = false;
  bool standard = false;

  explicit ReflogRule(git_repository* repo) {
    OwnedConfig config;
    check(git_repository_config_snapshot(&config.p, repo));
    git_buf value = GIT_BUF_INIT;
    const int code = git_config_get_string_buf(&value, config.p, "core.logallrefupdates");
    if (code == GIT_ENOTFOUND) {
      standard = !git_repository_is_bare(repo);
      return;
    }
    check(code);
    std::string setting(value.ptr, value.size);
    git_buf_dispose(&value);
    std::transform(setting.begin(), setting.end(), setting.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    int enabled = 0;
    all = setting == "always";
    standard = all || (git_config_parse_bool(&enabled, setting.c_str()) == 0 && enabled != 0);
  }
  bool logs(std::string_view name) const {
    return all ||
           (standard && (name.starts_with("refs/heads/") || name.starts_with("refs/remotes/") ||
                         name.starts_with("refs/notes/") || name == "HEAD"));
  }
};

// Many new references go into packed-refs when that file is at most this many times as large
// as their lines: a rewrite then costs a bounded amount per new reference.
constexpr std::size_t kPackedRefsGrowth = 16;

GitRefInfo ref_info(const git_reference* ref) {
  GitRefInfo info;
  info.name = git_reference_name(ref);
  if (git_reference_type(ref) == GIT_REFERENCE_SYMBOLIC) {
    const char* target = git_reference_symbolic_target(ref);
    info.symbolic_target = target ? target : "";
  } else if (const git_oid* oid = git_reference_target(ref)) {
    info.target = CommitId(from_oid(*oid));
    if (const git_oid* peeled = git_reference_target_peel(ref)) {
      info.peeled = CommitId(from_oid(*peeled));
    }
  }
  return info;
}

// Whether a reference whose name starts with `prefix` may be one a linked worktree keeps in its
// own directory rather than the common one.
bool may_name_worktree_ref(std::string_view prefix) {
  if (!prefix.starts_with("refs/")) return true;
  return std::any_of(
      std::begin(git_library::kWorktreeRefPrefixes), std::end(git_library::kWorktreeRefPrefixes),
      [&](std::string_view own) { return own.starts_with(prefix) || prefix.starts_with(own); });
}

}  // namespace

GitLibraryError::GitLibraryError(std::string message, int code, int klass)
    : Error(std::move(message)), code_(code), klass_(klass) {}

namespace {

// The library's message, given a reason where it ends without one: its system errors end in ": "
// and the system's text, which is missing where the system reported none (such as "failed to
// lock file '...' for writing: ", for a lock file that exists).
std::string library_message(std::string_view message, int code) {
  std::string text(message);
  while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
  if (text.size() == message.size()) return text;
  if (code == GIT_ELOCKED) {
    // The library names the lock file so: "failed to lock file '<path>' for writing".
    constexpr std::string_view kBefore = "failed to lock file '";
    constexpr std::string_view kAfter = "' for writing";
    const std::string intro = text + ": the file exists. Another Git process may be writing it";
    if (text.size() > kBefore.size() + kAfter.size() && text.starts_with(kBefore) &&
        text.ends_with(kAfter)) {
      return intro +
             git_library::lock_file_way_out(
                 "it", text.substr(kBefore.size(), text.size() - kBefore.size() - kAfter.size()));
    }
    return intro +
           "; if none is running, one that was killed left it behind: remove it to "
           "continue";
  }
  return fmt::format("{} (Git library error {})", text, code);
}

}  // namespace

GitLibraryError GitLibraryError::last(int code) {
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) {
    return GitLibraryError(library_message(e->message, code), code, e->klass);
  }
  return GitLibraryError(fmt::format("Git library error {}", code), code, 0);
}

namespace {

// The failure of `doing` on `path` for a call that returned `code`, the library's message (when
// `with_message`) or else the system's error read before anything else ran.
GitLibraryError library_failure(int code, std::string_view doing, const std::filesystem::path& path,
                                bool with_message) {
  const int system_error = errno;
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) {
    GitLibraryError error(library_message(e->message, code), code, e->klass);
    return with_message ? error.while_doing(doing, path) : error;
  }
  if (system_error == 0) {
    return GitLibraryError(
        fmt::format("Could not {} {} (Git library error {})", doing, path.string(), code), code, 0);
  }
  return GitLibraryError(
      fmt::format("Could not {} {}: {}", doing, path.string(),
                  std::error_code(system_error, std::generic_category()).message()),
      code, GIT_ERROR_OS);
}

}  // namespace

GitLibraryError GitLibraryError::last(int code, std::string_view doing,
                                      const std::filesystem::path& path) {
  return library_failure(code, doing, path, false);
}

GitLibraryError GitLibraryError::failed_to(int code, std::string_view doing,
                                           const std::filesystem::path& path) {
  return library_failure(code, doing, path, true);
}

GitLibraryError GitLibraryError::while_doing(std::string_view doing,
                                             const std::filesystem::path& path) const {
  return GitLibraryError(fmt::format("Could not {} {}: {}", doing, path.string(), message()), code_,
                         klass_);
}

bool GitLibraryError::not_found() const noexcept { return code_ == GIT_ENOTFOUND; }

bool GitLibraryError::locked() const noexcept { return code_ == GIT_ELOCKED; }

std::string GitLibraryError::debug_string() const {
  return fmt::format("GitLibraryError {{ code: {}, class: {}, message: {} }}", code_, klass_,
                     debug_text(message()));
}

GitRawObject::~GitRawObject() {
  if (object_) git_odb_object_free(object_);
}

GitRawObject& GitRawObject::operator=(GitRawObject&& other) noexcept {
  if (this != &other) {
    if (object_) git_odb_object_free(object_);
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

std::optional<GitObjectType> GitRawObject::type() const {
  return from_library(git_odb_object_type(object_));
}

std::string_view GitRawObject::data() const {
  return {static_cast<const char*>(git_odb_object_data(object_)), git_odb_object_size(object_)};
}

GitRepo::GitRepo(git_repository* repo) : repo_(repo) {
  if (const int code = git_repository_odb(&odb_, repo_); code < 0) {
    GitLibraryError error = GitLibraryError::last(
        code, "open the object database of the Git repository", git_repository_path(repo_));
    git_repository_free(repo_);
    throw error;
  }
  std::string dir = git_repository_path(repo_);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  git_dir_ = dir;
}

GitRepo::~GitRepo() {
  git_odb_free(odb_);
  git_repository_free(repo_);
}

std::unique_ptr<GitRepo> GitRepo::open(const std::filesystem::path& git_dir) {
  git_library::ensure_initialized();
  git_repository* repo = nullptr;
  check(git_repository_open_ext(&repo, git_dir.c_str(),
                                GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_NO_DOTGIT,
                                nullptr),
        "open the Git repository", git_dir);
  return std::unique_ptr<GitRepo>(new GitRepo(repo));
}

std::unique_ptr<GitRepo> GitRepo::init(const std::filesystem::path& path, bool bare) {
  git_library::ensure_initialized();
  // The library's own check only looks for a valid repository; a Git directory that it cannot
  // open (damaged, or of another format) must not be initialised over either.
  const std::filesystem::path git_dir = bare ? path : path / ".git";
  std::error_code ec;
  if (std::filesystem::symlink_status(git_dir, ec).type() !=
          std::filesystem::file_type::not_found ||
      (ec && ec != std::errc::no_such_file_or_directory)) {
    throw GitLibraryError(fmt::format("'{}' exists already", git_dir.string()), GIT_EEXISTS,
                          GIT_ERROR_REPOSITORY);
  }
  git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  opts.flags = GIT_REPOSITORY_INIT_NO_REINIT | GIT_REPOSITORY_INIT_MKDIR;
  if (bare) opts.flags |= GIT_REPOSITORY_INIT_BARE;
  git_repository* repo = nullptr;
  check(git_repository_init_ext(&repo, path.c_str(), &opts), "create the Git repository", path);
  return std::unique_ptr<GitRepo>(new GitRepo(repo));
}

std::optional<GitRawObject> GitRepo::read(ByteView id) const {
  const git_oid oid = to_oid(id);
  git_odb_object* object = nullptr;
  const int code = git_odb_read(&object, odb_, &oid);
  if (code == GIT_ENOTFOUND) return std::nullopt;
  check(code, "read an object of the Git repository", git_dir_);
  return GitRawObject(object);
}

bool GitRepo::exists(ByteView id) const {
  const git_oid oid = to_oid(id);
  return git_odb_exists(odb_, &oid) != 0;
}

std::vector<std::uint8_t> GitRepo::write(GitObjectType type, std::string_view data) const {
  git_oid oid;
  if (held_store_ == nullptr) {
    check(git_odb_write(&oid, odb_, data.data(), data.size(), to_library(type)),
          "write an object into the Git repository", git_dir_);
    return from_oid(oid);
  }
  check(git_odb_hash(&oid, data.data(), data.size(), to_library(type)));
  if (held_store_->exists(held_store_, &oid)) return from_oid(oid);
  // The packs are not scanned again for every new object (the library would, on each miss).
  if (git_odb_exists_ext(odb_, &oid, GIT_ODB_LOOKUP_NO_REFRESH)) {
    // Stored already: the library freshens its file, as Git does, so that a pruning `git gc`
    // takes it for recent; should it have gone meanwhile, the library holds it in memory.
    check(git_odb_write(&oid, odb_, data.data(), data.size(), to_library(type)),
          "write an object into the Git repository", git_dir_);
  } else {
    check(held_store_->write(held_store_, &oid, data.data(), data.size(), to_library(type)));
  }
  if (held_store_->exists(held_store_, &oid)) {
    std::array<std::uint8_t, GIT_OID_RAWSZ>& id = held_.emplace_back();
    std::memcpy(id.data(), oid.id, id.size());
    held_bytes_ += data.size();
  }
  return from_oid(oid);
}

void GitRepo::hold_written_objects() {
  if (held_store_ != nullptr) return;
  git_odb_backend* store = nullptr;
  check(git_mempack_new(&store));
  // Above every other store, so that new objects go there; the database owns it from now on.
  const int code = git_odb_add_backend(odb_, store, 999);
  if (code < 0) {
    GitLibraryError error = GitLibraryError::last(code);
    store->free(store);
    throw error;
  }
  held_store_ = store;
}

std::filesystem::path GitRepo::common_dir() const {
  std::string dir = git_repository_commondir(repo_);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

void GitRepo::flush_objects() const {
  if (held_.empty()) return;
  const std::filesystem::path objects_dir = common_dir() / "objects";
  auto oid_of = [](const std::array<std::uint8_t, GIT_OID_RAWSZ>& id) {
    git_oid oid;
    git_oid_fromraw(&oid, id.data());
    return oid;
  };
  if (held_.size() < kLooseObjectLimit) {
    git_odb_backend* loose = nullptr;
    check(git_odb_backend_loose(&loose, objects_dir.c_str(), -1, 0, 0, 0));
    const std::unique_ptr<git_odb_backend, void (*)(git_odb_backend*)> owned(
        loose, [](git_odb_backend* b) { b->free(b); });
    for (const auto& id : held_) {
      const git_oid oid = oid_of(id);
      const BackendData object(held_store_, oid);
      if (const int code = loose->write(loose, &oid, object.data, object.size, object.type);
          code < 0) {
        char hex[GIT_OID_HEXSZ + 1];
        git_oid_tostr(hex, sizeof hex, &oid);
        throw GitLibraryError::failed_to(
            code, "write the Git object",
            objects_dir / std::string_view(hex, 2) / std::string_view(hex + 2));
      }
    }
  } else {
    const std::filesystem::path pack_dir = objects_dir / "pack";
    try {
      create_or_reuse_dir(pack_dir);
    } catch (const IoError& e) {
      throw PathOperationError("create the pack directory", pack_dir, e);
    }
    if (!pack_dir_swept_) {
      pack_dir_swept_ = true;
      try {
        remove_leftover_pack_files(leftover_cutoff());
      } catch (const PathError& e) {
        // What is left is only waste; the pack is written all the same.
        QV_LOG_EVENT(LogLevel::Warn, kGitRepoLogTarget, "could not sweep the pack directory",
                     {"err", format_error_chain(e, ": ")});
      }
    }
    GitPackWriter pack(pack_dir, static_cast<std::uint32_t>(held_.size()));
    for (const auto& id : held_) {
      const BackendData object(held_store_, oid_of(id));
      // Held objects are of the four kinds the store writes.
      pack.add(ByteView(id.data(), id.size()), *from_library(object.type), object.view());
    }
    pack.finish();
    // The library finds the new pack only once it looks at the directory again.
    check(git_odb_refresh(odb_));
  }
  check(git_mempack_reset(held_store_));
  held_.clear();
  held_bytes_ = 0;
}

std::size_t GitRepo::remove_leftover_pack_files(
    std::chrono::system_clock::time_point cutoff) const {
  return remove_leftover_files(
      common_dir() / "objects" / "pack",
      [](const std::filesystem::path& dir, std::string_view name) {
        if (name.starts_with("tmp_pack_") || name.starts_with("tmp_idx_")) return true;
        // A pack is found through its index; without one it is waste (the index is moved into
        // place last).
        if (!name.starts_with("pack-") || !name.ends_with(".pack")) return false;
        const std::string index = std::string(name.substr(0, name.size() - 5)) + ".idx";
        struct stat st {};
        return ::lstat((dir / index).c_str(), &st) != 0 && errno == ENOENT;
      },
      cutoff);
}

std::size_t GitRepo::remove_leftover_ref_locks(std::string_view prefix,
                                               std::chrono::system_clock::time_point cutoff) const {
  return remove_leftover_files(
      common_dir() / prefix,
      [](const std::filesystem::path&, std::string_view name) { return name.ends_with(".lock"); },
      cutoff);
}

bool GitRepo::remove_leftover_packed_refs_lock(std::chrono::system_clock::time_point cutoff) const {
  return remove_leftover_files(
             common_dir(),
             [](const std::filesystem::path&, std::string_view name) {
               return name == "packed-refs.lock";
             },
             cutoff) != 0;
}

std::vector<std::uint8_t> GitRepo::hash(GitObjectType type, std::string_view data) {
  git_library::ensure_initialized();
  git_oid oid;
  check(git_odb_hash(&oid, data.data(), data.size(), to_library(type)));
  return from_oid(oid);
}

std::vector<GitRefInfo> GitRepo::list_refs(std::string_view prefix) const {
  // The files are read directly, which is much cheaper for a large packed table and tells broken
  // references apart (the library passes over them). A linked worktree keeps a few namespaces in
  // its own directory and the rest in the common one: a prefix that can reach its own goes
  // through the library, which sorts that out.
  if (!git_repository_is_worktree(repo_) || !may_name_worktree_ref(prefix)) {
    return list_ref_files(git_repository_commondir(repo_), prefix);
  }
  OwnedIter iter;
  // The library lists by glob only: every glob character of the prefix is escaped so that it
  // matches itself, and the prefix test below is what decides.
  std::string glob;
  for (const char c : prefix) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') glob.push_back('\\');
    glob.push_back(c);
  }
  glob.push_back('*');
  check(git_reference_iterator_glob_new(&iter.p, repo_, glob.c_str()));
  std::vector<GitRefInfo> refs;
  for (;;) {
    git_reference* ref = nullptr;
    const int code = git_reference_next(&ref, iter.p);
    if (code == GIT_ITEROVER) break;
    check(code);
    OwnedRef owned;
    owned.p = ref;
    GitRefInfo info = ref_info(ref);
    if (info.name.starts_with(prefix)) refs.push_back(std::move(info));
  }
  // Loose refs come before packed ones, each in name order: one of the two alone needs no sort.
  auto by_name = [](const GitRefInfo& a, const GitRefInfo& b) { return a.name < b.name; };
  if (!std::is_sorted(refs.begin(), refs.end(), by_name))
    std::sort(refs.begin(), refs.end(), by_name);
  return refs;
}

std::optional<GitRefInfo> GitRepo::find_ref(const std::string& name) const {
  OwnedRef ref;
  const int code = git_reference_lookup(&ref.p, repo_, name.c_str());
  if (code == GIT_ENOTFOUND) return std::nullopt;
  check(code);
  return ref_info(ref.p);
}

std::optional<CommitId> GitRepo::resolve_ref(const std::string& name) const {
  git_oid oid;
  const int code = git_reference_name_to_id(&oid, repo_, name.c_str());
  if (code == GIT_ENOTFOUND) return std::nullopt;
  check(code);
  return CommitId(from_oid(oid));
}

void GitRepo::edit_refs(const std::vector<GitRefUpdate>& edits, const std::string& reflog_name,
                        const std::string& reflog_email) const {
  if (edits.empty()) return;
  OwnedSig sig;
  if (!reflog_name.empty() && !reflog_email.empty() &&
      git_signature_now(&sig.p, reflog_name.c_str(), reflog_email.c_str()) < 0) {
    // An identity the library refuses leaves the reflog to its default identity.
    sig.p = nullptr;
  }
  for (std::size_t start = 0; start < edits.size(); start += kRefEditBatch) {
    const std::span<const GitRefUpdate> batch(edits.data() + start,
                                              std::min(kRefEditBatch, edits.size() - start));
    // The library closes each lock file before it moves it into place (or removes it): held here
    // (git_library::hold_ref_lock), a lock file is never taken for what a killed writer left
    // meanwhile, however long this process is stopped there. Released after the transaction,
    // the mark cleared from the files it placed.
    struct HeldLocks {
      std::vector<File> files;
      ~HeldLocks() {
        for (const File& file : files) clear_writer_mark(file);
      }
    } held_locks;
    held_locks.files.reserve(batch.size());
    OwnedTx tx;
    check(git_transaction_new(&tx.p, repo_));
    for (const GitRefUpdate& edit : batch) {
      git_library::lock_ref(repo_, tx.p, edit.name);
      held_locks.files.push_back(git_library::hold_ref_lock(repo_, edit.name));
    }
    for (const GitRefUpdate& edit : batch) {
      if (edit.target) {
        const git_oid oid = to_oid(edit.target->bytes());
        check(git_transaction_set_target(tx.p, edit.name.c_str(), &oid, sig.p,
                                         edit.log_message.c_str()));
      } else {
        check(git_transaction_remove(tx.p, edit.name.c_str()));
      }
    }
    check(git_transaction_commit(tx.p), "update the references of the Git repository", git_dir_);
  }
}

void GitRepo::delete_refs(std::span<const std::string> names) const {
  if (names.empty()) return;
  const std::filesystem::path common = common_dir();
  // The packed entries first, in one rewrite: the library would rewrite the whole file for each.
  // Until the loose files go too, they keep the references as they were.
  bool packed_removed = add_or_remove_packed([&] { return remove_packed_refs(common, names); });
  std::vector<GitRefUpdate> loose;
  const bool worktree = git_repository_is_worktree(repo_);
  for (const std::string& name : names) {
    const std::filesystem::path file = common / name;
    struct stat st {};
    if (packed_removed && !(worktree && may_name_worktree_ref(name)) &&
        ::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
      // A reference the rewrite removed: its reflog goes with it, as the library's deletion does.
      ::unlink((common / "logs" / name).c_str());
      continue;
    }
    loose.push_back(GitRefUpdate{name, std::nullopt, {}});
  }
  edit_refs(loose, {}, {});
}

bool GitRepo::add_or_remove_packed(const std::function<bool()>& rewrite) const {
  if (rewrite()) return true;
  // The lock in the way may be what a killed writer of ours left; another writer's, and every
  // one of Git's, is waited for by no one: the caller goes the library's way, which says what
  // holds it.
  try {
    if (!remove_leftover_packed_refs_lock(leftover_cutoff())) return false;
  } catch (const PathError& e) {
    QV_LOG_EVENT(LogLevel::Warn, kGitRepoLogTarget, "could not sweep the packed-refs lock",
                 {"err", format_error_chain(e, ": ")});
    return false;
  }
  return rewrite();
}

void GitRepo::create_refs(const std::vector<std::pair<std::string, CommitId>>& refs,
                          const std::string& log_message, const std::string& reflog_name,
                          const std::string& reflog_email) const {
  if (refs.empty()) return;
  // A linked worktree keeps a few namespaces apart; the packed file is only for the common ones.
  auto packed = [&] {
    if (refs.size() < kManyRefs) return false;
    const bool worktree = git_repository_is_worktree(repo_);
    const ReflogRule reflogs(repo_);
    std::size_t added = 0;
    for (const auto& [name, id] : refs) {
      if (reflogs.logs(name) || (worktree && may_name_worktree_ref(name))) return false;
      added += name.size() + 2 * id.size() + 2;
    }
    struct stat st {};
    const std::filesystem::path file = common_dir() / "packed-refs";
    return ::stat(file.c_str(), &st) != 0 ||
           static_cast<std::size_t>(st.st_size) <= kPackedRefsGrowth * added;
  };
  if (packed() && add_or_remove_packed([&] { return add_packed_refs(common_dir(), refs); })) {
    return;
  }
  std::vector<GitRefUpdate> edits;
  edits.reserve(refs.size());
  for (const auto& [name, id] : refs) {
    if (std::optional<GitRefInfo> current = find_ref(name); current && current->target != id) {
      throw ref_points_elsewhere(name);
    }
    edits.push_back(GitRefUpdate{name, id, log_message});
  }
  edit_refs(edits, reflog_name, reflog_email);
}

void GitRepo::reload_refs() const {
  OwnedRefdb refdb;
  check(git_refdb_open(&refdb.p, repo_));
  check(git_repository_set_refdb(repo_, refdb.p));
}

}  // namespace qv
