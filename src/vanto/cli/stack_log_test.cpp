#include "vanto/cli/stack_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv/index/revset_test_util.h"
#include "qv/op/view.h"
#include "qv/revset/revset_repo_test_util.h"
#include "support/temp_dir.h"
#include "vanto/forge/forge_client_test_util.h"

namespace vanto {
namespace {

using qv::CommitId;

class TitledRequest final : public ChangeRequest {
 public:
  TitledRequest(std::string title, ForgeMeta meta)
      : title_(std::move(title)), meta_(std::move(meta)) {}
  ForgeMeta to_forge_meta() const override { return meta_; }
  std::string id() const override { return title_; }
  ChangeRequestState state() const override { return ChangeRequestState::Open; }
  const std::string& url() const override { return url_; }
  std::string qualified_ref() const override { return title_; }
  const std::string& title() const override { return title_; }
  const std::optional<std::string>& body() const override { return body_; }

 private:
  std::string title_, url_;
  ForgeMeta meta_;
  std::optional<std::string> body_;
};

// Answers every batch with one result per record (the change request titled with the record's
// id, or an error for iid 666), minus `short_by` results at the end; records every batch.
class FakeForge final : public testing::StubForgeClient {
 public:
  explicit FakeForge(std::size_t short_by = 0) : short_by_(short_by) {}
  mutable std::vector<std::vector<std::string>> batches;

  std::string project_slug() const override { return "o/r"; }
  std::vector<ChangeRequestResult> get_change_requests(
      std::span<const ForgeMeta* const> metas) const override {
    std::vector<std::string> ids;
    std::vector<ChangeRequestResult> out;
    for (const ForgeMeta* meta : metas) {
      const std::string id = forge_meta_text(*meta);
      ids.push_back(id);
      const GitLabMeta* gitlab = as_gitlab(*meta);
      if (gitlab && gitlab->iid == 666) {
        out.push_back(ChangeRequestResult::failure("HTTP 404 for " + id));
      } else {
        out.emplace_back(std::make_unique<TitledRequest>(id, *meta));
      }
    }
    batches.push_back(ids);
    out.erase(out.end() - static_cast<std::ptrdiff_t>(std::min(short_by_, out.size())), out.end());
    return out;
  }

 private:
  std::size_t short_by_;
};

BookmarkNode node(std::string name, std::vector<std::pair<std::string, bool>> remotes) {
  BookmarkNode n;
  n.name = std::move(name);
  for (auto& [remote, tracked] : remotes) {
    n.remotes.emplace_back(remote, tracked ? qv::RemoteRefState::Tracked : qv::RemoteRefState::New);
  }
  return n;
}

std::string status_text(const ChangeRequestStatuses& statuses) {
  std::string out;
  for (const auto& [name, lookup] : statuses) {
    out += name + "=";
    if (const auto* request = std::get_if<std::unique_ptr<ChangeRequest>>(&lookup)) {
      out += "[" + (*request)->title() + "]";
    } else {
      out += std::get<std::string>(lookup);
    }
    out += "; ";
  }
  return out;
}

TEST(StackLogTest, OneBatchPerForgeInTopologicalOrder) {
  DetectedForges detected;
  auto origin = std::make_unique<FakeForge>();
  auto upstream = std::make_unique<FakeForge>(/*short_by=*/1);
  const FakeForge& origin_forge = *origin;
  const FakeForge& upstream_forge = *upstream;
  detected.forges["origin"] = std::move(origin);
  detected.forges["upstream"] = std::move(upstream);

  // Drawing order c, a, b, d, e, f, g, h: the batches keep it.
  const BookmarkNode nodes[] = {
      node("c", {{"origin", true}}),
      node("a", {{"elsewhere", true}, {"origin", false}, {"upstream", true}}),
      node("b", {{"origin", true}}),
      node("d", {{"origin", false}}),
      node("e", {{"gone", true}}),
      node("f", {{"upstream", true}}),
      node("g", {{"origin", true}}),
      node("h", {{"origin", true}}),
  };
  std::vector<const BookmarkNode*> order;
  for (const BookmarkNode& n : nodes) order.push_back(&n);
  ChangeRequests records;
  records["a"] = GitLabMeta{.id = 1, .iid = 1};
  records["b"] = GitHubMeta{.number = 2, .target_repo = "o/r"};
  records["c"] = GitLabMeta{.id = 3, .iid = 3};
  records["d"] = GitLabMeta{.id = 4, .iid = 4};
  records["e"] = GitHubMeta{.number = 5};
  records["f"] = GitLabMeta{.id = 6, .iid = 6};
  records["g"] = GitLabMeta{.id = 7, .iid = 666};
  records["untracked-in-graph"] = GitHubMeta{.number = 9};

  LookupFailures failures;
  const ChangeRequestStatuses statuses =
      fetch_change_request_statuses(order, records, detected, &failures);
  using Batches = std::vector<std::vector<std::string>>;
  EXPECT_EQ(origin_forge.batches,
            (Batches{{"GitLab MR !3 ( → )", "GitHub PR #2 ( → )", "GitLab MR !666 ( → )"}}));
  EXPECT_EQ(upstream_forge.batches, (Batches{{"GitLab MR !1 ( → )", "GitLab MR !6 ( → )"}}));
  // d's only remote is not tracked and e's has no forge; f is the answer upstream left out; h
  // has no record.
  EXPECT_EQ(status_text(statuses),
            "a=[GitLab MR !1 ( → )]; b=[GitHub PR #2 ( → )]; c=[GitLab MR !3 ( → )]; "
            "d=no forge detected; e=no forge detected; "
            "f=the forge gave no answer for this change request; "
            "g=HTTP 404 for GitLab MR !666 ( → ); ");
  // The two that were asked and not answered are the failures to report.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].bookmark, "g");
  EXPECT_EQ(failures[0].forge, &origin_forge);
  EXPECT_EQ(failures[1].bookmark, "f");
  EXPECT_EQ(failures[1].forge, &upstream_forge);

  // Nothing tracked: no request at all.
  EXPECT_TRUE(fetch_change_request_statuses(order, {}, detected).empty());
  EXPECT_EQ(origin_forge.batches.size(), 1u);
}

// Holds the merge requests of the iids given; any other is not found there.
class Project final : public testing::StubForgeClient {
 public:
  Project(std::string slug, std::set<std::uint64_t> iids)
      : slug_(std::move(slug)), iids_(std::move(iids)) {}
  mutable std::size_t asked = 0;

  std::string project_slug() const override { return slug_; }
  std::unique_ptr<ChangeRequest> get_change_request(const ForgeMeta& meta) const override {
    ++asked;
    const GitLabMeta& mr = std::get<GitLabMeta>(meta);
    // As GitLab answers: a 404 about the merge request, not a failure of the forge.
    if (!iids_.contains(mr.iid)) throw ForgeError::not_found("404 Not found in " + slug_);
    return std::make_unique<TitledRequest>(slug_, meta);
  }

 private:
  std::string slug_;
  std::set<std::uint64_t> iids_;
};

// A fork's merge request lives upstream, whatever remote its bookmark is tracked on; a merge
// request of the bookmark's own project is asked of that project alone.
TEST(StackLogTest, AMergeRequestIsLookedUpInTheProjectThatHoldsIt) {
  DetectedForges detected;
  auto fork = std::make_unique<Project>("me/app", std::set<std::uint64_t>{3});
  auto stranger = std::make_unique<Project>("mallory/app", std::set<std::uint64_t>{});
  auto upstream = std::make_unique<Project>("big/app", std::set<std::uint64_t>{1});
  const Project& fork_project = *fork;
  const Project& stranger_project = *stranger;
  const Project& upstream_project = *upstream;
  detected.forges["origin"] = std::move(fork);
  detected.forges["stranger"] = std::move(stranger);
  detected.forges["upstream"] = std::move(upstream);

  const BookmarkNode nodes[] = {node("from-fork", {{"origin", true}}),
                                node("own", {{"origin", true}}), node("lost", {{"origin", true}})};
  const std::vector<const BookmarkNode*> order = {&nodes[0], &nodes[1], &nodes[2]};
  ChangeRequests records;
  records["from-fork"] = GitLabMeta{.id = 10, .iid = 1, .source_project_id = 7};
  records["own"] = GitLabMeta{.id = 30, .iid = 3};
  records["lost"] = GitLabMeta{.id = 40, .iid = 4, .source_project_id = 7};

  EXPECT_EQ(lookup_clients(nodes[0], records["from-fork"], detected),
            (std::vector<const ForgeClient*>{&stranger_project, &upstream_project, &fork_project}));
  EXPECT_EQ(lookup_clients(nodes[1], records["own"], detected),
            (std::vector<const ForgeClient*>{&fork_project}));

  LookupFailures failures;
  const ChangeRequestStatuses statuses =
      fetch_change_request_statuses(order, records, detected, &failures);
  EXPECT_EQ(status_text(statuses),
            "from-fork=[big/app]; lost=404 Not found in mallory/app; own=[me/app]; ");
  // from-fork: the stranger, then upstream; own: the fork; lost: all three.
  EXPECT_EQ(stranger_project.asked, 2u);
  EXPECT_EQ(upstream_project.asked, 2u);
  EXPECT_EQ(fork_project.asked, 2u);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].bookmark, "lost");
  EXPECT_EQ(failures[0].forge, &stranger_project);
}

// 0 <- 1 (trunk) <- 2 a;  1 <- 3 <- 4 b;  0 <- 5;  (5, 1) <- 6 m.
struct Repo {
  std::unique_ptr<qv::testing::TestRepo> repo =
      qv::testing::make_test_repo({{}, {0}, {1}, {1}, {3}, {0}, {5, 1}}, {});
  std::optional<qv::testing::ViewRepo> access;

  explicit Repo(std::vector<std::pair<const char*, int>> bookmarks) {
    qv::View view;
    view.head_ids = {id(2), id(4), id(6)};
    for (auto [name, commit] : bookmarks) {
      qv::view_set_local_bookmark(view, qv::RefName(name), qv::RefTarget::normal(id(commit)));
    }
    access.emplace(*repo, std::move(view));
  }
  const CommitId& id(int i) const { return repo->ids.at(static_cast<std::size_t>(i)); }
};

TEST(StackLogTest, StackBottomsNotOnTheTrunkNeedARebase) {
  Repo r({{"main", 1}, {"a", 2}, {"b", 4}, {"m", 6}});
  const BookmarkGraph graph = bookmark_graph_all_bookmarks(*r.access, r.id(1));
  EXPECT_EQ(graph.root_names, (std::vector<std::string>{"a", "b", "m"}));
  // a sits on the trunk; b on an unbookmarked commit that does (still marked); m has the trunk
  // among its parents.
  EXPECT_EQ(bookmarks_needing_rebase(*r.access, graph, r.id(1)), (std::set<std::string>{"b"}));
  // Against another trunk every root is off it.
  EXPECT_EQ(bookmarks_needing_rebase(*r.access, graph, r.id(0)),
            (std::set<std::string>{"a", "b", "m"}));
  // A commit the store cannot read marks nothing.
  BookmarkGraph broken = graph;
  broken.nodes["a"].commit_ids = {qv::testing::test_commit_id(777)};
  EXPECT_EQ(bookmarks_needing_rebase(*r.access, broken, r.id(0)),
            (std::set<std::string>{"b", "m"}));
}

TEST(StackLogTest, TrunkBookmarkIsTheFirstNameAtTheTrunk) {
  Repo r({{"z", 1}, {"main", 1}, {"a", 2}});
  EXPECT_EQ(find_trunk_bookmark(r.access->current_view(), r.id(1)), "main");
  EXPECT_EQ(find_trunk_bookmark(r.access->current_view(), r.id(3)), std::nullopt);
  // A name only a remote knows counts too.
  qv::testing::ViewRepo& access = *r.access;
  qv::view_set_remote_bookmark(
      access.view(), qv::RemoteRefSymbol{qv::RefName("base"), qv::RemoteName("origin")},
      qv::RemoteRef{qv::RefTarget::normal(r.id(3)), qv::RemoteRefState::New});
  EXPECT_EQ(find_trunk_bookmark(access.current_view(), r.id(3)), "base");
}

TEST(StackLogTest, UnreadableStoreLoadsAsEmpty) {
  qv::testing::TempDir dir;
  // The store directory's place is taken by a file.
  std::filesystem::create_directories(dir.path() / "repo");
  { std::ofstream(dir.path() / "repo" / "vanto") << "x"; }
  EXPECT_TRUE(load_change_requests_or_none(dir.path() / "repo").empty());
  // A store file that does not decode.
  std::filesystem::create_directories(dir.path() / "other" / "vanto");
  { std::ofstream(dir.path() / "other" / "vanto" / "change_requests.pb") << "\xff\xff\xff"; }
  EXPECT_TRUE(load_change_requests_or_none(dir.path() / "other").empty());
}

}  // namespace
}  // namespace vanto
