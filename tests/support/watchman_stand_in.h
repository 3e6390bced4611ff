// A stand-in for the Watchman service that answers the commands the monitor sends the way Watchman
// does, with failures and silences a test asks for: watch-project names `watch` (and
// `relative_path`), the trigger list is kept (trigger adds, trigger-del removes), and query
// answers with `query_answer`.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_watchman.h"
#include "support/scoped_env.h"

namespace qv::testing {

class WatchmanStandIn {
 public:
  using Members = watchman::BserValue::Object;

  // Points WATCHMAN_SOCK at the stand-in for the object's lifetime.
  WatchmanStandIn() { env_.set("WATCHMAN_SOCK", fake_.socket().string()); }

  // What the service answers; set them before the monitor runs.
  std::string watch = "/w";
  std::optional<std::string> relative_path;
  std::vector<std::string> triggers;
  // Command name -> the error text to answer it with.
  std::map<std::string, std::string> errors;
  // Commands left unanswered.
  std::set<std::string> silent;
  // Members of the answer to watch-project, in place of the usual ones.
  std::optional<Members> watch_project_answer;
  Members query_answer = {{"clock", watchman::BserValue::text("c:0:1")},
                          {"is_fresh_instance", watchman::BserValue::boolean(true)},
                          {"files", watchman::BserValue::array({})}};

  const FakeWatchman& fake() const { return fake_; }
  std::vector<std::string> command_names() const { return fake_.command_names(); }
  // The last command of that name, rendered.
  std::string last(const std::string& name) const {
    std::string out = "none";
    for (const watchman::BserValue& c : fake_.commands()) {
      if (c.as_array()->front().as_string()->bytes == name) out = c.debug_string();
    }
    return out;
  }

 private:
  std::optional<std::string> handle(const watchman::BserValue& command) {
    using watchman::BserValue;
    std::lock_guard lock(mutex_);
    const auto& items = *command.as_array();
    const std::string name = items.front().as_string()->bytes;
    if (silent.contains(name)) return std::nullopt;
    if (errors.contains(name)) {
      return FakeWatchman::answer({{"error", BserValue::bytes(errors.at(name))}});
    }
    if (name == "watch-project") {
      if (watch_project_answer) return FakeWatchman::answer(*watch_project_answer);
      Members m = {{"watch", BserValue::bytes(watch)}, {"watcher", BserValue::bytes("inotify")}};
      if (relative_path) m.emplace_back("relative_path", BserValue::bytes(*relative_path));
      return FakeWatchman::answer(std::move(m));
    }
    if (name == "trigger-list") {
      BserValue::Array list;
      for (const std::string& t : triggers) {
        list.push_back(
            BserValue::object({{"name", BserValue::bytes(t)},
                               {"command", BserValue::array({BserValue::bytes("other")})}}));
      }
      return FakeWatchman::answer({{"triggers", BserValue::array(std::move(list))}});
    }
    if (name == "trigger") {
      const std::string trigger = items.at(2).find("name")->as_string()->bytes;
      triggers.push_back(trigger);
      return FakeWatchman::answer(
          {{"disposition", BserValue::text("created")}, {"triggerid", BserValue::bytes(trigger)}});
    }
    if (name == "trigger-del") {
      const std::string trigger = items.at(2).as_string()->bytes;
      const auto before = triggers.size();
      std::erase(triggers, trigger);
      return FakeWatchman::answer({{"deleted", BserValue::boolean(before != triggers.size())},
                                   {"trigger", BserValue::bytes(trigger)}});
    }
    if (name == "query") return FakeWatchman::answer(query_answer);
    return FakeWatchman::answer({{"error", BserValue::bytes("unknown command " + name)}});
  }

  std::mutex mutex_;
  ScopedEnv env_;
  FakeWatchman fake_{[this](const watchman::BserValue& c) { return handle(c); }};
};

}  // namespace qv::testing
