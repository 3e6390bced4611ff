/*
 * Turns bookmark and tag expressions into refspecs, has git fetch them, and remembers what was
 * fetched for a later import. The path runs from split_string_expression through
 * fetch_refspecs_for_remote into GitFetcher::fetch, which repeats the git run with fewer refspecs
 * as refs prove missing, then prunes and appends to fetched_. expand_default_fetch_refspecs goes
 * the other way, from configured refspecs back to an expression whose shape the splitter accepts.
 * The library answers questions about remotes and configuration, while the git subprocess does the
 * fetching, the pruning and the default branch lookup.
 */
#include "qv/git/git_fetch.h"

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>

#include "qv/core/error.h"
#include "qv/core/library_leaks.h"
#include "qv/core/log.h"
#include "qv/core/utf8.h"
#include "qv/git/git_backing_repo.h"
#include "qv/git/git_error.h"
#include "qv/git/git_push.h"
#include "qv/git/git_ref_name.h"
#include "qv/store/git_backend.h"

namespace qv {

namespace {

// Characters a refspec glob cannot hold.
constexpr std::string_view kRefspecUnsafe = ":?[]^";

using ExprKind = StringExpression::Kind;
using ShapeKind = RefPatternShapeError::Kind;

// The leaves of a union, left to right.
void collect_union_patterns(const StringExpression& expression, std::vector<StringPattern>& out) {
  // The first operand is walked before the second, so a | (b | c) yields a, b, c. Refspecs form a
  // flat list of patterns, which leaves no place for a negation or intersection below a union.
  switch (expression.kind()) {
    case ExprKind::Pattern:
      out.push_back(expression.pattern());
      return;
    case ExprKind::Union:
      collect_union_patterns(expression.first(), out);
      collect_union_patterns(expression.second(), out);
      return;
    case ExprKind::NotIn:
      throw RefPatternShapeError(ShapeKind::NestedNotIn);
    case ExprKind::Intersection:
      throw RefPatternShapeError(ShapeKind::NestedIntersection);
  }
}

// The operand of a negation, whose leaves are excluded.
void collect_excluded(const StringExpression& operand, SplitStringExpression& split) {
  // The operand goes through the same walk as included patterns, so a double negation such as
  // ~(~x) is refused as a nested one.
  collect_union_patterns(operand, split.excluded);
}

// Sorts the top-level shape into the two lists and recurses only into the positive side of an
// intersection. For (x & ~y) & ~z the recursion first yields included x and excluded y, then z
// joins the excluded ones. Written as x & (~y & ~z), the same names are refused, since neither
// outer side is itself a negation.
void collect_expression_patterns(const StringExpression& expression, SplitStringExpression& split) {
  switch (expression.kind()) {
    case ExprKind::Pattern:
    case ExprKind::Union:
      collect_union_patterns(expression, split.included);
      return;
    case ExprKind::NotIn:
      // Negative refspecs only take away from what positive ones select, so a bare negation needs
      // an included pattern to subtract from.
      split.included.push_back(StringPattern::substring(""));
      collect_excluded(expression.first(), split);
      return;
    case ExprKind::Intersection: {
      const StringExpression& a = expression.first();
      const StringExpression& b = expression.second();
      // Several positive refspecs add up to a union, so there is no way to ask for names that
      // match both sides.
      if (a.kind() != ExprKind::NotIn && b.kind() != ExprKind::NotIn) {
        throw RefPatternShapeError(ShapeKind::PositiveIntersection);
      }
      // When both sides are negated, as in ~x & ~y, the second is taken as the exclusion and the
      // first goes through the recursion, which supplies the included pattern.
      const bool b_negated = b.kind() == ExprKind::NotIn;
      collect_expression_patterns(b_negated ? a : b, split);
      collect_excluded((b_negated ? b : a).first(), split);
      return;
    }
  }
}

std::string refspec_glob_for_pattern(const StringPattern& pattern) {
  std::optional<std::string> glob = string_pattern_to_glob(pattern);
  // The missing glob is tested first, as the search dereferences it. A ':' left in the glob would
  // be read as the separator between source and destination, so such a pattern is refused, not
  // escaped.
  if (!glob || glob->find_first_of(kRefspecUnsafe) != std::string::npos) {
    throw FetchRefPatternError::invalid_branch_pattern(pattern);
  }
  return std::move(*glob);
}

// Call this only inside a catch handler: std::current_exception() is null elsewhere. The failure
// holds the original exception with its own type.
GitFetchFailure wrap_subprocess() { return GitFetchFailure::subprocess(std::current_exception()); }

// The fetch refspecs of the remote, as written in the configuration and in its order. They are
// read from the configuration itself: the library refuses to load a remote whose refspecs it
// does not know (exclusions among them).
std::vector<std::string> configured_fetch_refspecs(const GitRepo& git_repo, RemoteName remote) {
  const std::string name(remote.as_str());
  auto invalid = [&](int code) {
    return GitRemoteConfigFailure::invalid_remote_configuration(
        RemoteNameBuf(remote), std::make_exception_ptr(GitLibraryError::last(code)));
  };
  git_strarray names{};
  int code = with_library_leaks([&] { return git_remote_list(&names, git_repo.raw()); });
  if (code < 0) throw invalid(code);
  // The answer is reduced to a bool so that the name array can be released before the throw below.
  const bool listed = std::any_of(names.strings, names.strings + names.count,
                                  [&](const char* listed_name) { return name == listed_name; });
  git_strarray_dispose(&names);
  if (!listed) throw GitRemoteConfigFailure::no_such_remote(RemoteNameBuf(remote));

  // The snapshot is a fixed view, so a configuration change during the walk cannot mix old and new
  // values.
  git_config* config = nullptr;
  code = git_repository_config_snapshot(&config, git_repo.raw());
  if (code < 0) throw invalid(code);
  std::vector<std::string> refspecs;
  const std::string key = fmt::format("remote.{}.fetch", name);
  // The null pattern selects all values of the key, for example each "remote.origin.fetch" entry.
  // The callback copies each value into a string, because the entry belongs to the library.
  code = git_config_get_multivar_foreach(
      config, key.c_str(), nullptr,
      [](const git_config_entry* entry, void* out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(entry->value);
        return 0;
      },
      &refspecs);
  git_config_free(config);
  // A remote that is listed but has no fetch entry ends in GIT_ENOTFOUND, which counts as an empty
  // list and not as a failure.
  if (code < 0 && code != GIT_ENOTFOUND) throw invalid(code);
  return refspecs;
}

}  // namespace

SplitStringExpression split_string_expression(const StringExpression& expression) {
  SplitStringExpression split;
  collect_expression_patterns(expression, split);
  const auto all = [](const std::vector<StringPattern>& patterns) {
    return std::all_of(patterns.begin(), patterns.end(), string_pattern_is_all);
  };
  // Everything minus everything is nothing, so both lists are emptied and no refspec is made for
  // it. The separate test for a non-empty excluded list matters because all_of is true for an
  // empty one: without it, a plain "everything" would be cleared too.
  if (all(split.included) && !split.excluded.empty() && all(split.excluded)) {
    split.included.clear();
    split.excluded.clear();
  }
  return split;
}

ExpandedFetchRefSpecs fetch_refspecs_for_remote(RemoteName remote, GitFetchRefExpression expr) {
  SplitStringExpression bookmarks;
  SplitStringExpression tags;
  try {
    bookmarks = split_string_expression(expr.bookmark);
    tags = split_string_expression(expr.tag);
  } catch (const RefPatternShapeError& e) {
    throw FetchRefPatternError::expression(e);
  }
  // expr is moved away only after both splits were taken from it. It travels with the refspecs
  // because GitFetcher::fetch builds the recorded matchers from it.
  ExpandedFetchRefSpecs specs{std::move(expr), {}, {}};
  for (const StringPattern& pattern : bookmarks.included) {
    specs.refspecs.push_back(bookmark_fetch_refspec(remote, refspec_glob_for_pattern(pattern)));
  }
  for (const StringPattern& pattern : tags.included) {
    specs.refspecs.push_back(tag_fetch_refspec(remote, refspec_glob_for_pattern(pattern)));
  }
  // Exclusions name only the source side, so they take no remote.
  for (const StringPattern& pattern : bookmarks.excluded) {
    specs.negative_refspecs.push_back(excluded_bookmark_refspec(refspec_glob_for_pattern(pattern)));
  }
  for (const StringPattern& pattern : tags.excluded) {
    specs.negative_refspecs.push_back(excluded_tag_refspec(refspec_glob_for_pattern(pattern)));
  }
  return specs;
}

// Owns git_repo but keeps plain pointers to repo and import_options, so the caller must keep both
// alive as long as the fetcher.
GitFetcher::GitFetcher(EditableRepo& repo, std::unique_ptr<GitRepo> git_repo,
                       GitSubprocessContext context, const GitImportOptions& import_options)
    : context_(std::move(context)),
      repo_(&repo),
      git_repo_(std::move(git_repo)),
      import_options_(&import_options) {}

GitFetcher new_git_fetcher(EditableRepo& repo, GitProcessOptions options,
                           const GitImportOptions& import_options) {
  const GitBackend* backend = repo.store()->backend_as<GitBackend>();
  if (backend == nullptr) throw UnexpectedGitBackendError();
  // The library handle and the subprocess context get the same path, so a remote found through the
  // one is looked up in the repository the other fetches into.
  return GitFetcher(repo, GitRepo::open(backend->git_repo_path()),
                    GitSubprocessContext(std::move(options), backend->git_repo_path()),
                    import_options);
}

void GitFetcher::fetch(RemoteName remote, ExpandedFetchRefSpecs specs, GitProgressSink& sink,
                       std::optional<std::uint32_t> depth,
                       std::optional<GitFetchTagsOverride> tags) {
  LogSpan span(LogLevel::Debug, kGitLogTarget, "fetch", [&] {
    std::vector<std::string> remaining;
    for (const RefSpec& r : specs.refspecs) remaining.push_back(r.to_git_format());
    std::vector<std::string> negative;
    for (const NegativeRefSpec& r : specs.negative_refspecs) negative.push_back(r.to_git_format());
    return std::vector<LogField>{
        {"remote_name", std::string(remote.as_str())},
        {"expr", fmt::format("{{ bookmark: {}, tag: {} }}", specs.expr.bookmark.debug_string(),
                             specs.expr.tag.debug_string())},
        {"remaining_refspecs", fmt::format("{}", fmt::join(remaining, " "))},
        {"negative_refspecs", fmt::format("{}", fmt::join(negative, " "))},
        {"depth", depth ? std::to_string(*depth) : "None"},
        {"fetch_tags_override",
         !tags ? "None" : (*tags == GitFetchTagsOverride::AllTags ? "AllTags" : "NoTags")},
    };
  });
  // The name is checked before it is looked up or handed to git, so a malformed name is reported
  // as such and not as a missing remote.
  try {
    validate_remote_name(remote);
  } catch (const RemoteNameRejection& rejection) {
    throw GitFetchFailure::remote_name(rejection);
  }
  if (!git_remote_exists(*git_repo_, remote)) {
    throw GitFetchFailure::no_such_remote(RemoteNameBuf(remote));
  }
  // This comes after the remote checks, so an unknown remote is reported even when nothing is
  // asked for.
  if (specs.refspecs.empty()) return;

  std::vector<std::string> prune;
  std::vector<RefSpec> remaining = std::move(specs.refspecs);
  // Each turn handles one missing ref, and either shortens the list, throws or leaves the loop, so
  // it ends. If main, gone and dev are asked of origin and gone is missing, the first run reports
  // refs/heads/gone and the second asks for main and dev.
  for (;;) {
    GitFetchStatus status;
    try {
      status = run_git_fetch(context_, remote, remaining, specs.negative_refspecs, sink, depth, tags);
    } catch (const GitSubprocessFailure&) {
      throw wrap_subprocess();
    }
    if (const auto* missing = std::get_if<GitFetchNoRemoteRef>(&status)) {
      QV_LOG_EVENT(LogLevel::Debug, kGitLogTarget, "failed to fetch ref",
                   {"failing_refspec", missing->ref});
      const std::size_t before = remaining.size();
      std::erase_if(remaining, [&](const RefSpec& r) { return r.source == missing->ref; });
      if (remaining.size() == before) {
        // Running git again with the same refspecs would meet the same answer for ever.
        throw GitFetchFailure::subprocess(std::make_exception_ptr(GitSubprocessFailure::external(
            fmt::format("the remote has no ref {}, which no refspec asks for", missing->ref))));
      }
      // Only branches are queued for pruning; a missing tag is just dropped from the request. For
      // origin, refs/heads/gone becomes "origin/gone", the short name of its remote-tracking
      // branch.
      if (missing->ref.starts_with(kHeadsPrefix)) {
        prune.push_back(
            fmt::format("{}/{}", remote.as_str(), missing->ref.substr(kHeadsPrefix.size())));
      }
      continue;
    }
    const auto& updates = std::get<GitFetchUpdates>(status);
    if (!updates.rejected.empty()) {
      std::vector<RefNameBuf> names;
      for (const UpdatedRef& ref : updates.rejected) names.emplace_back(ref.name);
      throw GitFetchFailure::rejected_updates(std::move(names));
    }
    break;
  }
  // Pruning waits for the loop to end, when the list is complete and no update was rejected. If it
  // fails, the fetch is not recorded, although git has already run it.
  try {
    run_git_branch_prune(context_, prune);
  } catch (const GitSubprocessFailure&) {
    throw wrap_subprocess();
  }
  // The matchers come from the whole expression, not from the refspecs that remained, so they
  // cover the names found missing too. Entries pile up over several fetches, even of the same
  // remote, until clear_fetched().
  fetched_.push_back(FetchedRefs{RemoteNameBuf(remote),
                                 string_expression_to_matcher(specs.expr.bookmark),
                                 string_expression_to_matcher(specs.expr.tag)});
}

std::optional<std::string> GitFetcher::get_default_branch(RemoteName remote) {
  LogSpan span(LogLevel::Debug, kGitLogTarget, "get_default_branch",
               {{"remote_name", std::string(remote.as_str())}});
  // Checking here gives an unknown remote its own failure kind instead of a general subprocess
  // failure.
  if (!git_remote_exists(*git_repo_, remote)) {
    throw GitFetchFailure::no_such_remote(RemoteNameBuf(remote));
  }
  std::optional<std::string> branch;
  try {
    branch = run_git_remote_show(context_, remote);
  } catch (const GitSubprocessFailure&) {
    throw wrap_subprocess();
  }
  QV_LOG_EVENT(LogLevel::Debug, kGitLogTarget, "default branch",
               {"default_branch", branch ? *branch : "None"});
  return branch;
}

std::string negative_refspec_text(const NegativeRefSpec& refspec) {
  return fmt::format("^{}", refspec.source);
}

std::pair<std::vector<IgnoredRefspec>, StringExpression> expand_default_fetch_refspecs(
    const GitRepo& git_repo, RemoteName remote) {
  std::vector<std::string> refspecs = configured_fetch_refspecs(git_repo, remote);
  std::vector<IgnoredRefspec> ignored;
  std::vector<StringExpression> included;
  std::vector<StringExpression> excluded;
  // The closing slash keeps a remote named origin from accepting destinations under
  // refs/remotes/origin2/.
  const std::string own_prefix = fmt::format("{}{}/", kRemotesPrefix, remote.as_str());
  for (const std::string& text : refspecs) {
    std::string_view rest = text;
    const bool forced = rest.starts_with('+');
    if (forced) rest.remove_prefix(1);
    const bool negative = rest.starts_with('^');
    if (negative) rest.remove_prefix(1);
    // Without a colon the whole rest is the source and there is no destination. A colon with
    // nothing after it still gives a destination, an empty one, which the prefix check below turns
    // down.
    const std::size_t colon = rest.find(':');
    const std::string_view source = rest.substr(0, colon);
    const std::optional<std::string_view> destination =
        colon == std::string_view::npos ? std::nullopt : std::optional(rest.substr(colon + 1));
    std::optional<StringPattern> pattern;
    // The first check that fails names the reason; no reason means that pattern has been set,
    // which the move further down relies on. The missing destination is tested first because later
    // checks dereference it.
    auto reason = [&]() -> std::optional<std::string_view> {
      if (!negative && !destination) return "fetch-only refspecs are not supported";
      if (negative) {
        if (!is_valid_utf8(source)) return "invalid UTF-8";
      } else {
        if (!forced) return "non-forced refspecs are not supported";
        if (!is_valid_utf8(source) || !is_valid_utf8(*destination)) return "invalid UTF-8";
      }
      if (!source.starts_with(kHeadsPrefix)) {
        return "only refs/heads/ is supported for refspec sources";
      }
      const std::string_view pattern_text = source.substr(kHeadsPrefix.size());
      try {
        pattern = string_pattern_glob(pattern_text);
      } catch (const StringPatternParseError&) {
        return "invalid pattern";
      }
      if (destination) {
        if (!destination->starts_with(kRemotesPrefix)) {
          return "only refs/remotes/ is supported for fetch destinations";
        }
        if (!destination->starts_with(own_prefix)) return "remote renaming not supported";
        if (destination->substr(own_prefix.size()) != pattern_text) {
          return "renaming is not supported";
        }
      }
      return std::nullopt;
    }();
    if (reason) {
      ignored.push_back(IgnoredRefspec{text, std::string(*reason)});
    } else {
      (negative ? excluded : included).push_back(string_expression_pattern(std::move(*pattern)));
    }
  }
  StringExpression bookmarks = string_expression_union_all(std::move(included));
  // The exclusions are joined into one negated side, as in * & ~(a | b), a shape that
  // split_string_expression can take apart again.
  if (!excluded.empty()) {
    bookmarks = string_expression_intersection(
        std::move(bookmarks), string_expression_not(string_expression_union_all(std::move(excluded))));
  }
  return {std::move(ignored), std::move(bookmarks)};
}

}  // namespace qv
