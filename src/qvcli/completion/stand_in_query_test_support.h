// Test support: a stand-in for the program that completers run as their child query. It is a
// small bash script that records the arguments of each call (NUL-separated, in args.<n>) and its
// process id (pid.<n>), prints what the test put in out.<n> and err.<n>, and exits with exit.<n>
// (0 when absent), n counting the calls from 1. Asked to, a call first leaves a child of its own
// running that holds its output open (its process id in leftover.<n>), or one that moved to a
// session of its own and has a child of its own there (descendant.<n>), both holding the output
// open; or it interrupts the process that started it; and after printing it can hang. A test gives
// the completers a CompletionEnv whose query command runs the stand-in with the three fixed
// options, and whose configuration is the library's defaults plus the test's own text.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qvcli/completion/completion_child.h"
#include "support/temp_dir.h"

namespace qv::cli {

inline void PrintTo(const CompletionCandidate& c, std::ostream* os) {
  *os << "{\"" << c.value << "\", \"" << c.help << "\", " << c.display_order << "}";
}

}  // namespace qv::cli

namespace qv::cli::testing {

inline const std::vector<std::string> kFixedOptions = {"--ignore-working-copy", "--color=never",
                                                       "--no-pager"};

class StandInQuery {
 public:
  StandInQuery() {
    qv::testing::write_file(program(), R"sh(#!/bin/bash
dir=$(dirname "$0")
n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/count"
printf '%s\0' "$@" > "$dir/args.$n"
echo "$$" > "$dir/pid.$n"
if [ -f "$dir/leave.$n" ]; then sleep 300 & echo "$!" > "$dir/leftover.$n"; fi
if [ -f "$dir/detach.$n" ]; then
  setsid bash -c 'sleep 300 & echo "$!" > "$1.new" && mv "$1.new" "$1"; exec sleep 300' _ \
    "$dir/descendant.$n" &
  echo "$!" > "$dir/leftover.$n"
  until [ -s "$dir/descendant.$n" ]; do sleep 0.01; done
fi
[ -f "$dir/interrupt.$n" ] && kill -INT "$PPID"
[ -f "$dir/err.$n" ] && cat "$dir/err.$n" >&2
[ -f "$dir/out.$n" ] && cat "$dir/out.$n"
[ -f "$dir/then.$n" ] && exec sleep 300
exit "$(cat "$dir/exit.$n" 2>/dev/null || echo 0)"
)sh");
    ::chmod(program().c_str(), 0755);
  }

  std::filesystem::path program() const { return dir_ / "query"; }

  // What call `n` prints and how it ends; `then_hang` makes it sleep after printing.
  void respond(int n, std::string_view out, int exit_code = 0, std::string_view err = "",
               bool then_hang = false) {
    qv::testing::write_file(file("out", n), out);
    if (exit_code != 0) qv::testing::write_file(file("exit", n), std::to_string(exit_code));
    if (!err.empty()) qv::testing::write_file(file("err", n), err);
    if (then_hang) qv::testing::write_file(file("then", n), "");
  }

  // Call `n` leaves a process running that holds its output open.
  void leave_running(int n) { qv::testing::write_file(file("leave", n), ""); }
  // Call `n` leaves a process running in a session of its own (setsid), with a child of its own,
  // both holding its output open.
  void leave_detached(int n) { qv::testing::write_file(file("detach", n), ""); }
  // Call `n` sends an interrupt to the process that started it.
  void interrupt_parent(int n) { qv::testing::write_file(file("interrupt", n), ""); }

  int calls() const {
    std::ifstream in(dir_ / "count");
    int n = 0;
    in >> n;
    return n;
  }

  // The arguments of call `n` after the program path.
  std::vector<std::string> args(int n) const {
    std::string all = qv::testing::read_file(file("args", n));
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end = all.find('\0'); end != std::string::npos; end = all.find('\0', start)) {
      out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  // The arguments of call `n` after the fixed options.
  std::vector<std::string> query_args(int n) const {
    std::vector<std::string> all = args(n);
    if (all.size() < kFixedOptions.size() ||
        !std::equal(kFixedOptions.begin(), kFixedOptions.end(), all.begin())) {
      return {"<fixed options missing>"};
    }
    return {all.begin() + static_cast<std::ptrdiff_t>(kFixedOptions.size()), all.end()};
  }

  // The process id of call `n`, or of what it left running.
  pid_t pid(int n) const { return pid_in(file("pid", n)); }
  pid_t leftover_pid(int n) const { return pid_in(file("leftover", n)); }
  pid_t descendant_pid(int n) const { return pid_in(file("descendant", n)); }

  // A completion request with `typed` as the words after the program name, and `config` (TOML)
  // above the library's defaults.
  CompletionEnv env(std::vector<std::string> typed = {}, std::string_view config = "") {
    StackedConfig stack = stacked_config_with_defaults();
    add_config_layer(stack, parse_config_layer(ConfigSource::User, config));
    CompletionQuery query{QueryCommand{program(), kFixedOptions}, settings_from_config(stack)};
    CompletionEnv env;
    env.prepare = [query] { return CompletionQueryResult(query); };
    env.process_args = {"qv", "--", "qv"};
    env.process_args.insert(env.process_args.end(), typed.begin(), typed.end());
    env.errors = &errors_;
    return env;
  }

  // What the completers wrote to their error stream.
  std::string errors() const { return errors_.str(); }

 private:
  static pid_t pid_in(const std::filesystem::path& path) {
    std::ifstream in(path);
    pid_t pid = -1;
    in >> pid;
    return pid;
  }

  std::filesystem::path file(std::string_view kind, int n) const {
    return dir_ / (std::string(kind) + "." + std::to_string(n));
  }

  qv::testing::TempDir dir_;
  std::ostringstream errors_;
};

inline std::vector<std::string> values(const std::vector<CompletionCandidate>& candidates) {
  std::vector<std::string> out;
  for (const CompletionCandidate& c : candidates) out.push_back(c.value);
  return out;
}

// Deadlines for a test whose stuck stand-in must have recorded itself before it is killed: the
// short one first, then longer ones for a loaded machine, where starting a script can take
// seconds. The test tries each on a fresh stand-in until one got that far.
inline std::vector<std::chrono::milliseconds> growing_deadlines(std::chrono::milliseconds first) {
  return {first, first * 8, first * 40};
}

// Whether process `pid` is gone: neither running nor waiting to be reaped.
inline bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Whether process `pid`, which is no child of this process, goes within a few seconds: once
// killed, it waits to be reaped by whoever adopted it.
inline bool process_goes(pid_t pid) {
  for (int i = 0; i < 500 && !process_gone(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return process_gone(pid);
}

}  // namespace qv::cli::testing
