/*
 * Checks operation expressions, history walks, the choice of the current operation and the
 * reparenting of ranges against small logs built by hand. MemoryLog writes records straight to
 * memory and hands out operations bound to a counting wrapper, so a test can measure reads, while
 * its heads lie in a real directory where a test can delete files or plant a lock. End times are
 * picked per operation because they decide the expected orders. The reparenting tests use
 * TestOpLog, and the cycle test stores records under names of its own choosing, since content ids
 * could not form the loop.
 */
#include "qv/op/op_walk.h"

#include <gtest/gtest.h>

#include <map>

#include "qv/op/op_test_support.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::CountingOpStore;
using testing::error_messages;
using testing::MemoryOpStore;
using testing::TempDir;
using testing::TestOpLog;

// An operation log whose records live in memory, with a heads store on disk.
class MemoryLog {
 public:
  MemoryLog()
      : memory_(std::make_shared<MemoryOpStore>()),
        store_(std::make_shared<CountingOpStore>(memory_)),
        heads_(SimpleOpHeadsStore::init(dir_.path())) {
    // The empty list means that no older head is replaced, so a fresh log starts with the root
    // operation as its one head.
    heads_->update_op_heads({}, memory_->root_operation_id());
  }

  const std::shared_ptr<CountingOpStore>& store() const { return store_; }
  SimpleOpHeadsStore& heads() const { return *heads_; }
  LoadedOperation root_op() const { return load_operation(store_, memory_->root_operation_id()); }

  // Builds the record, stores it and returns it already loaded. The write goes to memory_ and not
  // through store_. The start time is fixed, so parents and end time are what tell two added
  // operations apart.
  LoadedOperation add(const std::vector<LoadedOperation>& parents, std::int64_t end_millis,
                      std::int32_t tz_offset = 0) const {
    Operation op;
    op.view_id = ViewId(std::vector<std::uint8_t>(64, 0x01));
    // Parent order is kept as given; the merge cases depend on it.
    for (const LoadedOperation& parent : parents) op.parents.push_back(parent.id());
    op.metadata.time = {Timestamp{0, 0}, Timestamp{end_millis, tz_offset}};
    OperationId id = memory_->write_operation(op);
    return new_operation(store_, std::move(id), std::move(op));
  }

  // Makes exactly `ops` the heads, related or not. Each head is a file named by its hex id, so the
  // old ones are deleted directly; the new ones are then added with an empty list of replaced
  // heads, which lets several stand side by side.
  void set_heads(const std::vector<LoadedOperation>& ops) {
    for (const OperationId& id : heads_->get_op_heads()) fs::remove(heads_->dir() / id.hex());
    for (const LoadedOperation& op : ops) heads_->update_op_heads({}, op.id());
  }

 private:
  // Members are built in declaration order: dir_ must exist before heads_ is made in it, and
  // memory_ before store_ wraps it. They are destroyed in reverse, so heads_ is released before
  // its directory.
  TempDir dir_;
  std::shared_ptr<MemoryOpStore> memory_;
  std::shared_ptr<CountingOpStore> store_;
  std::shared_ptr<SimpleOpHeadsStore> heads_;
};

std::vector<OperationId> ids(const std::vector<LoadedOperation>& ops) {
  std::vector<OperationId> out;
  for (const LoadedOperation& op : ops) out.push_back(op.id());
  return out;
}

// The shortest prefix of `op`'s id that no other operation of `others` shares.
std::string short_prefix(const LoadedOperation& op, const std::vector<LoadedOperation>& others) {
  const std::string hex = op.id().hex();
  for (std::size_t n = 1; n <= hex.size(); ++n) {
    bool unique = true;
    for (const LoadedOperation& other : others) {
      // `others` may contain `op` itself, which would match at every length, so its own id is
      // skipped. With ids starting 3a and 3f, n = 1 fails on the shared "3" and n = 2 yields "3a".
      if (other.id() != op.id() && other.id().hex().starts_with(hex.substr(0, n))) unique = false;
    }
    if (unique) return hex.substr(0, n);
  }
  return hex;
}

// root <- a <- b <- c, and m on (c, a) as the one head.
struct Sample {
  // Each member uses those declared above it, so the declaration order is the order in which the
  // log grows.
  MemoryLog log;
  LoadedOperation root = log.root_op();
  LoadedOperation a = log.add({root}, 10);
  LoadedOperation b = log.add({a}, 20);
  LoadedOperation c = log.add({b}, 30);
  LoadedOperation m = log.add({c, a}, 40);
  std::vector<LoadedOperation> all = {root, a, b, c, m};

  Sample() { log.set_heads({m}); }
  std::string p(const LoadedOperation& op) const { return short_prefix(op, all); }
};

TEST(OpExpressionTest, ResolvesAgainstTheHeads) {
  Sample s;
  struct Case {
    std::string expr;
    LoadedOperation expected;
  };
  std::string upper_c = s.c.id().hex().substr(0, 12);
  // The cast keeps a negative char away from toupper, whose behaviour is undefined for it.
  for (char& ch : upper_c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Operators apply left to right: c "---" goes c, b, a, root; b "++" goes b, c, m; c "-+-" goes
  // c, b, c, b. Each step here has one result, because b is the only child of a used with "+" and
  // c its only child in turn. The 128 zeros are the root's full id.
  const std::vector<Case> cases = {
      {"@", s.m},
      {s.p(s.c), s.c},
      {upper_c, s.c},
      {s.c.id().hex(), s.c},
      {s.p(s.c) + "-", s.b},
      {s.p(s.c) + "---", s.root},
      {s.p(s.b) + "+", s.c},
      {s.p(s.b) + "++", s.m},
      {s.p(s.c) + "-+-", s.b},
      {std::string(128, '0'), s.root},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_op_expression_at_heads(s.log.store(), s.log.heads(), c.expr).id(),
              c.expected.id())
        << c.expr;
    // With m as the one head on disk and the one head given, both entry points must agree.
    EXPECT_EQ(resolve_op_expression_in_repo(s.log.store(), std::vector{s.m}, c.expr).id(),
              c.expected.id())
        << c.expr;
  }
}

TEST(OpExpressionTest, Errors) {
  Sample s;
  // More operations until two share their first digit: that digit is an ambiguous prefix.
  char ambiguous = 0;
  // Ends after at most sixteen rounds: a round that finds no match adds an operation with a new
  // first digit, and there are only sixteen hex digits. The added operations never become heads,
  // so they do not turn up as children in the "+" cases below.
  for (std::int64_t t = 1; ambiguous == 0; ++t) {
    const LoadedOperation op = s.log.add({s.root}, t);
    for (const LoadedOperation& other : s.all) {
      if (other.id().hex()[0] == op.id().hex()[0]) ambiguous = op.id().hex()[0];
    }
    s.all.push_back(op);
  }
  // Grows "e", "ee" and so on until no id starts with it, giving a valid hex prefix that matches
  // nothing.
  std::string unused = "e";
  while (std::any_of(s.all.begin(), s.all.end(), [&](const LoadedOperation& op) {
    return op.id().hex().starts_with(unused);
  })) {
    unused += "e";
  }
  const std::string root_hex(128, '0');
  struct Case {
    std::string expr;
    std::string message;
    std::vector<OperationId> candidates;
  };
  // Taken only after the loop above, so the prefixes are also unique among the operations it
  // added.
  const std::string pm = s.p(s.m), pa = s.p(s.a);
  // The message quotes the expression up to the operator that failed: m "--" already fails at its
  // first "-", where m has the parents c and a, so only one "-" is shown. Operators are split off
  // the end first, which is why "---" leaves an empty symbol and "@x-" complains about "@x".
  // Candidates are compared in order.
  const std::vector<Case> cases = {
      {"@-", "The \"@-\" expression resolved to more than one operation", {s.c.id(), s.a.id()}},
      {pm + "--",
       "The \"" + pm + "-\" expression resolved to more than one operation",
       {s.c.id(), s.a.id()}},
      {pa + "+",
       "The \"" + pa + "+\" expression resolved to more than one operation",
       {s.m.id(), s.b.id()}},
      {"@+", "The \"@+\" expression resolved to no operations", {}},
      {root_hex + "-", "The \"" + root_hex + "-\" expression resolved to no operations", {}},
      {"", "Operation ID \"\" is not a valid hexadecimal prefix", {}},
      {"---", "Operation ID \"\" is not a valid hexadecimal prefix", {}},
      {"@x-", "Operation ID \"@x\" is not a valid hexadecimal prefix", {}},
      {"é-", "Operation ID \"é\" is not a valid hexadecimal prefix", {}},
      {unused + "-", "No operation ID matching \"" + unused + "\"", {}},
  };
  for (const Case& c : cases) {
    try {
      resolve_op_expression_at_heads(s.log.store(), s.log.heads(), c.expr);
      ADD_FAILURE() << c.expr;
    } catch (const OpExpressionError& e) {
      EXPECT_EQ(e.message(), c.message) << c.expr;
      ASSERT_EQ(e.kind(), OpExpressionErrorKind::OpsetResolution) << c.expr;
      const auto* inner = dynamic_cast<const OpExpressionResolutionError*>(e.held());
      // Stops the test before the pointer is used if the held error has another type.
      ASSERT_NE(inner, nullptr);
      EXPECT_EQ(inner->candidates(), c.candidates) << c.expr;
    }
  }

  // An ambiguous prefix, with the prefix alone in the message.
  const std::string prefix(1, ambiguous);
  // Called directly, this function takes its whole argument as the symbol, so "-" is a bad hex
  // digit here and not the parent operator.
  EXPECT_EQ(error_messages([&] { resolve_op_id_prefix(s.log.store(), prefix + "-"); }),
            std::vector<std::string>{"Operation ID \"" + prefix +
                                     "-\" is not a valid hexadecimal prefix"});
  EXPECT_EQ(error_messages([&] {
              resolve_op_expression_at_heads(s.log.store(), s.log.heads(), prefix + "-");
            }),
            std::vector<std::string>{"Operation ID prefix \"" + prefix + "\" is ambiguous"});
}

TEST(OpExpressionTest, CurrentOperationWithSeveralHeads) {
  MemoryLog log;
  const LoadedOperation a = log.add({log.root_op()}, 10);
  const LoadedOperation x = log.add({a}, 30);
  const LoadedOperation y = log.add({a}, 20);

  // Divergent heads: the newer-ending one comes second; nothing changes on disk.
  log.set_heads({x, y});
  // y ends at 20 and x at 30, so the candidates come as y, x although x was added to the heads
  // first.
  try {
    resolve_op_expression_at_heads(log.store(), log.heads(), "@");
    ADD_FAILURE() << "resolved";
  } catch (const OpExpressionError& e) {
    EXPECT_EQ(e.message(), "The \"@\" expression resolved to more than one operation");
    const auto* inner = dynamic_cast<const OpExpressionResolutionError*>(e.held());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->candidates(), (std::vector<OperationId>{y.id(), x.id()}));
  }
  EXPECT_EQ(log.heads().get_op_heads().size(), 2u);

  // A head that is an ancestor of another is dropped from the heads store.
  log.set_heads({a, x});
  // Unlike the divergent case, this lookup changes the disk: a is the parent of x, so only x
  // remains as head.
  EXPECT_EQ(resolve_op_expression_at_heads(log.store(), log.heads(), "@").id(), x.id());
  EXPECT_EQ(log.heads().get_op_heads(), std::vector<OperationId>{x.id()});

  // Relative to given operations.
  EXPECT_EQ(error_messages([&] {
              resolve_op_expression_in_repo(log.store(), std::vector<LoadedOperation>{}, "@");
            }),
            std::vector<std::string>{"The \"@\" expression resolved to no operations"});
  // "@" must be one operation before "-" applies. The message therefore names "@" alone, even
  // though x and y share the parent a and "-" would have led to one operation.
  EXPECT_EQ(error_messages([&] {
              resolve_op_expression_in_repo(log.store(), std::vector{x, y}, "@-");
            }),
            std::vector<std::string>{"The \"@\" expression resolved to more than one operation"});
  EXPECT_EQ(resolve_op_expression_in_repo(log.store(), std::vector{x}, "@-").id(), a.id());
}

TEST(OpExpressionTest, StoreFailuresPassThrough) {
  MemoryLog log;
  const LoadedOperation a = log.add({log.root_op()}, 10);
  log.set_heads({a});
  // Removes the directory itself, so listing the heads fails outright; the empty directory made
  // further down lists nothing, which is a different error.
  fs::remove_all(log.heads().dir());
  // With a "+", the heads are read first, before the symbol is looked at.
  const std::vector<std::string> heads_error = {"Failed to read operation heads",
                                                "No such file or directory"};
  // "zz" is not hexadecimal, so an error about the symbol here would show that the heads had not
  // been read first.
  EXPECT_EQ(
      error_messages([&] { resolve_op_expression_at_heads(log.store(), log.heads(), "zz+"); }),
      heads_error);
  EXPECT_EQ(error_messages([&] { resolve_op_expression_at_heads(log.store(), log.heads(), "@"); }),
            heads_error);
  try {
    current_head_ops(log.store(), log.heads());
    ADD_FAILURE();
  } catch (const OpExpressionError& e) {
    EXPECT_EQ(e.kind(), OpExpressionErrorKind::OpHeadsStore);
    EXPECT_NE(dynamic_cast<const OpHeadsStoreError*>(e.held()), nullptr);
  }

  fs::create_directory(log.heads().dir());
  EXPECT_EQ(error_messages([&] { resolve_op_expression_at_heads(log.store(), log.heads(), "@"); }),
            std::vector<std::string>{"Operation log has no heads"});
  // No record is stored under this id. Listing the heads still works, and the failure comes from
  // reading the operation, hence the kind OpStore and not OpHeadsStore.
  const OperationId lost(std::vector<std::uint8_t>(64, 0x3c));
  log.heads().update_op_heads({}, lost);
  try {
    resolve_op_expression_at_heads(log.store(), log.heads(), "@");
    ADD_FAILURE();
  } catch (const OpExpressionError& e) {
    EXPECT_EQ(e.kind(), OpExpressionErrorKind::OpStore);
    EXPECT_EQ(e.message(), "Object " + lost.hex() + " of type operation not found");
  }
}

// Walking back from the newest of a long history reads only what it hands out.
TEST(OpWalkTest, ReadsLazily) {
  MemoryLog log;
  LoadedOperation op = log.root_op();
  // Operation i ends at i, so an end time tells how far back in the chain an operation lies.
  for (int i = 1; i <= 10'000; ++i) op = log.add({op}, i);
  log.set_heads({op});
  CountingOpStore& counter = *log.store();

  // Clears the reads made while the log was built, so the counts below belong to the lookup alone.
  counter.reset();
  const LoadedOperation tenth =
      resolve_op_expression_at_heads(log.store(), log.heads(), "@----------");
  EXPECT_EQ(tenth.metadata().time.end.timestamp, 9'990);
  // One read for the head and one for each of the ten "-" steps: from 10,000 back to 9,990.
  EXPECT_EQ(counter.operation_reads(), 11u);
  EXPECT_EQ(counter.view_reads(), 0u);

  counter.reset();
  OpWalk walk = walk_op_ancestors({op});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(walk.next().has_value());
  // The start operation is already loaded, so ten results need about one read each; the bound
  // leaves room for reading one operation ahead.
  EXPECT_LE(counter.operation_reads(), 11u);

  // The whole history, without recursion, each operation once.
  std::size_t count = 10;
  while (walk.next()) ++count;
  // The 10,000 added operations and the root; the count starts at 10 for those taken above.
  EXPECT_EQ(count, 10'001u);
}

TEST(OpWalkTest, OrderAndRanges) {
  MemoryLog log;
  const LoadedOperation root = log.root_op();
  const LoadedOperation a = log.add({root}, 10);
  const LoadedOperation b1 = log.add({a}, 20);
  const LoadedOperation b2 = log.add({a}, 25);
  // Same end millisecond as b2; the larger time-zone offset is the later one.
  const LoadedOperation b3 = log.add({b1}, 25, 60);
  const LoadedOperation m = log.add({b3, b2}, 30);
  const LoadedOperation side = log.add({a}, 40);

  // b1 ends at 20 and b2 at 25, yet b1 comes first: b3 and its parent b1 are handed out as one
  // side of the merge before b2.
  EXPECT_EQ(ids(walk_op_ancestors({m}).collect()), ids({m, b3, b1, b2, a, root}));
  // Where several operations are pending, the walk looks ahead until they meet and hands that
  // part out children first, the first start operation's side first.
  EXPECT_EQ(ids(walk_op_ancestors({m, side}).collect()), ids({m, b3, b1, b2, side, a, root}));

  struct Case {
    std::string name;
    std::vector<LoadedOperation> heads, roots, expected;
  };
  // A root takes out itself and its ancestors. For m without b2, that removes b2, a and root and
  // leaves m, b3, b1. A root outside the heads' history, such as side, still removes the a and
  // root it shares with them and is not handed out itself.
  const std::vector<Case> cases = {
      {"no roots", {m}, {}, {m, b3, b1, b2, a, root}},
      {"head is the root", {m}, {m}, {}},
      {"no heads", {}, {a}, {}},
      {"root is the head's parent", {b1}, {a}, {b1}},
      {"root is a child of the head", {a}, {b1}, {}},
      {"one branch of a merge", {m}, {b2}, {m, b3, b1}},
      {"another head", {m}, {side}, {m, b3, b1, b2}},
      {"several heads and roots", {side, m}, {b1, b2}, {side, m, b3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(walk_op_ancestors_range(c.heads, c.roots).collect()), ids(c.expected)) << c.name;
  }
}

TEST(OpWalkTest, ReadFailuresEndTheWalk) {
  MemoryLog log;
  Operation orphan;
  orphan.view_id = ViewId(std::vector<std::uint8_t>(64, 1));
  orphan.parents = {OperationId(std::vector<std::uint8_t>(64, 0x44))};
  orphan.metadata.time.end = Timestamp{5, 0};
  // The orphan is built in memory and never stored; only its parent has to be read, and no record
  // exists for that id.
  const LoadedOperation op =
      new_operation(log.store(), OperationId(std::vector<std::uint8_t>{9}), orphan);
  OpWalk walk = walk_op_ancestors({op});
  // The operation is given out before its parent is read, so the failure appears only on the
  // second call, and the third finds the walk ended.
  EXPECT_EQ(walk.next()->id(), op.id());
  EXPECT_THROW(walk.next(), OpStoreError);
  EXPECT_FALSE(walk.next().has_value());

  OpWalk range = walk_op_ancestors_range({op}, {log.root_op()});
  // With a root to exclude, the walk must read the parents before it can tell whether the
  // operation belongs to the range, so even the first call fails.
  EXPECT_THROW(range.next(), OpStoreError);
  EXPECT_FALSE(range.next().has_value());
}

TEST(OpWalkTest, ResolvingTheCurrentOperation) {
  MemoryLog log;
  const LoadedOperation a = log.add({log.root_op()}, 10);
  const LoadedOperation x = log.add({a}, 30);
  const LoadedOperation y = log.add({a}, 20);
  const LoadedOperation z = log.add({a}, 25);

  // The reconcile step sees the remaining heads in head-list order; its operation replaces them
  // and the dropped ancestor.
  log.set_heads({x, a, y, z});
  std::vector<OperationId> seen;
  const LoadedOperation merged =
      resolve_current_op_heads(log.heads(), log.store(), [&](std::vector<LoadedOperation> heads) {
        // a is the parent of the other three and is gone by now; the rest arrive by end time as
        // 20, 25, 30.
        seen = ids(heads);
        return log.add(heads, 50);
      });
  EXPECT_EQ(seen, ids({y, z, x}));
  EXPECT_EQ(log.heads().get_op_heads(), std::vector<OperationId>{merged.id()});

  // A failing reconcile step leaves the heads as they were.
  log.set_heads({x, y});
  // A type of its own shows that the callback's exception comes through as it was thrown and not
  // wrapped.
  struct Refused : Error {
    Refused() : Error("refused") {}
  };
  EXPECT_THROW(resolve_current_op_heads(
                   log.heads(), log.store(),
                   [](std::vector<LoadedOperation>) -> LoadedOperation { throw Refused(); }),
               Refused);
  EXPECT_EQ(log.heads().get_op_heads().size(), 2u);

  // With one head the lock is not taken: a stale lock file does not get in the way.
  log.set_heads({x});
  testing::write_file(log.heads().dir() / "lock", "");
  // An empty callback would throw if called, so this also shows that one head never reaches the
  // reconcile step.
  EXPECT_EQ(resolve_current_op_heads(log.heads(), log.store(), nullptr).id(), x.id());
}

TEST(OpWalkTest, ReparentingARange) {
  TestOpLog log;
  const LoadedOperation root = log.root_op();
  const LoadedOperation a = log.add({root}, 10);
  const LoadedOperation b = log.add({a}, 20, "b");
  const LoadedOperation c = log.add({b}, 30, "c");
  const LoadedOperation d = log.add({a}, 40, "d");
  const LoadedOperation e = log.add({d}, 50, "e");
  const SimpleOpStore& store = *log.simple();

  // b and c move onto e; everything the root a reaches is still reached from e.
  const ReparentStats stats = reparent_op_range(store, std::vector{a}, std::vector{c}, e);
  EXPECT_EQ(stats.rewritten_count, 2u);
  EXPECT_EQ(stats.unreachable_count, 0u);
  ASSERT_EQ(stats.new_head_ids.size(), 1u);
  const Operation new_c = store.read_operation(stats.new_head_ids[0]);
  // Only the parents change; the metadata, times included, is carried over.
  EXPECT_EQ(new_c.metadata, c.metadata());
  ASSERT_EQ(new_c.parents.size(), 1u);
  const Operation new_b = store.read_operation(new_c.parents[0]);
  EXPECT_EQ(new_b.metadata.description, "b");
  EXPECT_EQ(new_b.parents, std::vector<OperationId>{e.id()});

  // Moving e onto c leaves d behind: c does not reach it.
  const ReparentStats moved = reparent_op_range(store, std::vector{d}, std::vector{e}, c);
  EXPECT_EQ(moved.rewritten_count, 1u);
  EXPECT_EQ(moved.unreachable_count, 1u);

  // b is an ancestor of c, so the range is empty and nothing is rewritten; the head then becomes
  // the destination e. With no heads at all, no new head is returned.
  const ReparentStats empty = reparent_op_range(store, std::vector{c}, std::vector{b}, e);
  EXPECT_EQ(empty.new_head_ids, std::vector<OperationId>{e.id()});
  EXPECT_EQ(empty.rewritten_count, 0u);
  const ReparentStats no_heads =
      reparent_op_range(store, std::vector{c}, std::vector<LoadedOperation>{}, e);
  EXPECT_TRUE(no_heads.new_head_ids.empty());
}

// Records named by their content ids cannot form a cycle; a store that hands out records under
// other names (damaged or hostile) can. Every way of reading such a log fails with the walk's
// error: none ends the program, and "-" never comes back to where it started.
TEST(OpWalkTest, ParentCyclesAreErrors) {
  TestOpLog log;
  const auto store = std::make_shared<MemoryOpStore>();
  // Stores a record under the id given, whatever its content, and loads it back. Loading does not
  // need the parents, so a can be put before the b it names.
  auto put = [&](const OperationId& id, const std::vector<OperationId>& parents,
                 std::int64_t end_millis) {
    Operation stored;
    stored.view_id = log.view_id();
    stored.parents = parents;
    stored.metadata.time.end = Timestamp{end_millis, 0};
    store->put_operation(id, stored);
    return load_operation(store, id);
  };
  const OperationId a_id(std::vector<std::uint8_t>(64, 0xa1));
  const OperationId b_id(std::vector<std::uint8_t>(64, 0xb2));
  const OperationId self_id(std::vector<std::uint8_t>(64, 0xc3));
  const LoadedOperation a = put(a_id, {b_id}, 10);
  const LoadedOperation b = put(b_id, {a_id}, 20);
  const LoadedOperation self = put(self_id, {self_id}, 30);
  const std::vector<std::string> cycle = {"graph has cycle"};
  auto reconcile = [](std::vector<LoadedOperation>) -> LoadedOperation {
    ADD_FAILURE() << "nothing to reconcile";
    // The callback has no operation to return, so it must throw; the differing message would also
    // fail the comparison with `cycle`.
    throw Error("reconciled");
  };

  // Two heads, each the other's parent: neither is a head of the pair.
  log.heads()->update_op_heads(std::vector<OperationId>{log.root_op().id()}, a_id);
  log.heads()->update_op_heads({}, b_id);
  // Each head is an ancestor of the other, so dropping ancestors would leave none; the loop has to
  // be reported instead.
  EXPECT_EQ(error_messages([&] { resolve_current_op_heads(*log.heads(), store, reconcile); }),
            cycle);
  EXPECT_EQ(error_messages([&] { walk_op_ancestors({a}).collect(); }), cycle);
  EXPECT_EQ(error_messages([&] {
              walk_op_ancestors_range({a, b}, {load_operation(store, store->root_operation_id())})
                  .collect();
            }),
            cycle);

  // An operation that is its own parent.
  log.heads()->update_op_heads(std::vector<OperationId>{a_id, b_id}, self_id);
  // Following "-" from this operation leads back to itself, so a plain lookup would succeed with
  // the same operation; a single step must already fail, whether it starts from "@" or from an id
  // prefix.
  for (const std::string& expr :
       std::vector<std::string>{"@-", "@--", self_id.hex().substr(0, 8) + "-"}) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(error_messages([&] { resolve_op_expression_at_heads(store, *log.heads(), expr); }),
              cycle);
  }
  EXPECT_EQ(error_messages([&] { walk_op_ancestors({self}).collect(); }), cycle);
}

TEST(OpWalkDeathTest, TheRootIsNeverRewritten) {
  TestOpLog log;
  const LoadedOperation a = log.add({log.root_op()}, 10);
  // With no root operations the range runs down to the root itself, which ends the program.
  // EXPECT_DEATH runs the call in a child process, so the test carries on.
  EXPECT_DEATH(reparent_op_range(*log.simple(), std::vector<LoadedOperation>{}, std::vector{a}, a),
               "root operation cannot be rewritten");
}

}  // namespace
}  // namespace qv
