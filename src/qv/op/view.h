// Operations on a view record (op_store.h): look-ups that never fail, setters in which an absent
// value removes an entry, remote views, working-copy commits, the iterations that pair local refs
// with the refs of every remote, and the commits a view refers to.
//
// A missing name yields the shared absent target or absent remote ref (ref_target.h), so look-ups
// never allocate. Iterations are lazy: they borrow the view (and any matcher given to them) for
// as long as they live and yield references into the view. Every iteration follows the names'
// byte order; where refs of several remotes meet, the order is ref name first, remote name second.
//
// Threading: a view is a plain value; it must not be changed while another thread reads it. The
// shared absent values may be used from any thread.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/core/ref_name.h"
#include "qv/core/str_util.h"
#include "qv/op/op_store.h"
#include "qv/op/ref_target.h"

namespace qv {

// A lazy sequence over `Derived::next()`, which returns the next item or nothing at the end; it
// can be walked once with a range-for.
template <class Derived, class Item>
class NextIterable {
 public:
  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    explicit iterator(Derived* owner) : owner_(owner) { advance(); }
    const Item& operator*() const { return *current_; }
    const Item* operator->() const { return &*current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

   private:
    void advance() {
      current_.reset();
      if (std::optional<Item> item = owner_->next()) current_.emplace(std::move(*item));
    }
    Derived* owner_ = nullptr;
    std::optional<Item> current_;
  };

  iterator begin() { return iterator(static_cast<Derived*>(this)); }
  std::default_sentinel_t end() { return {}; }

  // Everything left, in order.
  std::vector<Item> collect() {
    std::vector<Item> out;
    while (std::optional<Item> item = static_cast<Derived*>(this)->next()) {
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// The matcher that accepts every name.
const StringPatternMatcher& all_names_matcher();

// The map of local bookmarks or local tags and the matching map of each remote view.
enum class RefKind { Bookmark, Tag };

struct RemoteRefEntry {
  RemoteRefSymbol symbol;
  const RemoteRef& remote_ref;
};

// The refs of one kind of the accepted remotes whose names are accepted, in symbol order.
class RemoteRefsIter : public NextIterable<RemoteRefsIter, RemoteRefEntry> {
 public:
  RemoteRefsIter(const View& view, RefKind kind, const StringPatternMatcher& name_matcher,
                 const StringPatternMatcher& remote_matcher);
  std::optional<RemoteRefEntry> next();

 private:
  struct Stream {
    RemoteName remote;
    PatternFilteredMap<RemoteRefMap>::iterator it;
    PatternFilteredMap<RemoteRefMap>::iterator end;
  };
  std::vector<Stream> streams_;
};

// One name of `view_bookmarks` or `view_tags`: the local target (the shared absent target when
// there is no local ref) and the ref of that name of each remote that has one, in remote order.
struct LocalAndRemoteRefs {
  RefName name;
  const RefTarget& local_target;
  std::vector<std::pair<RemoteName, const RemoteRef*>> remote_refs;
};

class LocalAndRemoteRefsIter : public NextIterable<LocalAndRemoteRefsIter, LocalAndRemoteRefs> {
 public:
  LocalAndRemoteRefsIter(const View& view, RefKind kind);
  std::optional<LocalAndRemoteRefs> next();

 private:
  RefTargetMap::const_iterator local_;
  RefTargetMap::const_iterator local_end_;
  RemoteRefsIter remote_;
  std::optional<RemoteRefEntry> peeked_;
};

// One name of the local refs and one remote's refs, each side the shared absent value where it
// has no entry.
struct LocalRemoteRefPair {
  RefName name;
  const RefTarget& local_target;
  const RemoteRef& remote_ref;
};

class LocalRemoteRefsIter : public NextIterable<LocalRemoteRefsIter, LocalRemoteRefPair> {
 public:
  LocalRemoteRefsIter(const View& view, RefKind kind, const StringPatternMatcher& matcher,
                      RemoteName remote);
  std::optional<LocalRemoteRefPair> next();

 private:
  PatternFilteredMap<RefTargetMap>::iterator local_;
  PatternFilteredMap<RefTargetMap>::iterator local_end_;
  PatternFilteredMap<RemoteRefMap>::iterator remote_;
  PatternFilteredMap<RemoteRefMap>::iterator remote_end_;
};

enum class WorkspaceRenameErrorKind { WorkspaceDoesNotExist, WorkspaceAlreadyExists };

// "Workspace {} not found" / "Workspace {} already exists", the name in its symbol form.
class WorkspaceRenameError : public VariantError<WorkspaceRenameErrorKind> {
 public:
  using Kind = WorkspaceRenameErrorKind;

  static WorkspaceRenameError workspace_does_not_exist(WorkspaceNameBuf name);
  static WorkspaceRenameError workspace_already_exists(WorkspaceNameBuf name);

  const WorkspaceNameBuf& name() const noexcept { return name_; }
  std::string debug_string() const override;

 private:
  WorkspaceRenameError(Kind kind, std::string message, WorkspaceNameBuf name);
  WorkspaceNameBuf name_;
};

// ---- look-ups ----

const RefTarget& view_local_bookmark(const View& view, RefName name);
const RefTarget& view_local_tag(const View& view, RefName name);
const RefTarget& view_git_ref(const View& view, GitRefName name);
const RemoteRef& view_remote_bookmark(const View& view, RemoteRefSymbol symbol);
const RemoteRef& view_remote_tag(const View& view, RemoteRefSymbol symbol);
const RemoteView* view_remote_view(const View& view, RemoteName name);
const CommitId* view_wc_commit_id(const View& view, WorkspaceName name);
bool view_is_wc_commit_id(const View& view, const CommitId& id);
// In name order.
std::vector<WorkspaceNameBuf> view_workspaces_for_wc_commit_id(const View& view,
                                                               const CommitId& id);

// ---- setters ----

// A present target is stored under the name. An absent one removes the local ref and, in every
// remote view, a ref of that name whose target is absent (a tracked remote ref kept only for the
// local ref's sake).
void view_set_local_bookmark(View& view, RefName name, RefTarget target);
void view_set_local_tag(View& view, RefName name, RefTarget target);
// Stored when its target is present, or when it is tracked and the local ref of that name is
// present; otherwise removed (the remote's view stays, even empty). Storing creates the remote's
// view when it has none.
void view_set_remote_bookmark(View& view, RemoteRefSymbol symbol, RemoteRef remote_ref);
void view_set_remote_tag(View& view, RemoteRefSymbol symbol, RemoteRef remote_ref);
// An absent target removes the entry.
void view_set_git_ref(View& view, GitRefName name, RefTarget target);
void view_set_git_head(View& view, RefTarget target);
void view_ensure_remote_view(View& view, RemoteName name);
void view_remove_remote(View& view, RemoteName name);
// Moves the old name's view (if any) to the new name, discarding a view already there.
void view_rename_remote(View& view, RemoteName old_name, RemoteName new_name);
void view_set_wc_commit(View& view, WorkspaceName name, CommitId id);
void view_remove_wc_commit(View& view, WorkspaceName name);
// Throws WorkspaceRenameError: the new name is taken (tested first, so renaming to the same name
// fails), or the old name has no entry.
void view_rename_workspace(View& view, WorkspaceName old_name, WorkspaceName new_name);
void view_add_head(View& view, CommitId id);
void view_remove_head(View& view, const CommitId& id);
void view_replace(View& view, View other);

// ---- iterations ----

// Views borrow `matcher` too.
PatternFilteredMap<RefTargetMap> view_local_bookmarks_matching(const View& view,
                                                               const StringPatternMatcher& matcher);
PatternFilteredMap<RefTargetMap> view_local_tags_matching(const View& view,
                                                          const StringPatternMatcher& matcher);
// The remote's refs; an empty map when it has no view.
const RemoteRefMap& view_remote_bookmarks(const View& view, RemoteName remote);
const RemoteRefMap& view_remote_tags(const View& view, RemoteName remote);
RemoteRefsIter view_all_remote_bookmarks(const View& view);
RemoteRefsIter view_all_remote_tags(const View& view);
RemoteRefsIter view_remote_bookmarks_matching(const View& view,
                                              const StringPatternMatcher& name_matcher,
                                              const StringPatternMatcher& remote_matcher);
RemoteRefsIter view_remote_tags_matching(const View& view, const StringPatternMatcher& name_matcher,
                                         const StringPatternMatcher& remote_matcher);
PatternFilteredMap<NameMap<RemoteNameBuf, RemoteView>> view_remote_views_matching(
    const View& view, const StringPatternMatcher& matcher);
LocalRemoteRefsIter view_local_remote_bookmarks(const View& view, RemoteName remote);
LocalRemoteRefsIter view_local_remote_tags(const View& view, RemoteName remote);
LocalRemoteRefsIter view_local_remote_bookmarks_matching(const View& view,
                                                         const StringPatternMatcher& matcher,
                                                         RemoteName remote);
LocalAndRemoteRefsIter view_bookmarks(const View& view);
LocalAndRemoteRefsIter view_tags(const View& view);

// The iterations borrow their matchers: temporaries would dangle.
void view_local_bookmarks_matching(const View&, const StringPatternMatcher&&) = delete;
void view_local_tags_matching(const View&, const StringPatternMatcher&&) = delete;
void view_remote_bookmarks_matching(const View&, const StringPatternMatcher&&,
                                    const StringPatternMatcher&) = delete;
void view_remote_bookmarks_matching(const View&, const StringPatternMatcher&,
                                    const StringPatternMatcher&&) = delete;
void view_remote_tags_matching(const View&, const StringPatternMatcher&&,
                               const StringPatternMatcher&) = delete;
void view_remote_tags_matching(const View&, const StringPatternMatcher&,
                               const StringPatternMatcher&&) = delete;
void view_remote_views_matching(const View&, const StringPatternMatcher&&) = delete;
void view_local_remote_bookmarks_matching(const View&, const StringPatternMatcher&&,
                                          RemoteName) = delete;

// Every commit id the view refers to: heads, every term of every ref target (removed terms
// included) and the working-copy commits. Ids may repeat; the order carries no meaning.
std::vector<const CommitId*> view_referenced_commit_ids(const View& view);

}  // namespace qv
