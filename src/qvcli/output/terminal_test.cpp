// The output streams' buffer policies, their order where standard output and standard error share
// a file, and closing.
#include "qvcli/output/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "qv/core/file_util.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

using qv::testing::read_file;
using qv::testing::TempDir;

// Streams appending to one file, as standard output and standard error do after `2>&1`.
struct SharedFile {
  int open_append() const {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  std::string text() const { return read_file(path); }
  TempDir dir;
  std::filesystem::path path = dir / "out";
};

TEST(TerminalTest, BufferPolicies) {
  using B = OutputStream::Buffering;
  struct Case {
    B buffering;
    // What the file holds after "a\nb", then after the writer ended.
    std::string while_writing;
  };
  for (const Case& c : {Case{B::None, "a\nb"}, Case{B::Line, "a\n"}, Case{B::Block, ""}}) {
    SharedFile file;
    auto stream = std::make_shared<OutputStream>(file.open_append(), c.buffering, true);
    {
      StreamWriter writer(stream);
      writer.write_all("a\n");
      writer.write_all("b");
      EXPECT_EQ(file.text(), c.while_writing);
    }
    EXPECT_EQ(file.text(), "a\nb");
  }
  // A long line does not wait for its end.
  SharedFile file;
  auto stream = std::make_shared<OutputStream>(file.open_append(), B::Block, true);
  StreamWriter writer(stream);
  writer.write_all(std::string(70000, 'x'));
  EXPECT_EQ(file.text().size(), 70000u);
}

TEST(TerminalTest, StandardErrorWritesOutStandardOutputFirst) {
  SharedFile file;
  auto out =
      std::make_shared<OutputStream>(file.open_append(), OutputStream::Buffering::Block, true);
  auto err =
      std::make_shared<OutputStream>(file.open_append(), OutputStream::Buffering::None, true, out);
  {
    StreamWriter result(out);
    result.write_all("result 1\n");
    StreamWriter(err).write_all("Warning: careful\n");
    result.write_all("result 2\n");
  }
  EXPECT_EQ(file.text(), "result 1\nWarning: careful\nresult 2\n");

  // Standard output held by another thread stays as it is; standard error does not wait for it.
  std::promise<void> held;
  std::promise<void> release;
  std::thread other([&] {
    StreamWriter writer(out);
    writer.write_all("other\n");
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  StreamWriter(err).write_all("warning\n");
  release.set_value();
  other.join();
  EXPECT_EQ(file.text(), "result 1\nWarning: careful\nresult 2\nwarning\nother\n");
}

TEST(TerminalTest, ClosedStreamRefusesWrites) {
  SharedFile file;
  auto stream =
      std::make_shared<OutputStream>(file.open_append(), OutputStream::Buffering::Line, true);
  StreamWriter writer(stream);
  writer.write_all("kept");
  stream->close();
  EXPECT_EQ(file.text(), "kept");
  EXPECT_EQ(stream->fd(), -1);
  try {
    writer.write_all("x\n");
    ADD_FAILURE() << "wrote into a closed stream";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code().value(), EBADF);
  }
}

}  // namespace
}  // namespace qv::cli
