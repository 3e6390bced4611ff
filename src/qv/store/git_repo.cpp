#include "qv/store/git_repo.h"

#include <fmt/format.h>
#include <git2.h>
#include <git2/sys/repository.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "qv/store/git_library.h"
#include "qv/store/git_ref_files.h"

namespace qv {

namespace {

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

GitLibraryError GitLibraryError::last(int code) {
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) return GitLibraryError(e->message, code, e->klass);
  return GitLibraryError(fmt::format("Git library error {}", code), code, 0);
}

GitLibraryError GitLibraryError::last(int code, std::string_view doing,
                                      const std::filesystem::path& path) {
  const int system_error = errno;
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) return GitLibraryError(e->message, code, e->klass);
  if (system_error == 0) {
    return GitLibraryError(
        fmt::format("Could not {} {} (Git library error {})", doing, path.string(), code), code, 0);
  }
  return GitLibraryError(
      fmt::format("Could not {} {}: {}", doing, path.string(),
                  std::error_code(system_error, std::generic_category()).message()),
      code, GIT_ERROR_OS);
}

bool GitLibraryError::not_found() const noexcept { return code_ == GIT_ENOTFOUND; }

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
  switch (git_odb_object_type(object_)) {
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
  check(git_odb_write(&oid, odb_, data.data(), data.size(), to_library(type)),
        "write an object into the Git repository", git_dir_);
  return from_oid(oid);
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
  OwnedTx tx;
  check(git_transaction_new(&tx.p, repo_));
  for (const GitRefUpdate& edit : edits) git_library::lock_ref(repo_, tx.p, edit.name);
  for (const GitRefUpdate& edit : edits) {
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

void GitRepo::reload_refs() const {
  OwnedRefdb refdb;
  check(git_refdb_open(&refdb.p, repo_));
  check(git_repository_set_refdb(repo_, refdb.p));
}

}  // namespace qv
