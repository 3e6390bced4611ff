#include "qv/core/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace qv {
namespace {

ProcessSpec sh(std::string script) { return ProcessSpec{.argv = {"sh", "-c", std::move(script)}}; }

TEST(ProcessTest, CollectsOutputAndStatus) {
  auto out = run_process(sh("printf out; printf err >&2; exit 3"));
  EXPECT_EQ(out.stdout_data, "out");
  EXPECT_EQ(out.stderr_data, "err");
  ASSERT_TRUE(out.exit_code);
  EXPECT_EQ(*out.exit_code, 3);
  EXPECT_FALSE(out.success());
  EXPECT_EQ(out.status_text(), "exit status 3");
}

TEST(ProcessTest, ArgumentsAreNotInterpretedByAShell) {
  auto out = run_process({.argv = {"printf", "%s|", "a b", "$HOME", "; rm -rf x", "*"}});
  EXPECT_EQ(out.stdout_data, "a b|$HOME|; rm -rf x|*|");
}

// A child that writes more than a pipe holds to both stdout and stderr before it reads its input
// must not deadlock against us writing a large input.
TEST(ProcessTest, NoDeadlockWithLargeInputAndOutput) {
  std::string input(4 << 20, 'x');
  auto out =
      run_process(sh("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; wc -c"), input);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.stdout_data.size(), 1000000u + std::to_string(input.size()).size() + 1);
  EXPECT_EQ(out.stderr_data.size(), 1000000u);
  EXPECT_EQ(out.stdout_data.substr(1000000), std::to_string(input.size()) + "\n");
}

TEST(ProcessTest, ChildThatClosesStdinEarly) {
  std::string input(1 << 20, 'y');
  auto out = run_process(sh("exec 0<&-; echo done"), input);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.stdout_data, "done\n");
}

TEST(ProcessTest, EnvironmentAndDirectory) {
  qv::testing::TempDir dir;
  ProcessSpec spec = sh("pwd; echo \"$QV_A|${QV_B-unset}|${HOME-nohome}\"");
  spec.cwd = dir.path();
  spec.clear_env = true;
  spec.env["QV_A"] = "1";
  spec.env["PATH"] = "/usr/bin:/bin";
  auto out = run_process(spec);
  EXPECT_EQ(out.stdout_data, dir.path().string() + "\n1|unset|nohome\n");

  setenv("QV_PROCESS_TEST_VAR", "x", 1);
  ProcessSpec keep = sh("echo ${QV_PROCESS_TEST_VAR-gone}");
  keep.env["QV_PROCESS_TEST_VAR"] = std::nullopt;
  EXPECT_EQ(run_process(keep).stdout_data, "gone\n");
  unsetenv("QV_PROCESS_TEST_VAR");
}

TEST(ProcessTest, MissingProgramIsAnError) {
  try {
    run_process({.argv = {"qv-no-such-program-here"}});
    FAIL() << "expected ProcessError";
  } catch (const ProcessError& e) {
    EXPECT_NE(std::string(e.what()).find("qv-no-such-program-here"), std::string::npos);
  }
  EXPECT_THROW(run_process({.argv = {}}), ProcessError);
}

TEST(ProcessTest, SignalAndKill) {
  auto out = run_process(sh("kill -TERM $$"));
  EXPECT_FALSE(out.exit_code);
  EXPECT_EQ(out.signal, SIGTERM);
  EXPECT_EQ(out.status_text(), "signal 15");

  // Dropping a running child kills and reaps it.
  pid_t pid;
  {
    ChildProcess child(sh("sleep 60"));
    pid = child.pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ProcessTest, WaitUntilADeadline) {
  const auto soon = [] {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  };
  // Finished in time: the whole output and status.
  ChildProcess quick(sh("printf out; printf err >&2; exit 4"));
  const auto out = quick.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_data, "out");
  EXPECT_EQ(out->stderr_data, "err");
  EXPECT_EQ(out->status_text(), "exit status 4");

  // Still writing, or silent, at the deadline: killed and reaped, nothing returned.
  // Also when it has closed its output and goes on running.
  for (const char* script : {"sleep 60", "while :; do echo y; sleep 0.01; done",
                             "exec >/dev/null 2>&1; exec sleep 60"}) {
    SCOPED_TRACE(script);
    ChildProcess slow(sh(script));
    const pid_t pid = slow.pid();
    EXPECT_FALSE(slow.wait_until(soon()));
    EXPECT_NE(::kill(pid, 0), 0);
  }
}

TEST(ProcessTest, ChildGetsDefaultSigpipe) {
  // We ignore SIGPIPE ourselves; a child must not inherit that (bit 13 of its ignored mask).
  auto out = run_process(sh("grep SigIgn /proc/$$/status"));
  ASSERT_TRUE(out.success());
  auto hex = out.stdout_data.substr(out.stdout_data.find(':') + 1);
  EXPECT_EQ(std::stoull(hex, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << out.stdout_data;
}

TEST(ProcessTest, NullAndInherit) {
  ProcessSpec spec = sh("cat; echo ok");
  spec.stdin_mode = Stdio::Null;
  spec.stderr_mode = Stdio::Null;
  auto out = run_process(spec);
  EXPECT_EQ(out.stdout_data, "ok\n");
}

// Stderr reaches the handler while the child runs: after its first stderr line the child waits for
// a file that only the handler creates. Meanwhile it writes more than a pipe holds to stdout, then
// to stderr, so either pipe left undrained would stall it.
TEST(ProcessTest, StreamedStderrArrivesWhileTheChildRuns) {
  qv::testing::TempDir dir;
  ProcessSpec spec =
      sh("head -c 300000 /dev/zero; echo one >&2; i=0; "
         "while [ ! -e flag ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
         "head -c 300000 /dev/zero >&2; if [ -e flag ]; then echo seen; else echo late; fi");
  spec.cwd = dir.path();
  spec.stdin_mode = Stdio::Null;
  ChildProcess child(spec);
  std::string err;
  std::size_t largest_chunk = 0;
  auto out = child.wait_streaming_stderr(
      [&](std::string_view chunk) {
        largest_chunk = std::max(largest_chunk, chunk.size());
        err.append(chunk);
        if (err == "one\n") qv::testing::write_file(dir / "flag", "");
      },
      1000);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.stdout_data.size(), 300000u + 5);
  EXPECT_EQ(out.stdout_data.substr(300000), "seen\n");
  EXPECT_EQ(err.size(), 4u + 300000);
  EXPECT_EQ(err.substr(0, 4), "one\n");
  EXPECT_LE(largest_chunk, 1000u);
  EXPECT_EQ(out.stderr_data, "");
}

// When handling stderr fails, the call returns with that failure only after the child was killed
// and reaped, even though a grandchild still holds both pipes open.
TEST(ProcessTest, StreamingKillsAndReapsTheChildWhenHandlingFails) {
  ChildProcess child(sh("sleep 300 & echo $! >&2; exec sleep 300"));
  const pid_t pid = child.pid();
  std::string err;
  EXPECT_THROW(child.wait_streaming_stderr([&](std::string_view chunk) {
    err.append(chunk);
    if (err.find('\n') != std::string::npos) throw std::runtime_error("sink failed");
  }),
               std::runtime_error);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  const pid_t grandchild = static_cast<pid_t>(std::stol(err));
  ASSERT_GT(grandchild, 1);
  ::kill(grandchild, SIGKILL);
}

}  // namespace
}  // namespace qv
