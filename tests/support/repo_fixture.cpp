/*
 * Builds repositories on disk and moves them forward one operation at a time. The write_commit
 * methods store a commit and queue it in pending_; record_operation drains that queue into a new
 * view and index, stores them with an operation, makes that operation the head and replaces repo_,
 * from which the next call starts. A commit that no record_operation has followed is in the store
 * but in no view or index of the fixture. build_sample_stack goes through the same calls.
 */
#include "support/repo_fixture.h"

#include "qv/config/default_config.h"
#include "qv/config/stacked_config.h"
#include "qv/core/file_util.h"
#include "qv/core/repo_path.h"
#include "qv/proto/simple_store.h"
#include "qv/repo/workspace_store.h"
#include "qv/store/git_backend.h"
#include "qv/store/tree_builder.h"

namespace qv::testing {

namespace fs = std::filesystem;

void finish_store_writes(const Store& store) {
  if (const GitBackend* git = store.backend_as<GitBackend>()) git->finish_writes();
}

ConfigSettings test_repo_settings(std::string_view extra_toml) {
  StackedConfig stack = stacked_config_with_defaults();
  // extra_toml joins the same TOML text as the fixed values. TOML allows a key only once, so it
  // can add settings but not give one of these four another value.
  add_config_layer(stack,
                   parse_config_layer(ConfigSource::User,
                                      "user.name = \"Test User\"\n"
                                      "user.email = \"test@example.com\"\n"
                                      "debug.commit-timestamp = \"2001-02-03T04:05:06+07:00\"\n"
                                      "debug.randomness-seed = 42\n" +
                                          std::string(extra_toml)));
  return settings_from_config(std::move(stack));
}

void set_bookmark(View& view, std::string_view name, std::optional<CommitId> target) {
  if (target) {
    view.local_bookmarks.insert_or_assign(RefNameBuf(name), RefTarget::normal(std::move(*target)));
  } else {
    const auto found = view.local_bookmarks.find(name);
    if (found != view.local_bookmarks.end()) view.local_bookmarks.erase(found);
  }
}

void set_remote_bookmark(View& view, std::string_view remote, std::string_view name,
                         std::optional<CommitId> target, RemoteRefState state) {
  // The lookup creates the remote's entry when it is absent, even if only a removal is asked for;
  // the remote then stays in the view without bookmarks.
  RemoteRefMap& bookmarks = view.remote_views[RemoteNameBuf(remote)].bookmarks;
  if (target) {
    bookmarks.insert_or_assign(RefNameBuf(name),
                               RemoteRef{RefTarget::normal(std::move(*target)), state});
  } else if (const auto found = bookmarks.find(name); found != bookmarks.end()) {
    bookmarks.erase(found);
  }
}

// temp_ is declared before the other members, so its path is there when root_ is derived from it,
// and it outlives them all.
TestWorkspace::TestWorkspace(BackendKind backend, ConfigSettings settings)
    : root_(temp_.path() / "workspace"),
      settings_(std::move(settings)),
      next_op_time_(1'000'000'000'000) {
  fs::create_directories(repo_path());
  repo_ = create_repo_at(settings_, repo_path(),
                         backend == BackendKind::Git ? git_internal_backend_initializer()
                                                     : simple_backend_initializer(),
                         signer_from_settings(settings_), default_store_initializers());
  open_workspace_record_store(repo_path()).register_workspace("default", root_);
}

// The tree starts empty, not from a parent's tree, so `files` must name the unchanged files again;
// one left out counts as deleted against the parent.
StoreCommit TestWorkspace::write_commit(std::vector<CommitId> parents,
                                        const std::map<std::string, std::string>& files,
                                        std::string description,
                                        std::vector<CommitId> predecessors) {
  const std::shared_ptr<Store>& st = store();
  if (parents.empty()) parents.push_back(st->root_commit_id());
  TreeBuilder builder(st, st->empty_tree_id());
  for (const auto& [path, content] : files) {
    const RepoPath at = repo_path_from_internal_string(path);
    StringReader reader{content};
    builder.set(at, TreeValue::File{st->write_file(at, reader), false, CopyId()});
  }
  return write_commit_with_tree(
      std::move(parents),
      MergedTree(st, TermMerge<TreeId>::resolved(std::move(builder).write_tree()),
                 no_conflict_labels()),
      std::move(description), std::move(predecessors));
}

StoreCommit TestWorkspace::write_commit_with_tree(std::vector<CommitId> parents,
                                                  const MergedTree& tree, std::string description,
                                                  std::vector<CommitId> predecessors) {
  const std::shared_ptr<Store>& st = store();
  if (parents.empty()) parents.push_back(st->root_commit_id());
  Commit commit;
  commit.parents = std::move(parents);
  commit.predecessors = std::move(predecessors);
  commit.root_tree = tree.tree_ids();
  if (conflict_labels_present(tree.labels())) commit.conflict_labels = tree.labels();
  commit.change_id = settings_.new_change_id(st->change_id_byte_len());
  commit.description = std::move(description);
  commit.author = settings_.user_signature();
  // The committer is a copy of the author's signature, not a second one, so both carry the same
  // time.
  commit.committer = commit.author;
  StoreCommit written = st->write_commit(std::move(commit), CommitSigningSettings{});
  // The queue keeps the order of writing. A child needs its parent's id, so a parent written here
  // enters the index before its children.
  pending_.push_back(written);
  return written;
}

// repo_ stays at the former operation until the last assignment, and the new state is built from a
// copy of its view and a mutation of its index. The returned reference is to the member itself, so
// the next call changes what it shows; copy the pointer to keep this operation's repository.
const ReadonlyRepoPtr& TestWorkspace::record_operation(
    std::string description, const std::function<void(View&)>& edit,
    std::optional<std::map<CommitId, std::vector<CommitId>>> commit_predecessors) {
  const RepoOpener& opener = repo_->opener();
  View view = repo_->view();
  std::unique_ptr<MutableIndex> index = repo_->readonly_index().begin_mutation();
  for (const StoreCommit& commit : pending_) {
    index->add_commit(commit);
    // A new commit takes its parents' place as head. In the sample stack s1 replaces trunk, so the
    // later erase of trunk for side finds nothing, and the heads end up as side and wc.
    for (const CommitId& parent : commit.data->parents) view.head_ids.erase(parent);
    view.head_ids.insert(commit.id);
  }
  pending_.clear();
  // edit runs after the new heads are in place, so it sees them and has the last word on the view.
  if (edit) edit(view);
  // The commits are written out before a stored view or operation names them.
  finish_store_writes(*opener.store());

  Operation operation;
  // The ids fix the order of the writes: the operation holds the view's id, and the index is
  // stored under the operation's id.
  operation.view_id = opener.op_store()->write_view(view);
  operation.parents = {repo_->op_id()};
  operation.metadata.time.start = Timestamp{next_op_time_, 0};
  operation.metadata.time.end = Timestamp{next_op_time_, 0};
  operation.metadata.description = std::move(description);
  operation.metadata.hostname = "host.example.com";
  operation.metadata.username = "test-user";
  operation.commit_predecessors = std::move(commit_predecessors);
  // Times are in milliseconds: the first operation gets 1'000'000'000'000, the second
  // 1'000'000'001'000.
  next_op_time_ += 1000;
  const OperationId op_id = opener.op_store()->write_operation(operation);
  std::unique_ptr<ReadonlyIndex> stored =
      opener.index_store()->store_index(std::move(index), op_id);
  const std::vector<OperationId> old_heads = {repo_->op_id()};
  // The head moves only after view, operation and index are stored, so a load does not meet a head
  // whose parts are still to be written.
  opener.op_heads_store()->update_op_heads(old_heads, op_id);
  repo_ = repo_from_parts(opener, load_operation_by_id(opener, op_id), std::move(view),
                          std::move(stored));
  return repo_;
}

// Takes nothing from repo_: a new opener reads the directory, so the result shows what was stored,
// not what the fixture holds in memory.
ReadonlyRepoPtr TestWorkspace::load() const {
  const RepoOpener opener = open_existing_repo(settings_, repo_path(), default_store_registry());
  return load_repo_at_op_heads(opener);
}

void TestWorkspace::damage_commit_parents(const CommitId& id,
                                          const std::vector<CommitId>& parents) const {
  // This path is that of the Simple backend, with one encoded record per commit, named by the id
  // in hex. Only the parents are replaced; the other decoded fields go back as they were.
  const std::filesystem::path path = repo_path() / "store" / "commits" / id.hex();
  auto stored = proto::decode<proto::simple_store::Commit>(read_file_bytes(path));
  stored.parents.clear();
  for (const CommitId& parent : parents) stored.parents.emplace_back(parent.byte_string());
  write_file_replacing(path.parent_path(), path, proto::encode(stored));
}

SampleStack build_sample_stack(TestWorkspace& ws) {
  SampleStack s;
  s.trunk = ws.write_commit({}, {{"README", "trunk\n"}}, "trunk\n").id;
  s.s1 = ws.write_commit({s.trunk}, {{"README", "trunk\n"}, {"one", "1\n"}}, "stack one\n").id;
  s.s2 = ws.write_commit({s.s1}, {{"README", "trunk\n"}, {"one", "1\n"}, {"two", "2\n"}},
                         "stack two\n")
             .id;
  s.s3 = ws.write_commit({s.s2},
                         {{"README", "trunk\n"}, {"one", "1\n"}, {"two", "2\n"}, {"three", "3\n"}},
                         "stack three\n")
             .id;
  s.side = ws.write_commit({s.trunk}, {{"README", "side\n"}}, "side\n").id;
  // wc repeats the files of s3 and has an empty description, so it is a commit without changes on
  // top of the stack.
  s.wc =
      ws.write_commit({s.s3},
                      {{"README", "trunk\n"}, {"one", "1\n"}, {"two", "2\n"}, {"three", "3\n"}}, "")
          .id;
  ws.record_operation("sample stack", [&](View& view) {
    set_bookmark(view, "main", s.trunk);
    set_bookmark(view, "stack-1", s.s1);
    set_bookmark(view, "stack-2", s.s2);
    set_bookmark(view, "stack-3", s.s3);
    set_bookmark(view, "side", s.side);
    // The key is the name under which the constructor registered the workspace root.
    view.wc_commit_ids.insert_or_assign(WorkspaceNameBuf("default"), s.wc);
  });
  return s;
}

}  // namespace qv::testing
