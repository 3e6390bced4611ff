/*
 * Turns a parsed function call into a node of the user revset tree. build_table() maps each
 * function name to a builder, which checks the argument count, reads the arguments as revsets,
 * patterns, dates, integers or prefixes, and wraps them in a node. Revset arguments go back
 * through lower_node(), so nested calls are lowered from the inside out. No repository is
 * consulted: names, ids and operations stay in the nodes as symbols or text. Failures leave as
 * exceptions, while warnings collect in the list passed along.
 */
#include "qv/revset/revset_functions.h"

#include <limits>
#include <optional>

#include "qv/revset/fileset_lowering.h"
#include "qv/revset/function_arguments.h"
#include "qv/revset/pattern_argument.h"
#include "qv/revset/remote_ref_arguments.h"

namespace qv {

namespace {

using Node = UserRevsetNode;
using Ptr = UserRevsetNodePtr;
using State = UserRevsetState;
using Call = RevsetCall;
using Context = RevsetLoweringContext;
using Predicate = RevsetPredicate;

constexpr std::uint64_t kMaxGeneration = std::numeric_limits<std::uint64_t>::max();

Ptr node(Node::Kind kind) { return new_revset_node<State>(std::move(kind)); }

Ptr commit_ref(RevsetSymbolRef::Kind symbol) {
  return node(Node::CommitRef{RevsetSymbolRef{std::move(symbol)}});
}

Ptr filter(Predicate::Kind predicate) {
  return node(Node::Filter{Predicate{std::move(predicate)}});
}

// depth..depth+1, staying at the largest value rather than wrapping.
GenerationRange one_generation(std::uint64_t depth) {
  // The end is exclusive, so depth 2 gives 2..3, generation 2 alone. At the largest value depth +
  // 1 would wrap to 0; start and end are equal there instead, which is an empty range.
  return {depth, depth == kMaxGeneration ? depth : depth + 1};
}

// Points the warning at the function's name. Callers add it before they check the argument count,
// so it is in the list even when the call then fails: git_head(1) gives both a warning and an
// error.
void deprecated(ParseWarnings& warnings, const Call& call, const char* message) {
  warnings.push_back(RevsetParseError::expression(message, call.name_span));
}

// A revset and an optional integer read as generation bounds.
template <class Make>
Ptr with_depth(ParseWarnings& warnings, const Call& call, const Context& context, Make&& make) {
  auto [required, optional] = check_argument_count<1, 1>(call);
  // The set is lowered before the depth is read, so problems in the first argument are reported
  // first.
  Ptr set = lower_node(warnings, *required[0], context);
  // Stays empty when the argument is missing, since the default differs: parents() takes 1,
  // ancestors() takes no limit.
  std::optional<std::uint64_t> depth;
  if (optional[0]) depth = integer_argument("integer", *optional[0]);
  return make(std::move(set), depth);
}

Ptr one_set(ParseWarnings& warnings, const Call& call, const Context& context) {
  auto [required, optional] = check_argument_count<1, 0>(call);
  return lower_node(warnings, *required[0], context);
}

// The argument is read as a text pattern and not as a revset, so author(a) looks for the text a
// rather than for a revision of that name.
StringExpression one_pattern(ParseWarnings& warnings, const Call& call, const Context& context) {
  auto [required, optional] = check_argument_count<1, 0>(call);
  return parse_pattern_argument_in_scope(warnings, *required[0], context);
}

StringExpression optional_pattern(ParseWarnings& warnings, const Call& call,
                                  const Context& context) {
  auto [required, optional] = check_argument_count<0, 1>(call);
  if (!optional[0]) return string_expression_all();
  return parse_pattern_argument_in_scope(warnings, *optional[0], context);
}

DatePattern one_date(ParseWarnings& warnings, const Call& call, const Context& context) {
  auto [required, optional] = check_argument_count<1, 0>(call);
  return parse_date_pattern_argument(warnings, *required[0], context.date_context);
}

void no_arguments(const Call& call) { check_argument_count<0, 0>(call); }

// The depth is a distance, not a limit: parents(x, 2) is the grandparents alone, and parents(x, 0)
// gives 0..1, which is x itself.
Ptr parents(ParseWarnings& w, const Call& call, const Context& c) {
  return with_depth(w, call, c, [](Ptr x, std::optional<std::uint64_t> depth) {
    return node(Node::Ancestors{std::move(x), one_generation(depth.value_or(1)), kAllParents});
  });
}

Ptr children(ParseWarnings& w, const Call& call, const Context& c) {
  return with_depth(w, call, c, [](Ptr x, std::optional<std::uint64_t> depth) {
    return node(Node::Descendants{std::move(x), one_generation(depth.value_or(1))});
  });
}

// Here the depth counts generations, beginning with the set itself: 2 gives 0..2, the set and its
// direct parents or children, and 0 gives an empty range.
GenerationRange up_to(std::optional<std::uint64_t> depth) {
  return depth ? GenerationRange{0, *depth} : kUnboundedGenerations;
}

Ptr ancestors(ParseWarnings& w, const Call& call, const Context& c) {
  return with_depth(w, call, c, [](Ptr x, std::optional<std::uint64_t> depth) {
    return node(Node::Ancestors{std::move(x), up_to(depth), kAllParents});
  });
}

Ptr descendants(ParseWarnings& w, const Call& call, const Context& c) {
  return with_depth(w, call, c, [](Ptr x, std::optional<std::uint64_t> depth) {
    return node(Node::Descendants{std::move(x), up_to(depth)});
  });
}

// ParentsRange{0, 1} holds parent position 0 alone, so the walk takes the first parent at each
// step; first_parent(x, 2) is the first parent of the first parent.
Ptr first_parent(ParseWarnings& w, const Call& call, const Context& c) {
  return with_depth(w, call, c, [](Ptr x, std::optional<std::uint64_t> depth) {
    return node(
        Node::Ancestors{std::move(x), one_generation(depth.value_or(1)), ParentsRange{0, 1}});
  });
}

Ptr first_ancestors(ParseWarnings& w, const Call& call, const Context& c) {
  return with_depth(w, call, c, [](Ptr x, std::optional<std::uint64_t> depth) {
    return node(Node::Ancestors{std::move(x), up_to(depth), ParentsRange{0, 1}});
  });
}

// The set serves as both roots and heads of a DAG range, which adds the commits on paths between
// its members.
Ptr connected(ParseWarnings& w, const Call& call, const Context& c) {
  return new_connected_node(one_set(w, call, c));
}

Ptr reachable(ParseWarnings& w, const Call& call, const Context& c) {
  auto [required, optional] = check_argument_count<2, 0>(call);
  Ptr sources = lower_node(w, *required[0], c);
  Ptr domain = lower_node(w, *required[1], c);
  return node(Node::Reachable{std::move(sources), std::move(domain)});
}

// Builders share one signature so that they fit the table; parameters a builder has no use for are
// left unnamed.
Ptr none(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  return new_none_node<State>();
}

Ptr all(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  return node(Node::All{});
}

Ptr working_copies(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  return commit_ref(RevsetSymbolRef::WorkingCopies{});
}

Ptr heads(ParseWarnings& w, const Call& call, const Context& c) {
  return new_heads_node(one_set(w, call, c));
}

Ptr roots(ParseWarnings& w, const Call& call, const Context& c) {
  return new_roots_node(one_set(w, call, c));
}

Ptr visible_heads(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  return new_visible_heads_node<State>();
}

Ptr root(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  return new_root_node<State>();
}

// Change ids are written in letters of their own, not hex digits: in zzzk each z is 0 and k is f,
// which gives the prefix 000f.
Ptr change_id(ParseWarnings&, const Call& call, const Context&) {
  auto [required, optional] = check_argument_count<1, 0>(call);
  return commit_ref(RevsetSymbolRef::ChangeId{change_prefix_argument(*required[0])});
}

Ptr commit_id(ParseWarnings&, const Call& call, const Context&) {
  auto [required, optional] = check_argument_count<1, 0>(call);
  return commit_ref(RevsetSymbolRef::CommitId{commit_prefix_argument(*required[0])});
}

Ptr bookmarks(ParseWarnings& w, const Call& call, const Context& c) {
  return commit_ref(RevsetSymbolRef::Bookmarks{optional_pattern(w, call, c)});
}

Ptr tags(ParseWarnings& w, const Call& call, const Context& c) {
  return commit_ref(RevsetSymbolRef::Tags{optional_pattern(w, call, c)});
}

enum class Tracking { Any, Tracked, Untracked };

// The choice is a template argument, so each instance is a plain function with the table's
// signature, and one body serves six names. With Tracking::Any the state stays empty and does not
// restrict the refs.
template <class Symbol, Tracking kTracking>
Ptr remote_refs(ParseWarnings& w, const Call& call, const Context& c) {
  std::optional<RemoteRefState> state;
  if (kTracking == Tracking::Tracked) state = RemoteRefState::Tracked;
  if (kTracking == Tracking::Untracked) state = RemoteRefState::New;
  return commit_ref(Symbol{parse_remote_ref_arguments(w, call, c), state});
}

Ptr git_refs(ParseWarnings& w, const Call& call, const Context&) {
  deprecated(w, call, "git_refs() is deprecated; use remote_bookmarks()/tags() instead");
  no_arguments(call);
  return commit_ref(RevsetSymbolRef::GitRefs{});
}

Ptr git_head(ParseWarnings& w, const Call& call, const Context&) {
  deprecated(w, call, "git_head() is deprecated; use first_parent(@) instead");
  no_arguments(call);
  return commit_ref(RevsetSymbolRef::GitHead{});
}

Ptr latest(ParseWarnings& w, const Call& call, const Context& c) {
  auto [required, optional] = check_argument_count<1, 1>(call);
  Ptr candidates = lower_node(w, *required[0], c);
  std::uint64_t count = optional[0] ? integer_argument("integer", *optional[0]) : 1;
  return new_latest_node(std::move(candidates), count);
}

Ptr fork_point(ParseWarnings& w, const Call& call, const Context& c) {
  return node(Node::ForkPoint{one_set(w, call, c)});
}

Ptr bisect(ParseWarnings& w, const Call& call, const Context& c) {
  return new_bisect_node(one_set(w, call, c));
}

Ptr exactly(ParseWarnings& w, const Call& call, const Context& c) {
  auto [required, optional] = check_argument_count<2, 0>(call);
  Ptr candidates = lower_node(w, *required[0], c);
  std::uint64_t count = integer_argument("integer", *required[1]);
  return node(Node::HasSize{std::move(candidates), count});
}

Ptr merges(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  return filter(Predicate::ParentCount{{2, kAllParents.end}});
}

template <class P>
Ptr text_filter(ParseWarnings& w, const Call& call, const Context& c) {
  return filter(P{one_pattern(w, call, c)});
}

// A name or an e-mail address matching the one pattern.
template <class Name, class Email>
Ptr signature_filter(ParseWarnings& w, const Call& call, const Context& c) {
  // Parsed once and then copied, so that a warning about the pattern is not given twice.
  StringExpression pattern = one_pattern(w, call, c);
  // The copy has to be taken before the call. Function arguments are evaluated in an unspecified
  // order, so copying inside it could read a pattern already moved from.
  StringExpression copy = pattern;
  return new_union_node(filter(Name{std::move(pattern)}), filter(Email{std::move(copy)}));
}

template <class P>
Ptr date_filter(ParseWarnings& w, const Call& call, const Context& c) {
  return filter(P{one_date(w, call, c)});
}

Ptr signed_(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  return filter(Predicate::Signed{});
}

// The configured address must match in full, ignoring case. It goes in as a pattern value and is
// not parsed, so a character such as * in it has no special meaning.
Ptr mine(ParseWarnings&, const Call& call, const Context& c) {
  no_arguments(call);
  return filter(Predicate::AuthorEmail{
      string_expression_pattern(StringPattern::exact_i(c.configured_email))});
}

// Expressed as the complement of a file filter over all paths, so it needs no predicate of its
// own.
Ptr empty(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  return new_not_in_node(filter(Predicate::File{fileset_all()}));
}

Ptr files(ParseWarnings& w, const Call& call, const Context& c) {
  // Tested before the argument count, so files(x, y) without a workspace reports the missing
  // workspace and not the extra argument.
  if (!c.workspace) {
    throw RevsetParseError::with_span(RevsetParseErrorCause::fs_path_without_workspace(),
                                      call.args_span);
  }
  auto [required, optional] = check_argument_count<1, 0>(call);
  return filter(Predicate::File{fileset_argument(w, *required[0], c)});
}

// Also diff_contains(), under its old name.
Ptr diff_lines(ParseWarnings& w, const Call& call, const Context& c) {
  if (call.name != "diff_lines") {
    deprecated(w, call, "diff_contains() is deprecated; use diff_lines() instead");
  }
  auto [required, optional] = check_argument_count<1, 1>(call);
  StringExpression text = parse_pattern_argument_in_scope(w, *required[0], c);
  // A missing second argument means all files. That needs no workspace, so diff_lines(x) works
  // without one, while a written file pattern throws.
  FilesetNode files = fileset_all();
  if (optional[0]) {
    if (!c.workspace) {
      throw RevsetParseError::with_span(RevsetParseErrorCause::fs_path_without_workspace(),
                                        optional[0]->span);
    }
    files = fileset_argument(w, *optional[0], c);
  }
  return filter(Predicate::DiffLines{std::move(text), std::move(files)});
}

Ptr conflicts(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  return filter(Predicate::HasConflict{});
}

Ptr divergent(ParseWarnings&, const Call& call, const Context&) {
  no_arguments(call);
  // Divergent is a node kind rather than a Predicate, so filter() cannot take it; AsFilter wraps
  // it instead.
  return node(Node::AsFilter{node(Node::Divergent{})});
}

// Nothing is caught here: an error in lowering the argument, such as a wrong argument count, still
// fails the whole call.
Ptr present(ParseWarnings& w, const Call& call, const Context& c) {
  return node(Node::Present{one_set(w, call, c)});
}

Ptr at_operation(ParseWarnings& w, const Call& call, const Context& c) {
  auto [required, optional] = check_argument_count<2, 0>(call);
  // The operation is the text the user wrote, never a revset.
  const revset::ExpressionNode* operation = required[0];
  // An argument that came from aliases is unwrapped, one expansion at a time, down to a node that
  // is not an expansion; the text is taken from that node's span.
  while (const auto* subtree = RevsetAliasLanguage::as_alias_expanded(*operation)) {
    operation = subtree;
  }
  // Raw source text, quotes and operators included: the argument "abc"++ is stored as those seven
  // characters.
  std::string text(operation->span.text());
  Ptr candidates = lower_node(w, *required[1], c);
  return node(Node::AtOperation{std::move(text), std::move(candidates)});
}

Ptr coalesce(ParseWarnings& w, const Call& call, const Context& c) {
  std::span<const revset::ExpressionNode> arguments;
  // Any number of arguments is allowed, so there is no count to check, but keyword arguments are
  // refused. The error is converted so that callers catch the same revset error type as from other
  // functions.
  try {
    arguments = reject_keyword_arguments(call);
  } catch (const CallArgumentError& e) {
    throw revset_error_from_arguments(e);
  }
  std::vector<Ptr> sets;
  sets.reserve(arguments.size());
  for (const auto& argument : arguments) sets.push_back(lower_node(w, argument, c));
  // No sets give None and one set gives the set itself; x, y, z becomes x paired with the pair y,
  // z.
  return new_balanced_coalesce(sets);
}

// Entries go through register_function(), which ends the program on a name already taken. A name
// added twice here therefore shows up on first use of the table instead of replacing a function.
std::map<std::string, BuiltinFunction, std::less<>> build_table() {
  using S = RevsetSymbolRef;
  using P = Predicate;
  constexpr Tracking kAny = Tracking::Any, kTracked = Tracking::Tracked, kNew = Tracking::Untracked;
  ExtensionRegistry registry;
  auto add = [&](const char* name, BuiltinFunction function) {
    register_function(registry, name, function);
  };
  add("parents", parents);
  add("children", children);
  add("ancestors", ancestors);
  add("descendants", descendants);
  add("first_parent", first_parent);
  add("first_ancestors", first_ancestors);
  add("connected", connected);
  add("reachable", reachable);
  add("none", none);
  add("all", all);
  add("working_copies", working_copies);
  add("heads", heads);
  add("roots", roots);
  add("visible_heads", visible_heads);
  add("root", root);
  add("change_id", change_id);
  add("commit_id", commit_id);
  add("bookmarks", bookmarks);
  add("remote_bookmarks", remote_refs<S::RemoteBookmarks, kAny>);
  add("tracked_remote_bookmarks", remote_refs<S::RemoteBookmarks, kTracked>);
  add("untracked_remote_bookmarks", remote_refs<S::RemoteBookmarks, kNew>);
  add("tags", tags);
  add("remote_tags", remote_refs<S::RemoteTags, kAny>);
  add("tracked_remote_tags", remote_refs<S::RemoteTags, kTracked>);
  add("untracked_remote_tags", remote_refs<S::RemoteTags, kNew>);
  add("git_refs", git_refs);
  add("git_head", git_head);
  add("latest", latest);
  add("fork_point", fork_point);
  add("bisect", bisect);
  add("exactly", exactly);
  add("merges", merges);
  add("description", text_filter<P::Description>);
  add("subject", text_filter<P::Subject>);
  add("author", signature_filter<P::AuthorName, P::AuthorEmail>);
  add("author_name", text_filter<P::AuthorName>);
  add("author_email", text_filter<P::AuthorEmail>);
  add("author_date", date_filter<P::AuthorDate>);
  add("signed", signed_);
  add("mine", mine);
  add("committer", signature_filter<P::CommitterName, P::CommitterEmail>);
  add("committer_name", text_filter<P::CommitterName>);
  add("committer_email", text_filter<P::CommitterEmail>);
  add("committer_date", date_filter<P::CommitterDate>);
  add("empty", empty);
  add("files", files);
  add("diff_lines", diff_lines);
  add("diff_contains", diff_lines);
  add("conflicts", conflicts);
  add("divergent", divergent);
  add("present", present);
  add("at_operation", at_operation);
  add("coalesce", coalesce);
  // A member of a local is not moved implicitly on return, so without std::move the map would be
  // copied.
  return std::move(registry.function_table);
}

}  // namespace

// The local static is initialised once even if threads arrive together, and callers may keep the
// reference while the program runs.
const std::map<std::string, BuiltinFunction, std::less<>>& builtin_revset_functions() {
  static const auto table = build_table();
  return table;
}

ExtensionRegistry default_registry() {
  ExtensionRegistry registry;
  registry.function_table = builtin_revset_functions();
  return registry;
}

}  // namespace qv
