// Programs run on a pseudo-terminal, as the controlling terminal of a session of their own: what a
// user's terminal gives a program, for tests of what needs one (colour decisions, pagers, prompts,
// interrupts typed as ^C). The test types into the terminal and reads what it shows.
//
// A probe is this test binary run again with one test selected and QV_PROBE naming what that test
// should do: a fresh process (nothing read once per process has been read yet) on its own
// terminal.
//
// Threading: a PtyChild belongs to one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::testing {

struct PtyOptions {
  std::vector<std::string> argv;
  // Variables to set (a value) or remove (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> env;
  unsigned short columns = 80;
  unsigned short rows = 24;
  // Standard output or standard error into a file instead of the terminal.
  std::optional<std::filesystem::path> stdout_file;
  std::optional<std::filesystem::path> stderr_file;
  // The child's working directory; this process's when not given.
  std::optional<std::filesystem::path> cwd;
};

class PtyChild {
 public:
  explicit PtyChild(const PtyOptions& options);
  // Kills what still runs in the child's session.
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // Everything the terminal has shown so far.
  const std::string& output() const { return output_; }

  // Types `keys` (the terminal's line discipline handles them: ^C interrupts, ^D ends a line of
  // input with nothing in it).
  void type(std::string_view keys);
  // Reads until `text` has appeared in the output; false when `timeout` passes first.
  bool wait_for(std::string_view text,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Reads until `text` has appeared in the output at or after the offset `from`; returns the
  // offset just past it, or nullopt when `timeout` passes (or the terminal closes) first. For
  // dialogues that ask the same question more than once.
  std::optional<std::size_t> wait_for_after(
      std::string_view text, std::size_t from,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Whether the child has ended (it is not reaped).
  bool has_exited() const;
  // Reads until every process has closed the terminal, then waits for the child and returns its
  // wait status; nullopt when `timeout` passes first (the session is killed then).
  std::optional<int> finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  // Reads what is there, waiting up to `timeout`; false at the terminal's end.
  bool read_some(std::chrono::milliseconds timeout);
  void kill_session() noexcept;

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// A pseudo-terminal made in this process: what a program writes to `slave` is read from the
// master with shown(); what is typed with type() is read from `slave`. Raw mode passes bytes
// unchanged; line mode keeps the line discipline (lines, ^D) without echo or output translation.
class PtyPair {
 public:
  enum class Mode { Raw, Line };
  explicit PtyPair(Mode mode = Mode::Raw);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int slave() const { return slave_; }
  // What arrived since the last call.
  std::string shown();
  void type(std::string_view keys);

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Runs only `test_name` of this binary again (unsharded, printing nothing of its own while the
// test runs), with QV_PROBE = `probe`. A probe test ends the process itself once it is done.
PtyOptions self_probe_options(std::string_view test_name, std::string_view probe);

}  // namespace qv::testing
