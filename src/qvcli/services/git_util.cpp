/*
 * Turns git's progress counters into a single redrawn terminal line, passes on its message lines
 * with control characters made visible, and reports the refs a push could not update. Progress is
 * summed, limited by the clock and written straight to the error stream, while messages and the
 * push report go through the output handle. The first drawn line also sets up the guard that
 * brings the cursor back, so drawing and clean-up share the same stream. Text from the remote goes
 * through `terminal_text` before it is written.
 */
#include "qvcli/services/git_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "qv/core/error.h"
#include "qv/core/symbol_quote.h"
#include "qvcli/output/terminal_text.h"

namespace qv::cli {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEraseToEndOfLine = "\x1b[K";
constexpr std::string_view kClearLine = "\x1b[2K";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kPadding = "        ";
constexpr auto kFirstDrawDelay = 250ms;
constexpr auto kRedrawInterval = std::chrono::nanoseconds(33'333'333);

// The partial cells of a bar, by eighths filled.
constexpr std::string_view kPartialCells[8] = {
    " ", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589",
};
constexpr std::string_view kFullCell = "\u2588";

// Compares against the room left above `a`, since the sum itself could wrap: with `a` one below
// the maximum and `b` 5, the room is 1 and the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The flush matters because progress lines end in a carriage return, not a newline, and must show
// before the next one comes.
void write_and_flush(const std::shared_ptr<OutputStream>& stream, std::string_view bytes) {
  StreamWriter writer(stream);
  writer.write_all(bytes);
  writer.flush();
}

void write_rejected_refs(
    Ui& ui, std::string_view warning,
    const std::vector<std::pair<GitRefNameBuf, std::optional<std::string>>>& refs,
    std::string_view hint) {
  ui.make_warning_output().write_formatted("{}\n", warning);
  for (const auto& [name, reason] : refs) {
    std::unique_ptr<Formatter> formatter = ui.make_stderr_formatter();
    formatter->write_all("  ");
    {
      // The label closes with this block, so the reason that follows is not styled as part of the
      // ref name.
      ScopedLabel label(*formatter, "git_ref");
      formatter->write_all(quote_revset_symbol(name.as_str()));
    }
    // The reason is the remote's text.
    if (reason) {
      formatter->write_formatted(" (reason: {})", terminal_text(*reason, TerminalTextForm::Line));
    }
    formatter->write_all("\n");
  }
  ui.make_hint_output().write_formatted("{}\n", hint);
}

}  // namespace

// The initialisers depend on the declaration order in the class: `clock_` is called for
// `next_draw_`, and `progress_on_` picks `line_suffix_`. The clock must therefore be callable from
// the start. The suffix views constants, so it stays valid when the printer is moved.
GitSidebandPrinter::GitSidebandPrinter(Ui& ui, ProgressClock clock)
    : ui_(&ui),
      clock_(std::move(clock)),
      err_(ui.terminal().err),
      progress_on_(ui.use_progress_indicator()),
      line_suffix_(progress_on_ ? kEraseToEndOfLine : kPadding),
      next_draw_(clock_() + kFirstDrawDelay) {}

void GitSidebandPrinter::report_progress(const GitProgress& progress) {
  if (!progress_on_) return;
  const auto now = clock_();
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // All four counters share one percentage: objects at 1 of 3 and deltas at 0 of 1 give 1 of 4, or
  // 25%.
  for (const GitProgressCount* count : {&progress.deltas, &progress.objects,
                                        &progress.counted_objects, &progress.compressed_objects}) {
    done = saturating_add(done, count->first);
    total = saturating_add(total, count->second);
  }
  const float fraction = total == 0 ? 0.0f : static_cast<float>(done) / static_cast<float>(total);
  // Tested before the clock, so that the finished line is cleared even inside the redraw interval.
  // The guard is kept, and the cursor stays hidden for a later phase.
  if (total != 0 && fraction == 1.0f) {
    buffer_.assign("\r");
    buffer_ += kClearLine;
    write_and_flush(err_, buffer_);
    return;
  }
  if (now < next_draw_) return;
  // Counted from this draw rather than from the old deadline, so a long pause is not followed by a
  // burst of lines.
  next_draw_ = now + kRedrawInterval;

  if (!guard_) {
    // The guard exists before the cursor is hidden, so there is no moment when it is hidden with
    // nothing to restore it. The lambda owns copies of the stream and the sequence instead of
    // using `this`, because the printer can be moved. It swallows errors as it may run while
    // another exception unwinds.
    guard_.emplace([err = err_, show = std::string(kShowCursor)] {
      try {
        write_and_flush(err, show);
      } catch (...) {
      }
    });
    try {
      write_and_flush(err_, kHideCursor);
    } catch (...) {
      // The cursor stays visible; the guard still shows it at the end, which does no harm.
    }
  }

  buffer_.assign("\r");
  fmt::format_to(std::back_inserter(buffer_), "{:>3.0f}% ", 100.0f * fraction);
  const std::optional<std::uint16_t> columns = terminal_columns();
  std::size_t width = 0;
  // The buffer holds six bytes here: "\r", three digits or spaces, "% ". With 20 columns that
  // leaves 20 - 6 - 1 = 13 cells; "\r" takes no column, so its byte and the extra 1 make room for
  // the two brackets. The test keeps the unsigned subtraction from wrapping: at seven columns or
  // fewer, or an unknown width, the bar is "[]".
  if (columns && *columns > buffer_.size() + 1) width = *columns - buffer_.size() - 1;
  buffer_ += '[';
  draw_progress_bar(fraction, buffer_, width);
  buffer_ += ']';
  buffer_ += kEraseToEndOfLine;
  buffer_ += '\r';
  write_and_flush(err_, buffer_);
}

void GitSidebandPrinter::local_sideband_message(
    std::string_view message, std::optional<GitSidebandLineTerminator> terminator) {
  write_sideband_line("git: ", message, terminator);
}

void GitSidebandPrinter::remote_sideband_message(
    std::string_view message, std::optional<GitSidebandLineTerminator> terminator) {
  write_sideband_line("remote: ", message, terminator);
}

void GitSidebandPrinter::write_sideband_line(std::string_view prefix, std::string_view message,
                                             std::optional<GitSidebandLineTerminator> terminator) {
  const std::string_view suffix = message.empty() ? std::string_view() : line_suffix_;
  // What the remote's hooks print (and what git prints of it) is outside text: a line of it must
  // not recolour, move the cursor or retitle the window. The line's own terminator is ours.
  const std::string shown = terminal_text(message, TerminalTextForm::Line);
  std::string line;
  line.reserve(prefix.size() + shown.size() + suffix.size() + 1);
  line.append(prefix).append(shown).append(suffix);
  // A missing terminator also gives a newline.
  line += terminator == GitSidebandLineTerminator::Cr ? '\r' : '\n';
  ui_->make_status_output()->write_all(line);
}

void draw_progress_bar(float fraction, std::string& buffer, std::size_t width) {
  // A NaN passes through the clamp, and its conversion to an integer is undefined: it draws as
  // nothing done, like a saturating conversion.
  fraction = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  // std::round rounds halves away from zero; the conversion saturates.
  const float scaled = std::round(fraction * static_cast<float>(width) * 8.0f);
  const std::size_t eighths = scaled >= static_cast<float>(std::numeric_limits<std::size_t>::max())
                                  ? std::numeric_limits<std::size_t>::max()
                                  : static_cast<std::size_t>(scaled);
  // For example, 0.5 of width 3 is 12 eighths: one full cell, the partial cell for 4 eighths, and
  // one space. The minimum keeps a saturated or rounded-up count inside the bar.
  const std::size_t full = std::min(eighths / 8, width);
  for (std::size_t i = 0; i < full; ++i) buffer += kFullCell;
  // A full bar has no room for a partial cell; the check also keeps `width - full - 1` from
  // wrapping.
  if (full < width) {
    buffer += kPartialCells[eighths % 8];
    buffer.append(width - full - 1, ' ');
  }
}

void report_push_stats(Ui& ui, const GitPushStats& stats) {
  if (!stats.rejected.empty()) {
    write_rejected_refs(
        ui, "The following references unexpectedly moved on the remote:", stats.rejected,
        "Try fetching from the remote, then make the bookmark point to where you "
        "want it to be, and push again.");
  }
  if (!stats.remote_rejected.empty()) {
    write_rejected_refs(ui, "The remote rejected the following updates:", stats.remote_rejected,
                        "Try checking if you have permission to push to all the bookmarks.");
  }
  if (!stats.unexported_bookmarks.empty()) {
    ui.make_warning_output().write_formatted(
        "{}\n", "The following bookmarks couldn't be updated locally:");
    for (const auto& [symbol, failure] : stats.unexported_bookmarks) {
      std::unique_ptr<Formatter> formatter = ui.make_stderr_formatter();
      formatter->write_all("  ");
      {
        ScopedLabel label(*formatter, "bookmark");
        formatter->write_all(
            quote_remote_revset_symbol(symbol.name.as_str(), symbol.remote.as_str()));
      }
      // Joins the failure and its causes on one line, as in ": Failed to set: lock exists".
      for (const std::string& message : error_chain(failure)) {
        formatter->write_all(": ");
        formatter->write_all(message);
      }
      formatter->write_all("\n");
    }
  }
}

}  // namespace qv::cli
