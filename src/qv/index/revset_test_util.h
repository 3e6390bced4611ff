// Helpers for the revision-set engine tests: repositories whose commits live in an in-memory store
// and whose index holds them at positions equal to their graph indexes, and a brute-force
// evaluator that computes every expression kind from its definition with plain sets over the
// graph (no walks, no merges), as an oracle for the engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/overloaded.h"
#include "qv/core/term_merge.h"
#include "qv/expr/index_expression.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/composite.h"
#include "qv/index/index_test_util.h"
#include "qv/index/position_revset.h"
#include "qv/index/revset_engine.h"
#include "qv/index/revset_predicates.h"
#include "support/memory_backend.h"
#include "support/temp_dir.h"

namespace qv::testing {

// What a test commit records besides its parents.
struct TestCommitFields {
  std::string description;
  std::string author_name = "Someone";
  std::string author_email = "someone@example.com";
  // Both times default to the same instant, so commits tie on time unless a test sets them apart.
  MillisSinceEpoch author_time = 1700000000000;
  MillisSinceEpoch committer_time = 1700000000000;
  std::int32_t tz_offset = 0;
  bool conflicted = false;
  bool is_signed = false;
  // Commits with equal numbers share a change id.
  std::uint64_t change = 0;
  // The root tree; the empty tree when absent.
  std::optional<TreeId> tree;
};

// Commits in a memory store, indexed in graph order (position i = commit i).
struct TestRepo {
  // Members are destroyed in reverse order, so the directory the index was built in outlives
  // `index`.
  TempDir dir;
  TestGraph graph;
  std::vector<TestCommitFields> fields;
  MemoryStore memory;
  std::vector<CommitId> ids;
  // Optional because it can be built only after each commit has been written and its id is known.
  std::optional<CompositeIndex> index;

  // Dereferences without a check, as `context` does; neither may be called before make_test_repo
  // has filled `index`.
  const CompositeIndex& idx() const { return *index; }
  std::shared_ptr<Store> store() const { return memory.store; }
  EngineContext context(std::shared_ptr<const CommitTreeDiff> tree_diff = nullptr) const {
    return EngineContext{memory.store, *index, std::move(tree_diff)};
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(graph.size()); }
};

inline Commit make_test_commit(const std::vector<CommitId>& parents, const TestCommitFields& f,
                               const TreeId& tree) {
  // Only the tree, parents, description and author email come through test_commit; the other
  // recorded fields are overwritten below.
  Commit c = test_commit(parents, tree, f.description, f.author_email);
  c.author.name = f.author_name;
  c.author.timestamp = Timestamp{f.author_time, f.tz_offset};
  // Name and email are the same for every commit, and BruteForceEvaluator::filter compares with
  // these same literals; change both places together.
  c.committer = Signature{"Committer", "committer@example.com", Timestamp{f.committer_time, 0}};
  c.change_id = test_change_id(f.change);
  if (f.conflicted) {
    // The conflict lies in the number of terms, not in their content: all three name the same
    // tree. The labels below are empty but match the terms in number.
    c.root_tree = TermMerge<TreeId>::from_terms({tree, tree, tree});
    c.conflict_labels = TermLabels::from_terms({"", "", ""});
  }
  return c;
}

// `segment_ends`: where read-only segments end (ascending); the rest is a mutable top segment.
inline std::unique_ptr<TestRepo> make_test_repo(TestGraph graph,
                                                std::vector<TestCommitFields> fields,
                                                std::vector<std::size_t> segment_ends = {}) {
  // The graph must list parents before children: the loop looks up each parent's id in `ids`,
  // which holds only the commits written so far. A parent index equal to or above the child's
  // would read past its end.
  auto repo = std::make_unique<TestRepo>();
  repo->graph = std::move(graph);
  repo->fields = std::move(fields);
  // Callers may pass fewer fields than commits, or none, and the rest get defaults; surplus
  // entries are dropped. The padded commits all keep change number 0 and so share one change id,
  // which matters to divergence tests.
  repo->fields.resize(repo->graph.size());
  repo->memory = make_memory_store();
  const TreeId tree = repo->memory.backend->empty_tree_id();
  std::vector<std::uint64_t> changes;
  for (std::size_t i = 0; i < repo->graph.size(); ++i) {
    std::vector<CommitId> parents;
    for (std::uint32_t p : repo->graph[i]) parents.push_back(repo->ids[p]);
    const TestCommitFields& f = repo->fields[i];
    // Left empty for an unsigned commit. A signed one gets a single made-up byte, which is enough
    // for tests that look only at whether a signature is present.
    SigningFn sign;
    if (f.is_signed)
      sign = [](std::span<const std::uint8_t>) { return std::vector<std::uint8_t>{7}; };
    Commit commit = make_test_commit(parents, f, f.tree.value_or(tree));
    // Ids are content hashes: a made-up predecessor keeps commits with equal fields apart.
    commit.predecessors = {test_commit_id(1'000'000 + i)};
    // The id comes from the write itself, so it can be used as a parent only by commits written
    // later.
    repo->ids.push_back(repo->memory.backend->write_commit(std::move(commit), sign).id);
    changes.push_back(f.change);
  }
  // `ids` and `changes` run parallel to the graph, one entry per commit, which is what makes index
  // positions equal graph indexes.
  repo->index.emplace(build_test_index(repo->dir.path(), repo->graph, repo->ids, changes,
                                       segment_ends, /*mutable_top=*/true));
  return repo;
}

// Random commit fields: a few descriptions, authors and times (with ties), some shared change ids.
inline std::vector<TestCommitFields> random_test_fields(std::uint32_t n, std::mt19937& rng) {
  // Chosen for the edges of subject matching: an empty text, an empty first line, a carriage
  // return before the line feed, a text without a line feed, and two texts that differ only in
  // case.
  static const char* const kDescriptions[] = {"fix parser\n",      "feat: add walk\n", "",
                                              "\nleading newline", "fix\r\nbody\n",    "chore",
                                              "Fix Parser\n"};
  std::vector<TestCommitFields> fields(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The draws below happen in a fixed order, so a given generator state reproduces the same
    // fields; adding or moving a draw changes every repository made from that state.
    TestCommitFields& f = fields[i];
    f.description = kDescriptions[rng() % std::size(kDescriptions)];
    f.author_name = (rng() % 2) ? "Alice" : "Bob";
    f.author_email = (rng() % 3) ? "alice@example.com" : "bob@example.com";
    // Ten possible author times and twelve committer times, one second apart, so larger
    // repositories must contain ties.
    f.author_time = 1700000000000 + static_cast<MillisSinceEpoch>(rng() % 10) * 1000;
    f.committer_time = 1700000000000 + static_cast<MillisSinceEpoch>(rng() % 12) * 1000;
    f.conflicted = rng() % 10 == 0;
    f.is_signed = rng() % 5 == 0;
    // About a quarter of the commits draw from a small pool of numbers and the rest get one of
    // their own. With n = 20 the pool is 0 to 5 and the own numbers are 1000 to 1019. The two stay
    // apart while n / 4 is below 1000.
    f.change = rng() % 4 == 0 ? rng() % (n / 4 + 1) : 1000 + i;
  }
  return fields;
}

inline RevsetEvaluationError test_error(const std::string& message) {
  return RevsetEvaluationError::other(std::make_exception_ptr(Error(message)));
}

// A walk item in scripts: a position, or an error (negative numbers: error "e<n>").
using Script = std::vector<int>;

// A set whose walk plays a script of positions and errors, counting the steps of all its walks;
// as a predicate it is never used.
class ScriptedRevset final : public PositionRevset {
 public:
  explicit ScriptedRevset(Script script) : script_(std::move(script)) {}

  // Each call starts a new walk at the beginning of the script, while all walks add to the same
  // counter.
  std::unique_ptr<PositionWalk> positions() const override {
    class Walk final : public PositionWalk {
     public:
      Walk(Script script, std::shared_ptr<int> steps)
          : script_(std::move(script)), steps_(std::move(steps)) {}
      std::optional<PositionItem> next(const CompositeIndex&) override {
        // Counted before the end check, so the call that reports the end is a step as well:
        // playing a script of two items to its end takes three steps, and asking again adds more.
        ++*steps_;
        if (next_ >= script_.size()) return std::nullopt;
        const int item = script_[next_++];
        // Zero is a valid position, so the first error is -1, which becomes "e1". An error does
        // not end the walk; the next call goes on with the following item.
        if (item < 0) {
          return PositionItem::error(
              std::make_exception_ptr(test_error("e" + std::to_string(-item))));
        }
        return PositionItem::position(GlobalCommitPosition{static_cast<std::uint32_t>(item)});
      }

     private:
      // A copy of the script and a shared counter let a walk outlive the set that made it.
      Script script_;
      std::shared_ptr<int> steps_;
      std::size_t next_ = 0;
    };
    return std::make_unique<Walk>(script_, steps_);
  }
  std::unique_ptr<PositionPredicateFn> make_leaf_fn() const override {
    // Fails the running test rather than only returning null, so a use as a predicate is reported
    // where it happens.
    ADD_FAILURE() << "scripted sets are not predicates";
    return nullptr;
  }
  void debug_pieces(PositionDebugPieces& pieces) const override { pieces.text("Scripted"); }

  // Steps taken by all walks so far.
  int steps() const { return *steps_; }

 private:
  Script script_;
  std::shared_ptr<int> steps_ = std::make_shared<int>(0);
};

inline std::unique_ptr<ScriptedRevset> scripted(Script script) {
  return std::make_unique<ScriptedRevset>(std::move(script));
}

// A set over the positions of a test repository.
using PositionSet = std::set<std::uint32_t>;

// Order and repeats are lost here; a caller that cares about them must check the list first, as
// engine_result does.
inline PositionSet positions_of(const std::vector<GlobalCommitPosition>& list) {
  PositionSet out;
  for (GlobalCommitPosition p : list) out.insert(p.value);
  return out;
}

// Every expression and predicate kind, computed from its definition.
class BruteForceEvaluator {
 public:
  // The result, or the message of the evaluation error.
  using Result = std::variant<PositionSet, std::string>;

  // Keeps a reference to the repository, which must outlive the evaluator. The graph stores only
  // parents, so the links are inverted here for the walks that go from roots towards heads.
  explicit BruteForceEvaluator(const TestRepo& repo) : repo_(repo) {
    const std::uint32_t n = repo.size();
    children_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t p : repo.graph[i]) children_[p].push_back(i);
    }
  }

  Result eval(const IndexExpression& e) {
    // Evaluation errors travel as thrown strings, so a failure deep inside nested operands
    // surfaces here as the whole result. The first one thrown wins, which makes the order of
    // operand evaluation below part of the answer.
    try {
      return set(e);
    } catch (const std::string& message) {
      return message;
    }
  }

  // The positions reachable from `from` (inclusive) along every parent.
  PositionSet ancestors_all(const PositionSet& from) const {
    return ancestors_at(from, GenerationRange{0, UINT64_MAX}, kAllParents);
  }

  // Positions reachable from `from` by exactly k followed-parent steps, start <= k < end.
  PositionSet ancestors_at(const PositionSet& from, GenerationRange generation,
                           ParentsRange parents) const {
    PositionSet out;
    // `level` holds the positions exactly k steps away, and there is deliberately no visited set,
    // since a position can lie at several distances. With parents {{}, {0}, {1, 0}} and start 2,
    // the levels are {2}, {0, 1} and {0}, so the range from 2 to 3 yields 0 although it was also
    // met at step 1. Parents always have lower positions, so the levels run empty even when the
    // range has no real end.
    PositionSet level = from;
    for (std::uint64_t k = 0; !level.empty() && k < generation.end; ++k) {
      if (k >= generation.start) out.insert(level.begin(), level.end());
      PositionSet next;
      for (std::uint32_t x : level) {
        const auto& ps = repo_.graph[x];
        // Both bounds are cut to the number of parents, so a range that starts beyond them follows
        // nothing: the second parent alone of a one-parent commit gives first = last = 1.
        const std::size_t first = std::min<std::size_t>(parents.start, ps.size());
        const std::size_t last = std::min<std::size_t>(parents.end, ps.size());
        for (std::size_t i = first; i < last; ++i) next.insert(ps[i]);
      }
      level = std::move(next);
    }
    return out;
  }

  bool is_ancestor(std::uint32_t a, std::uint32_t d) const {
    // Inclusive, so a position is its own ancestor; callers that compare members of one set must
    // skip equal pairs.
    return ancestors_all({d}).contains(a);
  }

  // Keeps the members that no other member descends from, by testing each pair. The links count
  // along every parent, even where the set came from a walk that followed only some.
  PositionSet heads(const PositionSet& s) const {
    PositionSet out;
    for (std::uint32_t x : s) {
      bool head = true;
      for (std::uint32_t y : s) {
        if (y != x && is_ancestor(x, y)) head = false;
      }
      if (head) out.insert(x);
    }
    return out;
  }

  bool test(const IndexPredicate& p, std::uint32_t pos) {
    return std::visit(
        Overloaded{
            [&](const IndexPredicate::Filter& f) { return filter(f.predicate, pos); },
            [&](const IndexPredicate::Divergent& d) {
              // The visible set is computed afresh for each tested position, with nothing kept
              // between calls, unlike the engine's lazy marking. A head that is not in the
              // repository throws from position_of.
              PositionSet heads_set;
              for (const CommitId& id : d.visible_heads) heads_set.insert(position_of(id));
              const PositionSet visible = ancestors_all(heads_set);
              int count = 0;
              for (std::uint32_t x = 0; x < repo_.size(); ++x) {
                // Counts across the whole repository, `pos` included. Only the counted commits
                // must be visible, so a hidden commit is divergent when two others of its change
                // are visible.
                if (repo_.fields[x].change == repo_.fields[pos].change && visible.contains(x)) {
                  ++count;
                }
              }
              return count >= 2;
            },
            [&](const IndexPredicate::Set& s) { return set(*s.expression).contains(pos); },
            [&](const IndexPredicate::NotIn& n) { return !test(*n.predicate, pos); },
            [&](const IndexPredicate::Union& u) {
              // The second operand is skipped once the first decides, so its errors could stay
              // unseen; callers that need them run test_all_operands beforehand.
              return test(*u.first, pos) || test(*u.second, pos);
            },
            [&](const IndexPredicate::Intersection& i) {
              return test(*i.first, pos) && test(*i.second, pos);
            },
        },
        p.kind);
  }

  bool filter(const RevsetPredicate& predicate, std::uint32_t pos) const {
    // Answers come from the fields the test supplied, not from the store or the index, which keeps
    // them independent of the code under test.
    const TestCommitFields& f = repo_.fields[pos];
    using P = RevsetPredicate;
    return std::visit(
        Overloaded{
            [&](const P::ParentCount& x) {
              return x.range.contains(static_cast<std::uint32_t>(repo_.graph[pos].size()));
            },
            [&](const P::Description& x) {
              return string_expression_to_matcher(x.pattern).is_match(f.description);
            },
            [&](const P::Subject& x) {
              // With no line feed, find returns npos and substr takes the whole text. The carriage
              // return is then kept, since only one directly before a line feed belongs to the
              // line ending.
              std::string subject = f.description.substr(0, f.description.find('\n'));
              if (f.description.find('\n') != std::string::npos && !subject.empty() &&
                  subject.back() == '\r') {
                subject.pop_back();
              }
              return string_expression_to_matcher(x.pattern).is_match(subject);
            },
            [&](const P::AuthorName& x) {
              return string_expression_to_matcher(x.pattern).is_match(f.author_name);
            },
            [&](const P::AuthorEmail& x) {
              return string_expression_to_matcher(x.pattern).is_match(f.author_email);
            },
            [&](const P::AuthorDate& x) { return date_matches(x.date, f.author_time); },
            [&](const P::CommitterName& x) {
              return string_expression_to_matcher(x.pattern).is_match("Committer");
            },
            [&](const P::CommitterEmail& x) {
              return string_expression_to_matcher(x.pattern).is_match("committer@example.com");
            },
            [&](const P::CommitterDate& x) { return date_matches(x.date, f.committer_time); },
            [&](const P::HasConflict&) { return f.conflicted; },
            [&](const P::Signed&) { return f.is_signed; },
            [&](const auto&) -> bool {
              // Kinds without a case above, such as extension tests, fail the running test instead
              // of silently counting as no match.
              ADD_FAILURE() << "no brute-force form for this predicate";
              return false;
            },
        },
        predicate.kind);
  }

 private:
  static bool date_matches(const DatePattern& date, MillisSinceEpoch t) {
    // The bound belongs to AtOrAfter: for t equal to the instant it is true and the other kind
    // false. The commit's offset plays no part.
    return date.kind == DatePattern::Kind::AtOrAfter ? t >= date.instant : t < date.instant;
  }

  std::uint32_t position_of(const CommitId& id) const {
    // A linear search, which finds one place because make_test_repo keeps the ids of equal commits
    // apart.
    auto it = std::find(repo_.ids.begin(), repo_.ids.end(), id);
    if (it == repo_.ids.end()) {
      // The wording has to equal the engine's message to the letter, since both evaluators return
      // the bare text as their result.
      throw std::string("Commit ID " + id.hex() +
                        " not found in index (index or view might be corrupted)");
    }
    return static_cast<std::uint32_t>(it - repo_.ids.begin());
  }

  static void check_generation(GenerationRange g) {
    // Only the lower bound can fail; an upper bound that is too large is cut by `clamp`. A start
    // of exactly UINT32_MAX still passes.
    if (g.start > UINT32_MAX) {
      throw std::string("Lower bound of generation (" + std::to_string(g.start) + ") is too large");
    }
  }

  // Descending list of a set.
  static std::vector<std::uint32_t> descending(const PositionSet& s) {
    return std::vector<std::uint32_t>(s.rbegin(), s.rend());
  }

  PositionSet set(const IndexExpression& e) {
    using E = IndexExpression;
    return std::visit(
        Overloaded{
            [&](const E::Commits& x) {
              // Repeated ids collapse, as the result is a set.
              PositionSet out;
              for (const CommitId& id : x.ids) out.insert(position_of(id));
              return out;
            },
            [&](const E::Ancestors& x) {
              // The operand comes before the generation check, so when both are bad the operand's
              // error is the one reported.
              PositionSet heads_set = set(*x.heads);
              check_generation(x.generation);
              return ancestors_at(heads_set, clamp(x.generation), x.parents_range);
            },
            [&](const E::Range& x) {
              // Roots are evaluated before heads, and both before the generation check; this order
              // decides which error is returned.
              PositionSet roots = set(*x.roots);
              PositionSet wanted = set(*x.heads);
              for (std::uint32_t r : roots) wanted.erase(r);
              check_generation(x.generation);
              PositionSet out = ancestors_at(wanted, clamp(x.generation), x.parents_range);
              // The walk from the heads may follow only some parents, but what the roots exclude
              // is always taken along every parent.
              for (std::uint32_t r : ancestors_all(roots)) out.erase(r);
              return out;
            },
            [&](const E::DagRange& x) {
              PositionSet roots = set(*x.roots);
              PositionSet heads_set = set(*x.heads);
              // Everything that can lie on a path to a head. The climb below is kept inside it,
              // because children also lead to commits from which no head can be reached.
              const PositionSet domain = ancestors_all(heads_set);
              if (x.generation_from_roots != GenerationRange{1, 2} &&
                  x.generation_from_roots != GenerationRange{0, UINT64_MAX}) {
                check_generation(x.generation_from_roots);
              }
              const GenerationRange g = clamp(x.generation_from_roots);
              PositionSet level;
              for (std::uint32_t r : roots) {
                // A root that is no ancestor of any head drops out without an error.
                if (domain.contains(r)) level.insert(r);
              }
              PositionSet out;
              // The same level walk as ancestors_at, but upwards, with distances counted from the
              // roots. With parents {{}, {0}, {0}, {1}, {3}, {1}}, root 1 and head 4, the levels
              // are {1}, {3} and {4}; 5 is a child of 1 too but lies outside the domain.
              for (std::uint64_t k = 0; !level.empty() && k < g.end; ++k) {
                if (k >= g.start) out.insert(level.begin(), level.end());
                PositionSet next;
                for (std::uint32_t l : level) {
                  for (std::uint32_t c : children_[l]) {
                    if (domain.contains(c)) next.insert(c);
                  }
                }
                level = std::move(next);
              }
              return out;
            },
            [&](const E::Reachable& x) {
              const PositionSet domain = set(*x.domain);
              const PositionSet sources = set(*x.sources);
              // Components of the domain under parent links inside it.
              std::map<std::uint32_t, std::uint32_t> component;
              // Each position starts as its own component, named by its number; linked positions
              // then take the smaller name until a full pass changes nothing. Names only shrink,
              // so this ends. With parents {{}, {0}, {0}, {1, 2}} and domain {1, 2, 3}, position 3
              // first takes 1 from its first parent and then passes it to 2, so all three end as
              // component 1.
              for (std::uint32_t d : domain) component[d] = d;
              bool changed = true;
              while (changed) {
                changed = false;
                for (std::uint32_t d : domain) {
                  for (std::uint32_t p : repo_.graph[d]) {
                    // A link counts only when both ends are in the domain; two members joined
                    // solely through an outside commit stay apart.
                    if (!domain.contains(p)) continue;
                    const std::uint32_t m = std::min(component[d], component[p]);
                    if (component[d] != m || component[p] != m) {
                      component[d] = component[p] = m;
                      changed = true;
                    }
                  }
                }
              }
              std::set<std::uint32_t> reached;
              for (std::uint32_t d : domain) {
                // Sources outside the domain are ignored, since only members are looked up.
                if (sources.contains(d)) reached.insert(component[d]);
              }
              PositionSet out;
              for (std::uint32_t d : domain) {
                if (reached.contains(component[d])) out.insert(d);
              }
              return out;
            },
            [&](const E::Heads& x) { return heads(set(*x.set)); },
            [&](const E::HeadsRange& x) {
              const PositionSet roots = set(*x.roots);
              PositionSet wanted = set(*x.heads);
              for (std::uint32_t r : roots) wanted.erase(r);
              const PositionSet excluded = ancestors_all(roots);
              // Raises the errors of set operands before any position is tested, even when the
              // walk would visit none or a short-circuit would skip them.
              if (x.filter) test_all_operands(*x.filter);
              auto accepts = [&](std::uint32_t pos) { return !x.filter || test(*x.filter, pos); };
              PositionSet accepted;
              PositionSet seen;
              std::vector<std::uint32_t> todo(wanted.begin(), wanted.end());
              while (!todo.empty()) {
                const std::uint32_t v = todo.back();
                todo.pop_back();
                // Roots and their ancestors end the walk whether or not the filter accepts them,
                // and `seen` keeps merges from being expanded twice.
                if (excluded.contains(v) || !seen.insert(v).second) continue;
                // The walk stops at an accepted position, since nothing below it could be a head.
                // A rejected one is replaced by its followed parents.
                if (accepts(v)) {
                  accepted.insert(v);
                  continue;
                }
                const auto& ps = repo_.graph[v];
                const std::size_t first = std::min<std::size_t>(x.parents_range.start, ps.size());
                const std::size_t last = std::min<std::size_t>(x.parents_range.end, ps.size());
                for (std::size_t i = first; i < last; ++i) todo.push_back(ps[i]);
              }
              // Needed because separate branches can accept related positions. With parents {{},
              // {0}, {1, 0}}, head 2 and a filter that rejects only 2, both 1 and 0 are accepted,
              // and 0 must go as an ancestor of 1.
              return heads(accepted);
            },
            [&](const E::Roots& x) {
              const PositionSet s = set(*x.set);
              PositionSet out;
              for (std::uint32_t m : s) {
                bool root = true;
                for (std::uint32_t o : s) {
                  // The mirror of `heads`: a member falls out when another member is its ancestor,
                  // even if the path between them leaves the set.
                  if (o != m && is_ancestor(o, m)) root = false;
                }
                if (root) out.insert(m);
              }
              return out;
            },
            [&](const E::ForkPoint& x) {
              const PositionSet s = set(*x.set);
              // Must come first, as the next line dereferences the smallest member.
              if (s.empty()) return PositionSet{};
              PositionSet common = ancestors_all({*s.begin()});
              for (std::uint32_t m : s) {
                const PositionSet a = ancestors_all({m});
                PositionSet next;
                for (std::uint32_t c : common) {
                  if (a.contains(c)) next.insert(c);
                }
                common = std::move(next);
              }
              // The common ancestors are closed downwards, so only their heads are wanted. For {1,
              // 2} over {{}, {0}, {0}, {1, 2}}, the sets {0, 1} and {0, 2} share 0. A single
              // member is its own fork point, and criss-cross merges can leave several.
              return heads(common);
            },
            [&](const E::Bisect& x) {
              const std::vector<std::uint32_t> list = descending(set(*x.set));
              if (list.empty()) return PositionSet{};
              // The index counts from the highest position: for {1, 4, 6, 9} the list is 9, 6, 4,
              // 1 and index 2 picks 4, the lower of the two middle ones.
              return PositionSet{list[list.size() / 2]};
            },
            [&](const E::HasSize& x) {
              PositionSet s = set(*x.candidates);
              if (s.size() == x.count) return s;
              throw std::string("The revset has ") + (s.size() > x.count ? "more" : "fewer") +
                  " than the expected " + std::to_string(x.count) + " revisions";
            },
            [&](const E::Latest& x) {
              const PositionSet s = set(*x.candidates);
              std::vector<std::pair<MillisSinceEpoch, std::uint32_t>> keyed;
              for (std::uint32_t m : s) keyed.emplace_back(repo_.fields[m].committer_time, m);
              // Sorting through reverse iterators puts the largest pair first: the latest time,
              // and among equal times the highest position. Of 3 and 5 with the same time, a count
              // of 1 keeps 5.
              std::sort(keyed.rbegin(), keyed.rend());
              PositionSet out;
              for (std::size_t i = 0; i < keyed.size() && i < x.count; ++i) {
                out.insert(keyed[i].second);
              }
              return out;
            },
            [&](const E::Coalesce& x) {
              PositionSet first = set(*x.first);
              // The second operand is evaluated only when the first is empty, so its errors appear
              // only then.
              if (!first.empty()) return first;
              return set(*x.second);
            },
            [&](const E::Union& x) {
              PositionSet a = set(*x.first);
              const PositionSet b = set(*x.second);
              a.insert(b.begin(), b.end());
              return a;
            },
            [&](const E::FilterWithin& x) {
              // Errors of the candidates come before those of the predicate.
              const PositionSet candidates = set(*x.candidates);
              PositionSet out;
              // The predicate's own sub-expressions are evaluated even without candidates.
              test_all_operands(*x.predicate);
              for (std::uint32_t c : candidates) {
                if (test(*x.predicate, c)) out.insert(c);
              }
              return out;
            },
            [&](const E::Intersection& x) {
              const PositionSet a = set(*x.first);
              const PositionSet b = set(*x.second);
              PositionSet out;
              for (std::uint32_t v : a) {
                if (b.contains(v)) out.insert(v);
              }
              return out;
            },
            [&](const E::Difference& x) {
              PositionSet a = set(*x.first);
              for (std::uint32_t v : set(*x.second)) a.erase(v);
              return a;
            },
        },
        e.kind);
  }

  // Evaluates the set operands of a predicate, in order, for their errors.
  void test_all_operands(const IndexPredicate& p) {
    // Filters and divergence tests fall through to the empty last case, so an unindexed visible
    // head is reported only once a position is tested.
    std::visit(Overloaded{
                   [&](const IndexPredicate::Set& s) { (void)set(*s.expression); },
                   [&](const IndexPredicate::NotIn& n) { test_all_operands(*n.predicate); },
                   [&](const IndexPredicate::Union& u) {
                     test_all_operands(*u.first);
                     test_all_operands(*u.second);
                   },
                   [&](const IndexPredicate::Intersection& i) {
                     test_all_operands(*i.first);
                     test_all_operands(*i.second);
                   },
                   [&](const auto&) {},
               },
               p.kind);
  }

  static GenerationRange clamp(GenerationRange g) {
    // The start is left alone, so check_generation has to have run on the same range first.
    return {g.start, std::min<std::uint64_t>(g.end, UINT32_MAX)};
  }

  const TestRepo& repo_;
  std::vector<std::vector<std::uint32_t>> children_;
};

// The engine's answer in the brute-force form: the positions (checked to come strictly
// descending) or the error's message.
inline BruteForceEvaluator::Result engine_result(const TestRepo& repo, const IndexExpression& e) {
  // Covers both building and walking, because an error may appear only while positions are being
  // pulled. Exceptions of other types pass through to the test.
  try {
    std::unique_ptr<PositionRevset> set = evaluate_expression(repo.context(), e);
    std::unique_ptr<PositionWalk> walk = set->positions();
    const PositionList list = collect_positions(*walk, repo.idx());
    for (std::size_t i = 1; i < list.size(); ++i) {
      // A failed expectation is recorded without stopping, so the set is still returned and
      // compared. Equal neighbours fail as well, which catches duplicates that positions_of would
      // hide.
      EXPECT_GT(list[i - 1], list[i]) << "positions must come strictly descending";
    }
    return positions_of(list);
  } catch (const RevsetEvaluationError& error) {
    return error.message();
  }
}

}  // namespace qv::testing
