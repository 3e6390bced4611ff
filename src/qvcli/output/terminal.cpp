/*
 * Carries bytes between the program and its descriptors: output is buffered by policy, input is
 * cut into lines. A StreamWriter holds its stream's lock for as long as it lives, so several
 * writes come out as one piece. The stream's own methods take that lock again, and write calls
 * flush while holding it, so the mutex must allow its owner to lock it repeatedly. The process's
 * three streams are created once and shared, which also makes their locks and buffers common to
 * all users.
 */
#include "qvcli/output/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "qv/core/file_util.h"

namespace qv::cli {

namespace {

// A buffer holding this much is written out whatever the policy.
constexpr std::size_t kMaxBuffered = 64 * 1024;

}  // namespace

OutputStream::OutputStream(int fd, Buffering buffering, bool owned,
                           std::shared_ptr<OutputStream> flush_first)
    : fd_(fd), buffering_(buffering), owned_(owned), flush_first_(std::move(flush_first)) {}

OutputStream::~OutputStream() { close(); }

void OutputStream::write_through(std::string_view bytes) {
  if (fd_ < 0) throw IoError(EBADF);
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      throw IoError::last();
    }
    // Taking zero as progress would repeat this loop forever.
    if (put == 0) throw IoError(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void OutputStream::write(std::string_view bytes) {
  if (flush_first_) {
    // Another thread's unfinished output stays where it is; waiting for it could deadlock.
    std::unique_lock other(flush_first_->mutex_, std::try_to_lock);
    if (other) {
      try {
        // A failure here belongs to the other stream and must not stop this write.
        flush_first_->flush();
      } catch (const IoError&) {
      }
    }
  }
  std::lock_guard lock(mutex_);
  if (fd_ < 0) throw IoError(EBADF);
  switch (buffering_) {
    case Buffering::None:
      write_through(bytes);
      return;
    case Buffering::Block:
      buffer_.append(bytes);
      if (buffer_.size() >= kMaxBuffered) flush();
      return;
    case Buffering::Line:
      break;
  }
  // Line policy sends everything up to the last line feed and keeps the rest: "a\nb" writes "a\n"
  // and holds "b".
  const std::size_t last_newline = bytes.rfind('\n');
  if (last_newline == std::string_view::npos) {
    buffer_.append(bytes);
    if (buffer_.size() >= kMaxBuffered) flush();
    return;
  }
  const std::string_view complete = bytes.substr(0, last_newline + 1);
  if (buffer_.empty()) {
    write_through(complete);
  } else {
    // Text held from earlier writes has to go out ahead of the new bytes, so both leave through
    // the buffer.
    buffer_.append(complete);
    flush();
  }
  buffer_.append(bytes.substr(last_newline + 1));
}

void OutputStream::flush() {
  std::lock_guard lock(mutex_);
  if (buffer_.empty()) return;
  // What failed to go out is dropped: writing it again later would repeat what did.
  const std::string pending = std::exchange(buffer_, {});
  write_through(pending);
}

void OutputStream::close() noexcept {
  std::lock_guard lock(mutex_);
  try {
    // Has to come before the descriptor is closed, or the buffered bytes would be lost.
    flush();
  } catch (const IoError&) {
  }
  if (owned_ && fd_ >= 0) ::close(fd_);
  // Makes a second close, such as the destructor's, do nothing, and makes later writes throw
  // EBADF.
  fd_ = -1;
}

StreamWriter::StreamWriter(std::shared_ptr<OutputStream> stream) : stream_(std::move(stream)) {
  // A writer without a stream takes no lock and discards what it is given.
  if (stream_) lock_ = std::unique_lock(stream_->mutex());
}

StreamWriter::~StreamWriter() {
  if (!stream_) return;
  try {
    // The lock is a member and is released only after this body, so the last bytes go out still
    // under it. A destructor must not throw; a caller that needs to know of a failure calls flush
    // itself.
    stream_->flush();
  } catch (const IoError&) {
  }
}

std::size_t StreamWriter::write(std::string_view bytes) {
  if (stream_) stream_->write(bytes);
  return bytes.size();
}

void StreamWriter::flush() {
  if (stream_) stream_->flush();
}

std::string InputStream::read_line() {
  std::lock_guard lock(mutex_);
  // Marks how much of the buffer is known to hold no line feed, so that a long line is not
  // searched from its start after every read.
  std::size_t scanned = 0;
  while (true) {
    const std::size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline + 1);
      buffer_.erase(0, newline + 1);
      return line;
    }
    scanned = buffer_.size();
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw IoError::last();
    }
    // At the end of input the remainder is returned without a line feed; an empty result therefore
    // means there is nothing left.
    if (got == 0) return std::exchange(buffer_, {});
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

TerminalStreams process_terminal_streams() {
  static const TerminalStreams streams = [] {
    // The `false` leaves the process's own descriptors open when the stream is destroyed.
    auto out = std::make_shared<OutputStream>(
        STDOUT_FILENO,
        is_terminal(STDOUT_FILENO) ? OutputStream::Buffering::Line : OutputStream::Buffering::Block,
        false);
    // Errors go out unbuffered, and passing `out` has its pending text flushed first, so the two
    // appear in the order they were written.
    auto err =
        std::make_shared<OutputStream>(STDERR_FILENO, OutputStream::Buffering::None, false, out);
    return TerminalStreams{std::move(out), std::move(err),
                           std::make_shared<InputStream>(STDIN_FILENO)};
  }();
  return streams;
}

bool is_terminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

namespace {

std::optional<std::uint16_t> parse_columns(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked at each digit, so the 32-bit value cannot overflow before it is refused.
    if (value > 0xffff) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::uint16_t> terminal_columns() {
  if (const char* columns = std::getenv("COLUMNS")) {
    // A value that is not a number or exceeds 65535 is ignored, and the terminals are asked
    // instead.
    if (auto parsed = parse_columns(columns)) return parsed;
  }
  // Any of the three may be redirected; the first that reports a width decides.
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  return std::nullopt;
}

bool no_color_requested() {
  // Read once, so later changes to the environment have no effect. An empty value counts as unset.
  static const bool requested = [] {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
  }();
  return requested;
}

}  // namespace qv::cli
