// The built-in pager: reads the streams it is given from their pipes and shows them on the
// process's terminal (/dev/tty), reading keys from it.
//
// Modes: hybrid (output that fits on the screen is written to the terminal as it is once the
// streams end; longer output goes full screen as soon as it is longer), full screen from the start,
// and delayed (like hybrid, but output still arriving after the delay goes full screen too). Full
// screen uses the terminal's alternate screen, so the terminal shows what it showed before once
// the pager ends. Error streams are shown at the bottom of the screen under their title, their
// last lines first to go when space is short; the ruler below everything tells the lines in view.
//
// Keys: q, Q, ^C quit; j, Down, Enter, ^N, ^E one line down; k, Up, ^P, ^Y one line up; Space,
// f, Page Down, ^F a page down; b, Page Up, ^B a page up; d and u half a page; g, <, Home the
// top; G, >, End the bottom; h, l, Left, Right scroll sideways when lines are not wrapped.
//
// The terminal is always given back as it was: when the pager ends, when it fails, and when the
// process is ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT while the pager holds the screen (the
// handler restores the terminal, then the signal takes its earlier course).
//
// Threading: made on one thread, run on another; one full-screen pager at a time per process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "qvcli/output/builtin_pager.h"

namespace qv::cli {

class TerminalPager final : public BuiltinPager {
 public:
  // Opens the process's terminal; throws qv::Error when there is none.
  explicit TerminalPager(const BuiltinPagerOptions& options);
  ~TerminalPager() override;

  void add_stream(File read_end, std::string title) override;
  void add_error_stream(File read_end, std::string title) override;
  // Throws qv::Error when the terminal or a stream fails.
  void run() override;

 private:
  struct Stream;
  class Screen;

  // Reads what the streams have, waiting up to `timeout_ms` (-1: until something happens);
  // returns the keys typed meanwhile when `keys` is set.
  void pump(int timeout_ms, bool keys, std::string* typed);
  bool streams_open() const;
  // The screen rows all streams take at the terminal's width (stops counting past `limit`).
  std::size_t rows_needed(std::size_t width, std::size_t limit) const;
  void write_out();
  void full_screen();

  BuiltinPagerOptions options_;
  File tty_;
  std::vector<std::unique_ptr<Stream>> streams_;
};

}  // namespace qv::cli
