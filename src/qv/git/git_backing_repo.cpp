/*
 * Opens the Git repository behind a store, finds the commit a reference leads to, and changes a
 * batch of references under locks. Lookups first use what the reference record already holds, then
 * read objects one step at a time through any tags; an object that is missing or unreadable gives
 * no commit instead of an error. Updates are stricter: every reference is locked, then compared
 * with the value the caller expects, and only then are changes queued and committed, with any
 * failure thrown. git_ref_target_of gives targets in the same form that this comparison uses.
 */
#include "qv/git/git_backing_repo.h"

#include <fmt/format.h>
#include <git2.h>

#include <cstring>
#include <memory>

#include "qv/core/error.h"
#include "qv/core/hex_util.h"
#include "qv/git/git_error.h"
#include "qv/store/git_backend.h"
#include "qv/store/git_library.h"

namespace qv {

namespace {

// Tag chains are never this long in practice; the bound keeps damaged objects from looping.
constexpr int kMaxPeelSteps = 64;

// The object an annotated tag points at, read from its "object <hex>" header line.
std::optional<CommitId> parse_tag_target(std::string_view data) {
  // The space belongs to the prefix, which makes it 7 characters long: the id fills positions 7 to
  // 46 and the newline must be at 47.
  constexpr std::string_view kObject = "object ";
  if (!data.starts_with(kObject)) return std::nullopt;
  const std::string_view hex = data.substr(kObject.size(), 40);
  // substr shortens its result at the end of the data, so a truncated header shows as fewer than
  // 40 digits. The length test has to stay before the index, which would otherwise read past the
  // end; a longer id fails because position 47 is not a newline.
  if (hex.size() != 40 || data.size() <= kObject.size() + 40 || data[kObject.size() + 40] != '\n') {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes = full_hex_decode(hex);
  if (!bytes) return std::nullopt;
  return CommitId(std::move(*bytes));
}

// When type is Tag, tag_target is set; callers dereference it without looking.
struct ObjectStep {
  std::optional<GitObjectType> type;
  std::optional<CommitId> tag_target;
};

// The kind of the object and, for a tag, its target; no type when it is missing or unreadable.
ObjectStep read_step(const GitRepo& repo, const CommitId& id) {
  try {
    std::optional<GitRawObject> object = repo.read(id.bytes());
    if (!object) return {};
    ObjectStep step{object->type(), std::nullopt};
    if (step.type == GitObjectType::Tag) {
      step.tag_target = parse_tag_target(object->data());
      // A tag without a readable target loses its type too, which keeps the rule that a Tag step
      // has a target.
      if (!step.tag_target) step.type.reset();
    }
    return step;
  } catch (const GitLibraryError&) {
    // A damaged object counts as a missing one, so callers get no commit where they would
    // otherwise get an exception.
    return {};
  }
}

GitObjectIdBytes oid_bytes(const CommitId& id) {
  // Checked before the copy, because memcpy takes as many bytes as the array holds, whatever the
  // length of the id.
  QV_ASSERT(id.bytes().size() == 20, "Git object ids are 20 bytes");
  GitObjectIdBytes bytes{};
  std::memcpy(bytes.data(), id.bytes().data(), bytes.size());
  return bytes;
}

using git_library::check;
using git_library::Owned;

// What `name` holds right now, or nothing when it does not exist.
std::optional<GitRefTarget> read_ref_target(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  const int code = git_reference_lookup(&raw, repo, name.c_str());
  // A missing reference is an ordinary answer here, so it is sorted out before check treats the
  // code as a failure.
  if (code == GIT_ENOTFOUND) return std::nullopt;
  check(code);
  const Owned<git_reference, git_reference_free> ref(raw);
  // The lookup does not follow symbolic references, so one of these is compared by the name it
  // holds and not by the commit it leads to.
  if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) {
    const char* target = git_reference_symbolic_target(ref.get());
    // The text belongs to the reference, which is freed on return, so it is copied into a string
    // first.
    return GitRefTarget(std::string(target ? target : ""));
  }
  const git_oid* oid = git_reference_target(ref.get());
  GitObjectIdBytes bytes{};
  if (oid) std::memcpy(bytes.data(), oid->id, bytes.size());
  return GitRefTarget(bytes);
}

std::string describe_target(const std::optional<GitRefTarget>& target) {
  if (!target) return "nothing";
  if (const auto* name = std::get_if<std::string>(&*target)) return fmt::format("ref: {}", *name);
  const auto& bytes = std::get<GitObjectIdBytes>(*target);
  return hex_encode(ByteView(bytes.data(), bytes.size()));
}

}  // namespace

// Each call opens a separate handle that the caller owns. A store with another kind of backend
// throws before anything is opened.
std::unique_ptr<GitRepo> git_repo_of_store(const Store& store) {
  const GitBackend* backend = store.backend_as<GitBackend>();
  if (backend == nullptr) throw UnexpectedGitBackendError();
  // The new handle, and any `git` run on the repository, must find every commit the store has
  // handed out.
  backend->finish_writes();
  return GitRepo::open(backend->git_repo_path());
}

// A commit id comes back unchanged after one read, and a tag of a tag of a commit takes three.
// With 64 reads at most, a commit behind more than 63 tags is not found; a tree or blob also gives
// nothing.
std::optional<CommitId> peel_object_to_commit(const GitRepo& repo, const CommitId& id) {
  CommitId current = id;
  for (int i = 0; i < kMaxPeelSteps; ++i) {
    ObjectStep step = read_step(repo, current);
    if (step.type == GitObjectType::Commit) return current;
    if (step.type != GitObjectType::Tag) return std::nullopt;
    current = std::move(*step.tag_target);
  }
  return std::nullopt;
}

std::optional<CommitId> resolve_git_ref_to_commit(const GitRepo& repo, const GitRefInfo& ref,
                                                  const CommitId* hint) {
  if (hint != nullptr) {
    // Returns without reading any object, so the hint must already be the id of a commit. An
    // absent target or peeled id never equals it.
    if (ref.target == *hint || ref.peeled == *hint) return *hint;
  }
  if (!ref.target) {
    // A symbolic reference: what it finally points to, if anything.
    std::optional<CommitId> id;
    try {
      id = repo.resolve_ref(ref.name);
    } catch (const GitLibraryError&) {
      return std::nullopt;
    }
    // The reference may end at an annotated tag, so the id still has to be peeled.
    return id ? peel_object_to_commit(repo, *id) : std::nullopt;
  }
  // Reads just the first object, so that a tag pointing straight at the hint is settled without
  // reading the commit.
  if (!ref.peeled && ref.name.starts_with(kTagsPrefix)) {
    ObjectStep step = read_step(repo, *ref.target);
    if (step.type == GitObjectType::Tag) {
      if (hint != nullptr && step.tag_target == *hint) return *hint;
      return peel_object_to_commit(repo, *step.tag_target);
    }
    if (step.type == GitObjectType::Commit) return *ref.target;
    return std::nullopt;
  }
  return peel_object_to_commit(repo, *ref.target);
}

// A direct id is preferred, and the symbolic name is used only without one. The result can be
// compared with what read_ref_target finds.
GitRefTarget git_ref_target_of(const GitRefInfo& ref) {
  if (ref.target) return oid_bytes(*ref.target);
  return ref.symbolic_target;
}

GitRefTarget git_ref_target_of(const CommitId& id) { return oid_bytes(id); }

// Works in separate passes over the edits: lock all, compare all, queue all, then commit. A
// mismatch in the last edit is thus found before the first one is queued. An empty batch opens no
// transaction.
void commit_ref_edits(const GitRepo& repo, const std::vector<GitRefEdit>& edits,
                      std::string_view reflog_message, const GitReflogIdentity& identity) {
  if (edits.empty()) return;
  git_repository* raw = repo.raw();
  git_signature* raw_sig = nullptr;
  if (!identity.name.empty() && !identity.email.empty() &&
      git_signature_now(&raw_sig, identity.name.c_str(), identity.email.c_str()) < 0) {
    // An identity the library refuses leaves the reflog to its default identity.
    raw_sig = nullptr;
  }
  const Owned<git_signature, git_signature_free> sig(raw_sig);
  git_transaction* raw_tx = nullptr;
  check(git_transaction_new(&raw_tx, raw));
  // Freeing the transaction releases its locks, also when a later step throws.
  const Owned<git_transaction, git_transaction_free> tx(raw_tx);
  for (const GitRefEdit& edit : edits) git_library::lock_ref(raw, tx.get(), edit.name);
  // With every lock held nobody else can move the references: what is read now is what the
  // writes replace.
  std::vector<bool> exists;
  exists.reserve(edits.size());
  for (const GitRefEdit& edit : edits) {
    std::optional<GitRefTarget> current = read_ref_target(raw, edit.name);
    // An absent expected value means that the reference must not exist yet, so such an edit can
    // only create. Unconditional edits skip the comparison, but whether the reference exists is
    // still noted for the next pass.
    if (!edit.unconditional && current != edit.expected) {
      throw GitLibraryError(fmt::format("reference '{}' holds {}, expected {}", edit.name,
                                        describe_target(current), describe_target(edit.expected)),
                            GIT_EMODIFIED, GIT_ERROR_REFERENCE);
    }
    exists.push_back(current.has_value());
  }
  const std::string message(reflog_message);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const GitRefEdit& edit = edits[i];
    // No new target means deletion. Removing a reference that was already absent counts as done
    // and queues nothing.
    if (!edit.new_target) {
      if (exists[i]) check(git_transaction_remove(tx.get(), edit.name.c_str()));
    } else if (const auto* name = std::get_if<std::string>(&*edit.new_target)) {
      check(git_transaction_set_symbolic_target(tx.get(), edit.name.c_str(), name->c_str(),
                                                sig.get(), message.c_str()));
    } else {
      const auto& bytes = std::get<GitObjectIdBytes>(*edit.new_target);
      git_oid oid;
      git_oid_fromraw(&oid, bytes.data());
      check(git_transaction_set_target(tx.get(), edit.name.c_str(), &oid, sig.get(),
                                       message.c_str()));
    }
  }
  // The queued changes reach the repository only here; an exception before this point leaves the
  // references as they were.
  check(git_transaction_commit(tx.get()), "update the references of the Git repository",
        repo.git_dir());
}

}  // namespace qv
