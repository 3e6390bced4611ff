// The terminal layer: the process's standard streams as the output handle writes and reads them,
// the pipes into a pager, whether a stream is a terminal and how wide the terminal is.
//
// An OutputStream is a file descriptor with a reentrant lock and a buffer policy. Standard output
// keeps a line buffer on a terminal (a line costs one system call however many control sequences
// style it) and a block buffer elsewhere; the pipes into a pager keep a line buffer, so the pager
// shows each line as it comes; standard error is written at once. Before standard error is
// written, standard output's buffer is written out (unless another thread holds it), so that the
// two keep their order where they share a file. A StreamWriter holds its stream's lock for its
// whole life: a second writer on the same stream in the same thread nests, other threads wait.
// When a writer ends, what it left in the buffer is written out.
//
// Writing into a pipe whose reader has gone must fail with a broken-pipe error instead of ending
// the process, so the first terminal set-up makes the process ignore SIGPIPE (children get the
// default back when they are started).
//
// Threading: streams are shared between threads under their locks; the functions keep no state
// except the process-wide streams and the NO_COLOR reading.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qvcli/output/writer.h"

namespace qv::cli {

class OutputStream {
 public:
  enum class Buffering { None, Line, Block };

  // Takes ownership of `fd` when `owned`; otherwise the descriptor stays open after the stream.
  // `flush_first` is written out before each write to this stream.
  OutputStream(int fd, Buffering buffering, bool owned,
               std::shared_ptr<OutputStream> flush_first = nullptr);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // The descriptor, or -1 once closed.
  int fd() const { return fd_; }
  std::recursive_mutex& mutex() { return mutex_; }

  // Both throw qv::IoError; a closed stream fails with EBADF.
  void write(std::string_view bytes);
  void flush();
  // Writes out what is buffered (failures ignored) and closes an owned descriptor.
  void close() noexcept;

 private:
  void write_through(std::string_view bytes);

  std::recursive_mutex mutex_;
  int fd_;
  Buffering buffering_;
  bool owned_;
  std::shared_ptr<OutputStream> flush_first_;
  std::string buffer_;
};

// A writer on a stream, holding the stream's lock while it lives. Without a stream it takes and
// drops everything.
class StreamWriter final : public Writer {
 public:
  explicit StreamWriter(std::shared_ptr<OutputStream> stream);
  ~StreamWriter() override;
  StreamWriter(StreamWriter&&) noexcept = default;
  StreamWriter& operator=(StreamWriter&&) = delete;

  std::size_t write(std::string_view bytes) override;
  void flush() override;

 private:
  std::shared_ptr<OutputStream> stream_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// Reads lines from a descriptor; text read past a line stays for the next read.
class InputStream {
 public:
  explicit InputStream(int fd) : fd_(fd) {}

  // The next line with its line feed, or what is left before the end of input without one (empty
  // at the end). Throws qv::IoError.
  std::string read_line();

 private:
  std::mutex mutex_;
  int fd_;
  std::string buffer_;
};

// Where the output handle's terminal state writes and reads.
struct TerminalStreams {
  std::shared_ptr<OutputStream> out;
  std::shared_ptr<OutputStream> err;
  std::shared_ptr<InputStream> in;
};

// The process's standard output, standard error and standard input, one set per process.
TerminalStreams process_terminal_streams();

bool is_terminal(int fd);

// The terminal's width in columns: COLUMNS when it holds a number from 0 to 65535 (digits, an
// optional leading "+"), else the window size of the first of standard output, standard error and
// standard input that is a terminal reporting one, else none. Evaluated anew at each call.
std::optional<std::uint16_t> terminal_columns();

// Whether NO_COLOR holds a non-empty value; read once per process, at the first call.
bool no_color_requested();

}  // namespace qv::cli
