// Byte writers: what the formatters and the output handle write into. A writer takes bytes and
// fails with qv::IoError; the concrete ones here keep the bytes in memory or drop them. The
// terminal's streams and the pager's pipes are writers too (terminal.h).
//
// Threading: a writer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace qv::cli {

class Writer {
 public:
  virtual ~Writer() = default;

  // Writes some or all of `bytes` and returns how many were taken. Throws qv::IoError.
  virtual std::size_t write(std::string_view bytes) = 0;
  virtual void flush() = 0;

  // Calls write() until every byte is taken; a write that takes nothing of a non-empty rest is
  // an error.
  void write_all(std::string_view bytes);
  // Writes the first non-empty slice through write() (nothing when there is none).
  std::size_t write_slices(std::span<const std::string_view> slices);
  // Writes every slice, in order, as write_all() does.
  void write_all_slices(std::span<const std::string_view> slices);
  // Writes are never gathered: each slice costs a write() of its own.
  bool can_write_slices() const { return false; }

  // Formats the arguments and writes the text with write_all().
  template <class... Args>
  void write_formatted(fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    write_all(std::string_view(text.data(), text.size()));
  }
};

// Keeps everything written, for output drawn in memory before it is shown, and for tests.
class BufferWriter final : public Writer {
 public:
  std::size_t write(std::string_view bytes) override;
  void flush() override {}

  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::exchange(bytes_, {}); }

 private:
  std::string bytes_;
};

// Takes every byte and keeps none.
class SinkWriter final : public Writer {
 public:
  std::size_t write(std::string_view bytes) override { return bytes.size(); }
  void flush() override {}
};

}  // namespace qv::cli
