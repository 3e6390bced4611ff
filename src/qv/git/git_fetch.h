// Fetching bookmarks and tags from a named Git remote into the backing Git repository.
//
// What to fetch is a pair of name expressions, one over bookmark names and one over tag names.
// Each becomes refspecs: the remote's branches go to remote-tracking refs "refs/remotes/<remote>/",
// its tags to the private namespace "refs/qv/remote-tags/<remote>/", exclusions to negative
// refspecs. A fetch whose remote lacks some of the asked refs is run again without them, and the
// remote-tracking branches of those refs are deleted afterwards. Each successful fetch is recorded
// in the GitFetcher, so that importing the fetched refs into the view (import_refs, git_import.h)
// looks at just those refs.
//
// Threading: a GitFetcher belongs to the command (and thread) that made it; git's output is read
// as the subprocess runner does, with the sink called on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/ref_name.h"
#include "qv/core/str_util.h"
#include "qv/git/git_import.h"
#include "qv/git/git_progress.h"
#include "qv/git/git_settings.h"
#include "qv/git/git_subprocess.h"
#include "qv/git/refspec.h"
#include "qv/repo/mutable_repo.h"
#include "qv/store/git_repo.h"

namespace qv {

struct GitFetchRefExpression {
  StringExpression bookmark;
  StringExpression tag;
};

struct ExpandedFetchRefSpecs {
  GitFetchRefExpression expr;
  // Bookmarks first, then tags.
  std::vector<RefSpec> refspecs;
  std::vector<NegativeRefSpec> negative_refspecs;
};

// An expression split into patterns: the names matching some included pattern and no excluded
// one. Both lists are empty when the expression matches nothing.
struct SplitStringExpression {
  std::vector<StringPattern> included;
  std::vector<StringPattern> excluded;
};

// Throws RefPatternShapeError for a negation inside a negation or union, an intersection inside
// a negation or union, and an intersection without a negated side.
SplitStringExpression split_string_expression(const StringExpression& expression);

// The refspecs of the expression for `remote`. Throws FetchRefPatternError: Expression for a
// shape that cannot be fetched, InvalidBranchPattern for a pattern without a glob form usable in
// a refspec (case-insensitive or regular-expression kinds, or one of : ? [ ] ^ in its glob).
ExpandedFetchRefSpecs fetch_refspecs_for_remote(RemoteName remote, GitFetchRefExpression expr);

// What one successful fetch asked for.
struct FetchedRefs {
  RemoteNameBuf remote;
  StringPatternMatcher bookmark_matcher;
  StringPatternMatcher tag_matcher;
};

class GitFetcher {
 public:
  GitFetcher(EditableRepo& repo, std::unique_ptr<GitRepo> git_repo, GitSubprocessContext context,
             const GitImportOptions& import_options);

  // Fetches into the backing repository and records the fetch. An empty refspec list runs and
  // records nothing. Throws GitFetchFailure: RemoteName, NoSuchRemote, RejectedUpdates (nothing
  // pruned or recorded), or Subprocess, also when git reports a missing ref that no refspec asked
  // for.
  void fetch(RemoteName remote, ExpandedFetchRefSpecs specs, GitProgressSink& sink,
             std::optional<std::uint32_t> depth, std::optional<GitFetchTagsOverride> tags);

  // The remote's default branch as `git remote show` names it. Throws GitFetchFailure
  // (NoSuchRemote, Subprocess).
  std::optional<std::string> get_default_branch(RemoteName remote);

  EditableRepo& repo() { return *repo_; }
  const GitRepo& git_repo() const { return *git_repo_; }
  const GitImportOptions& import_options() const { return *import_options_; }
  const std::vector<FetchedRefs>& fetched() const { return fetched_; }
  void clear_fetched() { fetched_.clear(); }

 private:
  GitSubprocessContext context_;
  std::vector<FetchedRefs> fetched_;
  EditableRepo* repo_;
  std::unique_ptr<GitRepo> git_repo_;
  const GitImportOptions* import_options_;
};

// A fetcher over the repository's Git backend. `import_options` must outlive it. Throws
// UnexpectedGitBackendError.
GitFetcher new_git_fetcher(EditableRepo& repo, GitProcessOptions options,
                           const GitImportOptions& import_options);

// A configured fetch refspec that fetching by name expressions cannot follow, and why.
struct IgnoredRefspec {
  std::string refspec;
  std::string reason;

  friend bool operator==(const IgnoredRefspec&, const IgnoredRefspec&) = default;
};

// The remote's configured fetch refspecs read back as a bookmark expression, with the refspecs it
// cannot express. Throws GitRemoteConfigFailure.
std::pair<std::vector<IgnoredRefspec>, StringExpression> expand_default_fetch_refspecs(
    const GitRepo& git_repo, RemoteName remote);

// "^" followed by the source.
std::string negative_refspec_text(const NegativeRefSpec& refspec);

}  // namespace qv
