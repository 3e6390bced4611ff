// The monitor against the real Watchman service, started by the test: start-up, roots above the
// working copy, changed-files queries and the snapshot trigger (which Watchman then runs), and
// Watchman's own answers decoded by us exactly as pywatchman decodes them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "qv/core/process.h"
#include "qv/fsmonitor/bser_test_util.h"
#include "qv/fsmonitor/fsmonitor.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/watchman_service.h"

namespace qv::watchman {
namespace watchman_service_test {

namespace fs = std::filesystem;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;
using qv::testing::WatchmanService;
using qv::testing::write_file;

BserValue t(std::string s) { return BserValue::text(std::move(s)); }

class WatchmanServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(wc_);
    // What the snapshot trigger runs: a "qv" that notes its arguments. The note is written aside
    // and moved into place, so that the test, which reads it as soon as it exists, never reads a
    // half-written one. The service runs it with only its own directory on PATH: mv is named by
    // where this process finds it.
    const std::string ran = (work_ / "trigger-ran").string();
    const std::optional<fs::path> mv = find_program_in_path("mv");
    ASSERT_TRUE(mv.has_value());
    write_file(bin_ / "qv", "#!/bin/sh\necho \"$@\" > \"" + ran + ".$$\" && \"" + mv->string() +
                                "\" -f \"" + ran + ".$$\" \"" + ran + "\"\n");
    fs::permissions(bin_ / "qv", fs::perms::owner_all);
    service_ = WatchmanService::start(bin_.path());
    if (!service_) GTEST_SKIP() << qv::testing::kNoWatchman;
    env_.set("WATCHMAN_SOCK", service_->socket().string());
    wc_ = fs::canonical(wc_);
  }

  std::set<std::string> names(const ChangedFiles& changes) {
    std::set<std::string> out;
    if (changes.paths) {
      for (const fs::path& p : *changes.paths) out.insert(p.string());
    }
    return out;
  }

  TempDir bin_;
  TempDir work_;
  // Inside work_ from the start, so that no path of a test can fall back to the current directory.
  fs::path wc_ = work_ / "wc";
  ScopedEnv env_;
  std::unique_ptr<WatchmanService> service_;
};

TEST_F(WatchmanServiceTest, QueriesAskForWhatChangedSinceAClock) {
  WatchmanMonitor monitor = WatchmanMonitor::init(wc_, {.register_trigger = false});
  EXPECT_EQ(monitor.resolved_root().watch, wc_.string());
  EXPECT_EQ(monitor.resolved_root().relative_path, std::nullopt);
  EXPECT_FALSE(monitor.resolved_root().watcher.empty());

  // Without a clock Watchman cannot tell a delta.
  const ChangedFiles first = monitor.query_changed_files(std::nullopt);
  EXPECT_EQ(first.paths, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<StringClock>(first.clock));

  for (const char* f : {"a", "sub/b", ".git/x", ".qv/y", "sub/.git/z", ".gitignore", "n\xff"}) {
    write_file(wc_ / f, "x");
  }
  // Only the top-level .git and .qv are left out.
  const ChangedFiles second = monitor.query_changed_files(first.clock);
  EXPECT_EQ(names(second), (std::set<std::string>{"a", "sub", "sub/b", "sub/.git", "sub/.git/z",
                                                  ".gitignore", "n\xff"}));
  const ChangedFiles nothing = monitor.query_changed_files(second.clock);
  EXPECT_EQ(names(nothing), std::set<std::string>{});
  ASSERT_TRUE(nothing.paths.has_value());
}

TEST_F(WatchmanServiceTest, AWatchAboveTheWorkingCopyAnswersRelativeToIt) {
  fs::create_directories(wc_ / "inner");
  // Watchman already watches the outer directory.
  WatchmanClient::connect().request(BserValue::array({t("watch"), t(wc_.string())}));
  WatchmanMonitor monitor = WatchmanMonitor::init(wc_ / "inner", {.register_trigger = false});
  EXPECT_EQ(monitor.resolved_root().watch, wc_.string());
  EXPECT_EQ(monitor.resolved_root().relative_path, "inner");
  const ChangedFiles first = monitor.query_changed_files(std::nullopt);
  write_file(wc_ / "inner/f", "x");
  write_file(wc_ / "outside", "x");
  EXPECT_EQ(names(monitor.query_changed_files(first.clock)), std::set<std::string>{"f"});
}

TEST_F(WatchmanServiceTest, TheSnapshotGetsAMatcherOfTheChangedFiles) {
  const fsmonitor::WatchmanConfig config{.register_trigger = false};
  const fsmonitor::FsmonitorOutcome first =
      fsmonitor::make_fsmonitor_matcher(wc_, std::nullopt, config);
  EXPECT_EQ(first.matcher, nullptr);
  ASSERT_TRUE(first.clock.has_value());
  write_file(wc_ / "d/changed", "x");
  const fsmonitor::FsmonitorOutcome second =
      fsmonitor::make_fsmonitor_matcher(wc_, first.clock, config);
  ASSERT_NE(second.matcher, nullptr);
  EXPECT_TRUE(second.matcher->matches_path(repo_path_from_internal_string("d/changed")));
  EXPECT_FALSE(second.matcher->matches_path(repo_path_from_internal_string("d/other")));
  EXPECT_NE(second.clock, first.clock);
}

TEST_F(WatchmanServiceTest, TheTriggerIsRegisteredRunAndRemoved) {
  EXPECT_TRUE(fsmonitor::is_watchman_trigger_registered(wc_, {.register_trigger = true}));
  const BserValue list =
      WatchmanClient::connect().request(BserValue::array({t("trigger-list"), t(wc_.string())}));
  const BserValue& trigger = list.find("triggers")->as_array()->at(0);
  EXPECT_EQ(trigger.find("name")->debug_string(), "\"qv-background-monitor\"");
  EXPECT_EQ(trigger.find("command")->debug_string(), "[\"qv\", \"debug\", \"snapshot\"]");
  EXPECT_EQ(*trigger.find("expression"),
            bser_decode_pdu(bser_encode_pdu(watchman_ignored_dirs_expression())))
      << trigger.find("expression")->debug_string();

  // Watchman runs it when files change.
  write_file(wc_ / "touched", "x");
  const fs::path ran = work_ / "trigger-ran";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(ran) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(ran));
  EXPECT_EQ(qv::testing::read_file(ran).substr(0, 15), "debug snapshot\n");

  EXPECT_FALSE(fsmonitor::is_watchman_trigger_registered(wc_, {.register_trigger = false}));
  EXPECT_FALSE(fsmonitor::is_watchman_trigger_registered(wc_, {.register_trigger = false}));
}

TEST_F(WatchmanServiceTest, WatchmansAnswersDecodeAsPywatchmanDecodesThem) {
  QV_REQUIRE_PYWATCHMAN();
  write_file(wc_ / "a", "x");
  write_file(wc_ / "sub/b\xff", "xy");
  WatchmanMonitor::init(wc_, {.register_trigger = true});
  const BserValue commands[] = {
      BserValue::array({t("watch-project"), t(wc_.string())}),
      BserValue::array({t("query"), t(wc_.string()),
                        BserValue::object({{"expression", watchman_ignored_dirs_expression()},
                                           {"fields", BserValue::array({t("name")})}})}),
      // More than one field: Watchman answers with a template.
      BserValue::array(
          {t("query"), t(wc_.string()),
           BserValue::object(
               {{"fields", BserValue::array({t("name"), t("size"), t("exists"), t("type")})}})}),
      BserValue::array({t("trigger-list"), t(wc_.string())}),
      BserValue::array({t("query"), t(wc_.string()), BserValue::object({{"since", t("bogus")}})}),
      BserValue::array({t("version")}),
  };
  WatchmanClient client = WatchmanClient::connect();
  std::vector<std::string> answers;
  for (const BserValue& command : commands)
    answers.push_back(client.exchange_pdu(bser_encode_pdu(command)));
  const auto oracle = testing::oracle_loads(answers, /*drop_null_members=*/true);
  ASSERT_EQ(oracle.size(), answers.size());
  for (std::size_t k = 0; k < answers.size(); ++k) {
    EXPECT_EQ(oracle[k], "ok " + testing::canonical(bser_decode_pdu(answers[k]), true))
        << commands[k].debug_string();
  }
  // The template really is one, and the name that is not UTF-8 arrived as bytes.
  EXPECT_EQ(static_cast<unsigned char>(answers[2].at(answers[2].find("files") + 5)), 0x0b);
  EXPECT_NE(answers[1].find("b\xff"), std::string::npos);
}

}  // namespace watchman_service_test
}  // namespace qv::watchman
