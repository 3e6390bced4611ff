/*
 * Builds the per-commit tests that filter a set, each a callable that takes an index and a
 * position and answers yes or no. build_filter_predicate() picks a builder by predicate kind: the
 * parent count is answered from the index entry, while the text, date, conflict, signature and
 * extension tests load the commit record through read_commit_at(). Divergence and parent
 * membership have builders of their own, which prepare state once and share it among all later
 * tests.
 */
#include "qv/index/revset_predicates.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "qv/core/backend_error.h"
#include "qv/core/error.h"
#include "qv/core/hex_prefix.h"
#include "qv/core/overloaded.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/bit_set.h"
#include "qv/index/change_id_lookup.h"
#include "qv/index/composite.h"
#include "qv/index/diff_predicates.h"
#include "qv/store/store.h"

namespace qv {

namespace {

using Pos = GlobalCommitPosition;

// A test of one text field of the commit record.
template <class Field>
std::unique_ptr<PositionPredicate> text_field_predicate(const EngineContext& context,
                                                        const StringExpression& pattern,
                                                        Field field) {
  // The matcher is made once here, not per commit, and copies of the callable share it.
  auto matcher =
      std::make_shared<const StringPatternMatcher>(string_expression_to_matcher(pattern));
  return std::make_unique<PurePredicateFn>(
      [store = context.store, matcher, field](const CompositeIndex& index, Pos pos) {
        const StoreCommit commit = read_commit_at(*store, index, pos);
        // `field` returns a view into the commit's data, so `commit` has to stay alive until the
        // match is done.
        return matcher->is_match(field(*commit.data));
      });
}

template <class Signature>
std::unique_ptr<PositionPredicate> date_predicate(const EngineContext& context, DatePattern date,
                                                  Signature signature) {
  return std::make_unique<PurePredicateFn>(
      [store = context.store, date, signature](const CompositeIndex& index, Pos pos) {
        const StoreCommit commit = read_commit_at(*store, index, pos);
        const MillisSinceEpoch t = signature(*commit.data).timestamp.timestamp;
        // The two kinds split time with no gap or overlap: a commit stamped exactly at
        // `date.instant` passes AtOrAfter and fails the other test.
        return date.kind == DatePattern::Kind::AtOrAfter ? t >= date.instant : t < date.instant;
      });
}

template <class Test>
std::unique_ptr<PositionPredicate> commit_predicate(const EngineContext& context, Test test) {
  return std::make_unique<PurePredicateFn>(
      [store = context.store, test](const CompositeIndex& index, Pos pos) {
        const StoreCommit commit = read_commit_at(*store, index, pos);
        return test(*commit.data);
      });
}

// The divergence predicate's visibility marks, borrowed by one test at a time.
struct DivergenceState {
  explicit DivergenceState(std::uint32_t num_commits) : visible(num_commits) {}
  AncestorsBitSet visible;
  bool borrowed = false;
};

}  // namespace

// Turns a BackendError into a RevsetEvaluationError, so that a failed read reaches the set's
// reader as an evaluation failure. Other exceptions pass unchanged.
StoreCommit read_commit_at(const Store& store, const CompositeIndex& index, Pos pos) {
  const CommitId id = index.commit_entry_at(pos).commit_id();
  try {
    return store.read_commit(id);
  } catch (const BackendError& error) {
    throw RevsetEvaluationError::backend(error);
  }
}

// The first line without its line ending, as a view into the text behind `description`, which must
// outlive it. "fix\r\nbody" gives "fix", and "\nbody" gives an empty view. Without a newline the
// whole text comes back, so a final '\r' is kept there.
std::string_view description_subject(std::string_view description) {
  const std::size_t newline = description.find('\n');
  if (newline == std::string_view::npos) return description;
  std::string_view line = description.substr(0, newline);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::unique_ptr<PositionPredicate> build_filter_predicate(const EngineContext& context,
                                                          const RevsetPredicate& predicate) {
  using P = RevsetPredicate;
  // There is no catch-all case, so a kind added to RevsetPredicate does not compile until it is
  // handled here.
  return std::visit(
      Overloaded{
          [&](const P::ParentCount& p) -> std::unique_ptr<PositionPredicate> {
            // The range is captured by value: `p` belongs to the caller's expression, which may be
            // gone when the callable runs.
            return std::make_unique<PurePredicateFn>(
                [range = p.range](const CompositeIndex& index, Pos pos) {
                  return range.contains(index.commit_entry_at(pos).num_parents());
                });
          },
          [&](const P::Description& p) -> std::unique_ptr<PositionPredicate> {
            return text_field_predicate(context, p.pattern, [](const Commit& c) {
              return std::string_view(c.description);
            });
          },
          [&](const P::Subject& p) -> std::unique_ptr<PositionPredicate> {
            return text_field_predicate(context, p.pattern, [](const Commit& c) {
              return description_subject(c.description);
            });
          },
          [&](const P::AuthorName& p) -> std::unique_ptr<PositionPredicate> {
            return text_field_predicate(context, p.pattern, [](const Commit& c) {
              return std::string_view(c.author.name);
            });
          },
          [&](const P::AuthorEmail& p) -> std::unique_ptr<PositionPredicate> {
            return text_field_predicate(context, p.pattern, [](const Commit& c) {
              return std::string_view(c.author.email);
            });
          },
          [&](const P::AuthorDate& p) -> std::unique_ptr<PositionPredicate> {
            return date_predicate(context, p.date,
                                  [](const Commit& c) -> const Signature& { return c.author; });
          },
          [&](const P::CommitterName& p) -> std::unique_ptr<PositionPredicate> {
            return text_field_predicate(context, p.pattern, [](const Commit& c) {
              return std::string_view(c.committer.name);
            });
          },
          [&](const P::CommitterEmail& p) -> std::unique_ptr<PositionPredicate> {
            return text_field_predicate(context, p.pattern, [](const Commit& c) {
              return std::string_view(c.committer.email);
            });
          },
          [&](const P::CommitterDate& p) -> std::unique_ptr<PositionPredicate> {
            return date_predicate(context, p.date,
                                  [](const Commit& c) -> const Signature& { return c.committer; });
          },
          [&](const P::File& p) -> std::unique_ptr<PositionPredicate> {
            return build_file_predicate(context, p.files);
          },
          [&](const P::DiffLines& p) -> std::unique_ptr<PositionPredicate> {
            return build_diff_lines_predicate(context, p.text, p.files);
          },
          [&](const P::HasConflict&) -> std::unique_ptr<PositionPredicate> {
            // An unresolved root tree is what marks a conflict, so the commit record alone
            // decides.
            return commit_predicate(context,
                                    [](const Commit& c) { return !c.root_tree.is_resolved(); });
          },
          [&](const P::Signed&) -> std::unique_ptr<PositionPredicate> {
            // Looks only for the presence of a signature; verifying it is not part of this test.
            return commit_predicate(context,
                                    [](const Commit& c) { return c.secure_sig.has_value(); });
          },
          [&](const P::Extension& p) -> std::unique_ptr<PositionPredicate> {
            return commit_predicate(context, [extension = p.extension](const Commit& c) {
              return extension->matches_commit(c);
            });
          },
      },
      predicate.kind);
}

// Tests whether a commit's change id belongs to two or more visible commits. Each of
// `visible_heads` must be indexed, or the assertion fails. With three commits for one change id
// and one of them hidden, two are left and the test is true; with two hidden it is false. The
// tested commit's own visibility is not asked separately, so a hidden commit passes too if two
// others of its change are visible.
std::unique_ptr<PositionPredicate> build_divergent_predicate(
    const EngineContext& context, std::span<const CommitId> visible_heads) {
  auto state = std::make_shared<DivergenceState>(context.index.index_commit_count());
  for (const CommitId& head : visible_heads) {
    const std::optional<Pos> pos = context.index.commit_id_to_pos(head);
    QV_ASSERT(pos.has_value(), "visible head must be indexed");
    // The marks go by positions of `context.index`, so the index passed to each test has to number
    // commits the same way.
    state->visible.add_head(*pos);
  }
  return std::make_unique<PurePredicateFn>([state](const CompositeIndex& index, Pos pos) {
    const ChangeId change_id = index.commit_entry_at(pos).change_id();
    // The full id is looked up as a prefix, which gathers the change's commits across the index
    // segments.
    const auto resolved =
        index.resolve_change_prefix_all_segments(hex_prefix_from_id_bytes(change_id.bytes()));
    QV_ASSERT(resolved.is_unique(), "a change id read from the index must resolve to itself");
    QV_ASSERT(!state->borrowed, "divergence marks already borrowed");
    state->borrowed = true;
    const std::vector<ChangeCommit> commits =
        ancestors_bitset_walk(index, resolved.value().second, state->visible);
    state->borrowed = false;
    const auto visible = std::count_if(commits.begin(), commits.end(),
                                       [](const ChangeCommit& c) { return !c.hidden; });
    return visible >= 2;
  });
}

// Passes a commit that has at least one parent in `roots`; a commit without parents never passes.
// `roots` must be in descending order, since the search uses std::greater. For roots 8, 5, 2 and a
// commit with parents 6 and 5, the search misses 6 and finds 5.
std::unique_ptr<PurePredicateFn> parent_in_set_predicate(PositionList roots) {
  auto set = std::make_shared<const PositionList>(std::move(roots));
  return std::make_unique<PurePredicateFn>([set](const CompositeIndex& index, Pos pos) {
    const ParentPositions parents = index.commit_entry_at(pos).parent_positions();
    return std::any_of(parents.begin(), parents.end(), [&](Pos parent) {
      return std::binary_search(set->begin(), set->end(), parent, std::greater<>());
    });
  });
}

}  // namespace qv
