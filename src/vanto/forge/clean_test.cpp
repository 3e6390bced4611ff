/*
 * Checks the cleaning rules against scripted forge clients, with no network. ScriptedForge picks
 * its answer by the record's source branch and wraps it in an Answer, either echoing the record or
 * giving a substitute in its place. The tests then compare the chosen entries, the failures and
 * the sizes of the batches asked for. pr() and mr() build the records, and two calls with the same
 * arguments give equal ones, which is what lets whole entries be compared.
 */
#include "vanto/forge/clean.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vanto/forge/forge_client_test_util.h"
#include "vanto/forge/github_forge.h"

namespace vanto {
namespace {

// A change request with a fixed record and state. Its reference is empty, so a contradiction
// message built from it has nothing between "another change request: " and the detail, and the
// tests can compare the whole text.
class Answer final : public ChangeRequest {
 public:
  Answer(ForgeMeta meta, ChangeRequestState state) : meta_(std::move(meta)), state_(state) {}
  ForgeMeta to_forge_meta() const override { return meta_; }
  std::string id() const override { return forge_meta_text(meta_); }
  ChangeRequestState state() const override { return state_; }
  const std::string& url() const override { return text_; }
  std::string qualified_ref() const override { return text_; }
  const std::string& title() const override { return text_; }
  const std::optional<std::string>& body() const override { return body_; }

 private:
  ForgeMeta meta_;
  ChangeRequestState state_;
  // Shared by url(), qualified_ref() and title(); url() and title() return references, so the
  // string has to be a member.
  std::string text_;
  std::optional<std::string> body_;
};

// Answers a record by its source branch: the state listed for it, with the record itself or the
// record `substitute` gives (another change request); a branch not listed is not found.
class ScriptedForge final : public testing::StubForgeClient {
 public:
  struct Script {
    ChangeRequestState state = ChangeRequestState::Open;
    std::optional<ForgeMeta> substitute;
  };
  std::map<std::string, Script> scripts;
  // Gets one number per batch call, in call order. It is mutable because get_change_requests() is
  // const.
  mutable std::vector<std::size_t> batch_sizes;

  std::unique_ptr<ChangeRequest> answer(const ForgeMeta& meta) const {
    const std::string branch = as_github(meta) ? as_github(meta)->source_branch
                                               : as_gitlab(meta)->source_branch;
    // The key is the source branch, not the bookmark name, so a test must script the branch its
    // record carries.
    auto it = scripts.find(branch);
    if (it == scripts.end()) throw ForgeError::not_found("HTTP 404 for " + branch);
    // Without a substitute the record itself comes back, which by construction matches.
    return std::make_unique<Answer>(it->second.substitute.value_or(meta), it->second.state);
  }

  std::string project_slug() const override { return "owner/repo"; }
  std::vector<ChangeRequestResult> get_change_requests(
      std::span<const ForgeMeta* const> metas) const override {
    // Noted before any answer is made, so a batch of no records counts as well, as 0.
    batch_sizes.push_back(metas.size());
    std::vector<ChangeRequestResult> out;
    for (const ForgeMeta* meta : metas) {
      // Each record's error is caught by itself, so one branch that is not scripted does not spoil
      // the other answers in the batch.
      try {
        out.emplace_back(answer(*meta));
      } catch (const ForgeError&) {
        out.emplace_back(std::current_exception());
      }
    }
    return out;
  }
  std::unique_ptr<ChangeRequest> get_change_request(const ForgeMeta& meta) const override {
    // The single look-up lets the error escape and leaves `batch_sizes` alone.
    return answer(meta);
  }
};

// Source and target repository are the same, so these pull requests do not come from a fork, and
// passing another `repo` changes both names at once.
GitHubMeta pr(std::uint64_t number, std::string branch, std::string repo = "owner/repo") {
  GitHubMeta meta;
  meta.number = number;
  meta.source_branch = std::move(branch);
  meta.target_branch = "main";
  meta.source_repo = repo;
  // The name is moved only here, after source_repo has taken its copy.
  meta.target_repo = std::move(repo);
  return meta;
}

// The source project is not set, so the source check sees no difference between two of these; only
// id, iid and branch can tell them apart.
GitLabMeta mr(std::uint64_t id, std::uint64_t iid, std::string branch) {
  GitLabMeta meta;
  meta.id = id;
  meta.iid = iid;
  meta.source_branch = std::move(branch);
  meta.target_branch = "main";
  return meta;
}

TEST(CleanRules, ReasonTexts) {
  // The wording is compared in full, so changing a text in clean_reason_text means changing it
  // here too.
  EXPECT_EQ(clean_reason_text(CleanReason::Stale), "bookmark no longer exists");
  EXPECT_EQ(clean_reason_text(CleanReason::Closed), "change request is closed");
  EXPECT_EQ(clean_reason_text(CleanReason::MergedAndRemoved),
            "change request is merged and bookmark removed");
}

TEST(CleanRules, StaleRecordsAreThoseWhoseBookmarkNameIsNowhere) {
  // The record "c" is default-constructed: staleness goes by the name, so the contents of a record
  // do not matter.
  const ChangeRequests records = {{"a", pr(1, "a")}, {"b", mr(10, 2, "b")}, {"c", {}}};
  std::vector<CleanEntry> all = find_stale_entries(records, {});
  ASSERT_EQ(all.size(), 3u);
  for (const CleanEntry& entry : all) EXPECT_EQ(entry.reason, CleanReason::Stale);
  // Entries come in name order, which puts "b" at index 1.
  EXPECT_EQ(all[1], (CleanEntry{mr(10, 2, "b"), "b", CleanReason::Stale}));

  // A bookmark without a record, such as "unrelated", adds nothing; only "b" is missing from the
  // set.
  std::vector<CleanEntry> some = find_stale_entries(records, {"a", "c", "unrelated"});
  EXPECT_EQ(some, (std::vector<CleanEntry>{{mr(10, 2, "b"), "b", CleanReason::Stale}}));
  EXPECT_TRUE(find_stale_entries({}, {}).empty());
}

TEST(CleanRules, InactiveRecordsByStateBookmarkAndIdentity) {
  using S = ChangeRequestState;
  // One record, what the forge says about it, and the reason expected for choosing it. An empty
  // `chosen` means the record must be left alone.
  struct Case {
    std::string label;
    ForgeMeta record;
    std::optional<ScriptedForge::Script> script;  // none: the look-up fails
    bool bookmark_exists;
    std::optional<CleanReason> chosen;
  };
  // Most of the substitutes are closed on purpose: had the answer been accepted, the record would
  // be chosen and the case would fail.
  const std::vector<Case> cases = {
      {"closed, bookmark kept", pr(1, "x"), {{S::Closed}}, true, CleanReason::Closed},
      {"closed, bookmark gone", pr(1, "x"), {{S::Closed}}, false, CleanReason::Closed},
      {"merged, bookmark kept", pr(1, "x"), {{S::Merged}}, true, std::nullopt},
      {"merged, bookmark gone", pr(1, "x"), {{S::Merged}}, false, CleanReason::MergedAndRemoved},
      {"open", pr(1, "x"), {{S::Open}}, false, std::nullopt},
      {"draft", pr(1, "x"), {{S::Draft}}, false, std::nullopt},
      {"look-up fails", pr(1, "x"), std::nullopt, false, std::nullopt},
      {"gitlab closed", mr(10, 7, "x"), {{S::Closed}}, true, CleanReason::Closed},
      // Another change request answered in the record's place never decides its fate.
      {"fork's pull request of that number",
       pr(7, "x", "upstream/repo"),
       {{S::Closed, pr(7, "x", "fork/repo")}},
       true,
       std::nullopt},
      {"another number", pr(7, "x"), {{S::Closed, pr(8, "x")}}, true, std::nullopt},
      // The repository made anew numbers other change requests alike.
      {"another branch's pull request of that number",
       pr(7, "x"),
       {{S::Closed, pr(7, "y")}},
       true,
       std::nullopt},
      {"another branch's merge request of that iid",
       mr(10, 7, "x"),
       {{S::Closed, mr(10, 7, "y")}},
       true,
       std::nullopt},
      {"another iid", mr(10, 7, "x"), {{S::Closed, mr(11, 8, "x")}}, true, std::nullopt},
      {"another project's merge request",
       mr(10, 7, "x"),
       {{S::Closed, mr(99, 7, "x")}},
       true,
       std::nullopt},
      {"a pull request for a merge request",
       mr(10, 7, "x"),
       {{S::Closed, pr(7, "x")}},
       true,
       std::nullopt},
      // An answer that names no repository is no record's, whatever it says of its state.
      {"answer without base repository",
       pr(7, "x"),
       {{S::Closed, pr(7, "x", "")}},
       true,
       std::nullopt},
      {"repository named in another case",
       pr(7, "x"),
       {{S::Closed, pr(7, "x", "Owner/Repo")}},
       true,
       CleanReason::Closed},
  };
  for (const Case& c : cases) {
    // A new forge for each case keeps the recorded batch sizes to that case alone.
    ScriptedForge forge;
    // Every record in the table has the source branch "x", which is also its bookmark name. With
    // no script the forge has no "x" and the look-up ends as not found.
    if (c.script) forge.scripts["x"] = *c.script;
    const ChangeRequests records = {{"x", c.record}};
    // A missing bookmark is shown by a set holding another name, so the code must look for "x" and
    // not just test for an empty set.
    const BookmarkNames existing =
        c.bookmark_exists ? BookmarkNames{"x"} : BookmarkNames{"something-else"};
    std::vector<CleanEntry> entries = find_inactive_entries(records, existing, forge);
    std::vector<CleanEntry> expected;
    // The entry must carry the record's own meta, not the answer's: in the case with Owner/Repo,
    // the entry still says owner/repo.
    if (c.chosen) expected.push_back({c.record, "x", *c.chosen});
    EXPECT_EQ(entries, expected) << c.label;
    // Checked before the next look-up, though that one goes through get_change_request() and adds
    // no batch.
    EXPECT_EQ(forge.batch_sizes, std::vector<std::size_t>{1}) << c.label;

    const std::optional<ChangeRequestState> state = fetch_change_request_state(forge, c.record);
    // True when the forge echoes the record. An accepted substitute, such as the repository named
    // in another case, is covered by `c.chosen` instead.
    const bool same = c.script && !c.script->substitute;
    if (same || c.chosen) {
      // The state is expected even where nothing is chosen: an open or draft change request, or a
      // merged one whose bookmark is kept, still has a state to report.
      EXPECT_EQ(state, c.script->state) << c.label;
    } else {
      EXPECT_EQ(state, std::nullopt) << c.label;
    }
  }
}

// What the forge answered in a record's place is said, with what differs from the record when
// the answer's reference does not show it; every such answer is a contradiction of the record,
// which no command writes to or cleans on the record's word.
TEST(CleanRules, AnotherChangeRequestInARecordsPlaceIsAContradiction) {
  // Each case pairs a record with the answer given in its place and the detail expected after the
  // fixed text.
  struct Case {
    const char* label;
    ForgeMeta record;
    ForgeMeta answer;
    // After "the forge answered with another change request: " (the stub's reference is empty);
    // nullopt when the answer is the record's.
    std::optional<std::string> said;
  };
  // An empty string still expects an error, but one without detail, because the repository or the
  // iid is what differs. In the case with both a new id and a new branch only the id is told, as
  // it is compared first.
  const std::vector<Case> cases = {
      {"the record's own", pr(7, "x"), pr(7, "x"), std::nullopt},
      {"the record's own, no comment id yet", mr(10, 7, "x"), mr(10, 7, "x"), std::nullopt},
      {"another branch", pr(7, "x"), pr(7, "other"), ", from branch other, not x"},
      {"another repository", pr(7, "x", "a/b"), pr(7, "x", "c/d"), ""},
      {"made anew", mr(10, 7, "x"), mr(12, 7, "x"), ", with id 12, not 10"},
      {"made anew from another branch", mr(10, 7, "x"), mr(12, 7, "y"), ", with id 12, not 10"},
      {"another iid", mr(10, 7, "x"), mr(10, 8, "x"), ""},
  };
  for (const Case& c : cases) {
    // The state has no part in this: lookup_error compares identity only, so Open serves for every
    // case.
    const ChangeRequestResult result(std::make_unique<Answer>(c.answer, ChangeRequestState::Open));
    const std::exception_ptr error = lookup_error(c.record, result);
    // An ASSERT, since the text check below dereferences `said` and may do so only when an error
    // was expected.
    ASSERT_EQ(error != nullptr, c.said.has_value()) << c.label;
    if (!error) continue;
    EXPECT_TRUE(is_contradiction(error)) << c.label;
    EXPECT_EQ(qv::exception_in(error)->what(),
              "the forge answered with another change request: " + *c.said)
        << c.label;
  }
  // An error answer is passed on as it is: the forge said nothing about another change request.
  const ChangeRequestResult failed = ChangeRequestResult::failure("HTTP 502");
  // A failed result has its own error returned, so "HTTP 502" must not turn into a contradiction.
  EXPECT_FALSE(is_contradiction(lookup_error(pr(7, "x"), failed)));
}

// Submit's auto-clean asks one record at a time: a forge that cannot be asked is an error, not a
// change request of unknown state kept quietly; a record the forge does not have, or of another
// forge, has no state.
TEST(CleanRules, AStateLookUpThatFailsIsAnError) {
  // Fails with an error that is not about the record, so it must reach the caller and not be read
  // as a missing change request.
  class Failing final : public testing::StubForgeClient {
   public:
    std::unique_ptr<ChangeRequest> get_change_request(const ForgeMeta&) const override {
      throw ForgeError("GitHub API error: GitHub", qv::Error("Bad credentials"));
    }
  } failing;
  try {
    fetch_change_request_state(failing, pr(1, "x"));
    // Reached only if nothing was thrown; without it, a look-up that quietly returned no state
    // would pass.
    ADD_FAILURE() << "expected an error";
  } catch (const ForgeError& e) {
    // The chain shows that the error arrives with its cause still attached.
    EXPECT_EQ(qv::format_error_chain(e, " | "), "GitHub API error: GitHub | Bad credentials");
  }
  // Its error says that the record belongs to another forge, which counts as an answer about the
  // record and gives no state.
  class WrongForge final : public testing::StubForgeClient {
   public:
    std::unique_ptr<ChangeRequest> get_change_request(const ForgeMeta&) const override {
      throw GitHubForgeError::wrong_forge();
    }
  } wrong;
  EXPECT_EQ(fetch_change_request_state(wrong, mr(4, 4, "x")), std::nullopt);
  // A forge with no scripts throws not found for any branch, the other error that is read as no
  // state.
  EXPECT_EQ(fetch_change_request_state(ScriptedForge(), pr(1, "x")), std::nullopt);
}

TEST(CleanRules, OneBatchForAllRecordsEvenWhenThereAreNone) {
  ScriptedForge forge;
  forge.scripts["a"] = {ChangeRequestState::Closed};
  forge.scripts["b"] = {ChangeRequestState::Open};
  forge.scripts["c"] = {ChangeRequestState::Merged};
  // Pull and merge requests are mixed: without detected forges they all go to the one client, in
  // the same batch.
  const ChangeRequests records = {{"a", pr(1, "a")}, {"b", pr(2, "b")}, {"c", mr(3, 3, "c")}};
  // No bookmark exists here, so the merged "c" is chosen along with the closed "a", while the open
  // "b" stays.
  EXPECT_EQ(find_inactive_entries(records, {}, forge),
            (std::vector<CleanEntry>{{pr(1, "a"), "a", CleanReason::Closed},
                                     {mr(3, 3, "c"), "c", CleanReason::MergedAndRemoved}}));
  EXPECT_TRUE(find_inactive_entries({}, {}, forge).empty());
  // The 3 is the first call and the 0 the second, which shows that the client is asked even
  // without records.
  EXPECT_EQ(forge.batch_sizes, (std::vector<std::size_t>{3, 0}));
}

TEST(CleanRules, RemovingEntriesTwiceChangesNothingMore) {
  ChangeRequests records = {{"a", pr(1, "a")}, {"b", pr(2, "b")}, {"c", pr(3, "c")}};
  // The entry for "z" has no record, so removing it must do nothing, on the first pass too.
  const std::vector<CleanEntry> entries = {{pr(1, "a"), "a", CleanReason::Stale},
                                           {pr(3, "c"), "c", CleanReason::Closed},
                                           {pr(9, "z"), "z", CleanReason::Closed}};
  remove_clean_entries(records, entries);
  const ChangeRequests once = records;
  // By now none of the entries has a record left, so the second pass must leave "b" as it was.
  remove_clean_entries(records, entries);
  EXPECT_EQ(records, once);
  EXPECT_EQ(records, (ChangeRequests{{"b", pr(2, "b")}}));
}

// What could not be judged is handed back, one failure per record, with the client asked and why:
// an error answer, another change request in the record's place, a batch that throws, and a
// batch that leaves records out.
TEST(CleanRules, EveryRecordThatCouldNotBeJudgedIsAFailure) {
  // Throws for the whole batch, with no result for any single record.
  class Throwing final : public testing::StubForgeClient {
   public:
    std::vector<ChangeRequestResult> get_change_requests(
        std::span<const ForgeMeta* const>) const override {
      throw ForgeError("GraphQL HTTP error: 401 Unauthorized");
    }
  };
  // Answers with an empty list whatever it is asked, so every result has to be filled in by
  // look_up_change_requests.
  class Short final : public testing::StubForgeClient {
   public:
    std::vector<ChangeRequestResult> get_change_requests(
        std::span<const ForgeMeta* const>) const override {
      return {};
    }
  };
  // Turns each failure into "bookmark: message" and checks on the way that it names the very
  // client that was asked, by address.
  const auto failure_texts = [](const LookupFailures& failures, const ForgeClient& forge) {
    std::vector<std::string> out;
    for (const LookupFailure& failure : failures) {
      EXPECT_EQ(failure.forge, &forge) << failure.bookmark;
      out.push_back(failure.bookmark + ": " + qv::exception_in(failure.error)->what());
    }
    return out;
  };
  using Texts = std::vector<std::string>;

  ScriptedForge scripted;
  scripted.scripts["b"] = {ChangeRequestState::Closed};
  // The answer to "c" has number 8 where the record has 3. Branch and repository agree, so the
  // message carries no detail and ends after the colon.
  scripted.scripts["c"] = {ChangeRequestState::Closed, pr(8, "c")};
  const ChangeRequests records = {{"a", pr(1, "a")}, {"b", pr(2, "b")}, {"c", pr(3, "c")}};
  LookupFailures failures;
  // All bookmarks exist, and "b" is chosen all the same because a closed change request does not
  // depend on its bookmark.
  EXPECT_EQ(find_inactive_entries(records, {"a", "b", "c"}, scripted, nullptr, &failures),
            (std::vector<CleanEntry>{{pr(2, "b"), "b", CleanReason::Closed}}));
  EXPECT_EQ(failure_texts(failures, scripted),
            (Texts{"a: HTTP 404 for a", "c: the forge answered with another change request: "}));

  const Throwing throwing;
  // The finder appends to the list, so it has to be emptied before each run for the comparison to
  // hold.
  failures.clear();
  EXPECT_TRUE(find_inactive_entries(records, {}, throwing, nullptr, &failures).empty());
  // One exception for the batch becomes one failure per record, in name order.
  EXPECT_EQ(failure_texts(failures, throwing), (Texts{"a: GraphQL HTTP error: 401 Unauthorized",
                                                      "b: GraphQL HTTP error: 401 Unauthorized",
                                                      "c: GraphQL HTTP error: 401 Unauthorized"}));

  const Short short_answer;
  failures.clear();
  EXPECT_TRUE(find_inactive_entries(records, {}, short_answer, nullptr, &failures).empty());
  EXPECT_EQ(failure_texts(failures, short_answer),
            (Texts{"a: the forge gave no answer for this change request",
                   "b: the forge gave no answer for this change request",
                   "c: the forge gave no answer for this change request"}));

  // Nothing asked, nothing failed.
  failures.clear();
  // The client is still called and still throws, but its error is copied once per record, so with
  // no records there is nothing to report.
  find_inactive_entries({}, {}, throwing, nullptr, &failures);
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace vanto
