// For tests of the output handle: terminal streams that go into files, or onto pseudo-terminals
// made in the test, and whose input is a pipe the test fills.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "qvcli/output/terminal.h"
#include "support/pty_child.h"
#include "support/temp_dir.h"

namespace qv::cli {

struct TestStreams {
  // Standard output and standard error into files, or onto the given terminals; standard input
  // reads `input_fd` (not owned).
  explicit TestStreams(qv::testing::PtyPair* out_terminal = nullptr,
                       qv::testing::PtyPair* err_terminal = nullptr, int input_fd = -1) {
    const auto open_file = [](const std::filesystem::path& path) {
      return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    };
    const int out_fd = out_terminal ? out_terminal->slave() : open_file(dir / "out");
    const int err_fd = err_terminal ? err_terminal->slave() : open_file(dir / "err");
    streams.out = std::make_shared<OutputStream>(out_fd, OutputStream::Buffering::Line,
                                                 out_terminal == nullptr);
    streams.err = std::make_shared<OutputStream>(err_fd, OutputStream::Buffering::None,
                                                 err_terminal == nullptr);
    streams.in = std::make_shared<InputStream>(input_fd);
  }
  std::string out() const { return qv::testing::read_file(dir / "out"); }
  std::string err() const { return qv::testing::read_file(dir / "err"); }

  qv::testing::TempDir dir;
  TerminalStreams streams;
};

}  // namespace qv::cli
