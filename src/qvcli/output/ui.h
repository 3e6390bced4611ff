// The output handle: the one way the program writes to the terminal. Built once from the layered
// configuration, it knows where the two streams go now (the terminal, a pager, or nowhere), which
// kind of formatter to make for them, what pager it may start, and the `ui.quiet` and
// `ui.progress-indicator` switches. It hands out formatters and plain writers for standard output
// and standard error, a status writer, and labelled writers for warnings ("Warning: ", label
// `warning`) and hints ("Hint: ", label `hint`).
//
// The colour decision looks only at whether standard output is a terminal, for both streams:
//   ui.color   terminal                 not a terminal
//   always     colour                   colour
//   debug      colour with label names  colour with label names
//   auto       colour                   plain text
//   never      sanitized                plain text
//
// Quiet output drops hints and status lines; warnings and the command's results are written.
//
// Threading: used by one thread at a time. Writers made while the output is the terminal hold the
// terminal stream's lock for their lifetime, so they must not outlive the handle or a switch of
// its output (request_pager, finalize_pager).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv/config/stacked_config.h"
#include "qvcli/output/builtin_pager.h"
#include "qvcli/cli/command_name_and_args.h"
#include "qvcli/config/config_records.h"
#include "qvcli/output/formatter.h"
#include "qvcli/output/pager.h"
#include "qvcli/output/terminal.h"
#include "qvcli/output/ui_message_sink.h"

namespace qv::cli {

// What request_pager may start.
struct PagerDisabled {
  bool operator==(const PagerDisabled&) const = default;
};
struct PagerBuiltin {
  StreampagerConfig settings;
  bool operator==(const PagerBuiltin&) const = default;
};
struct PagerExternal {
  CommandNameAndArgs command;
  bool operator==(const PagerExternal&) const = default;
};
using PagerSettings = std::variant<PagerDisabled, PagerBuiltin, PagerExternal>;

// Where the two streams go.
struct TerminalOutput {
  std::shared_ptr<OutputStream> out;
  std::shared_ptr<OutputStream> err;
};
struct PagedOutput {
  ExternalPager pager;
};
struct BuiltinPagedOutput {
  BuiltinPagerThread pager;
};
struct NullOutput {};
using UiOutput = std::variant<TerminalOutput, PagedOutput, BuiltinPagedOutput, NullOutput>;

// A formatter with one label pushed for the writer's lifetime.
class LabelledOutput : public Writer {
 public:
  LabelledOutput(std::unique_ptr<Formatter> formatter, std::string_view label);
  LabelledOutput(LabelledOutput&&) noexcept = default;
  LabelledOutput& operator=(LabelledOutput&&) = delete;
  // Pops the label, then drops the formatter.
  ~LabelledOutput() override;

  std::size_t write(std::string_view bytes) override { return formatter_->write(bytes); }
  void flush() override { formatter_->flush(); }
  Formatter& formatter() { return *formatter_; }

 private:
  std::unique_ptr<Formatter> formatter_;
};

// A LabelledOutput that writes its heading under the extra label `heading` before the first text
// written through it. One that is never written to writes nothing.
class HeadedLabelledOutput : public Writer {
 public:
  HeadedLabelledOutput(std::unique_ptr<Formatter> formatter, std::string_view label,
                       std::string heading);

  // When the heading cannot be written, the error is thrown and the text is not written.
  std::size_t write(std::string_view bytes) override;
  void flush() override { output_.flush(); }
  Formatter& formatter() { return output_.formatter(); }

 private:
  LabelledOutput output_;
  std::optional<std::string> heading_;
};

class Ui final : public UiMessageSink {
 public:
  // The output starts as the terminal: `terminal`'s streams. The built-in pager, when the
  // settings ask for it, is made by `builtin_pager`.
  Ui(FormatterFactory formatter_factory, PagerSettings pager, bool quiet, bool progress_indicator,
     TerminalStreams terminal = process_terminal_streams(),
     BuiltinPagerFactory builtin_pager = create_builtin_pager);
  Ui(Ui&&) noexcept = default;
  Ui& operator=(Ui&&) = delete;
  // A pager still running is finished (its input closed, then waited for) without messages.
  ~Ui() override = default;

  const FormatterFactory& formatter_factory() const { return formatter_factory_; }
  const PagerSettings& pager_settings() const { return pager_; }
  bool quiet() const { return quiet_; }
  const UiOutput& output() const { return output_; }
  const TerminalStreams& terminal() const { return terminal_; }

  std::unique_ptr<Formatter> make_stdout_formatter();
  std::unique_ptr<Formatter> make_stderr_formatter();
  // The current targets without a formatter: the terminal's stream (locked while the writer
  // lives), the pager's pipe, or a sink.
  StreamWriter stdout_target();
  StreamWriter stderr_target();
  // For progress and status lines: a sink when quiet, else the standard-error target.
  std::unique_ptr<Writer> make_status_output();
  // None when quiet.
  std::unique_ptr<Formatter> make_status_formatter();
  HeadedLabelledOutput make_warning_output();
  LabelledOutput make_warning_output_no_heading();
  // When quiet: a plain-text formatter on a sink.
  HeadedLabelledOutput make_hint_output();
  LabelledOutput make_hint_output_no_heading();

  // Whether progress lines may be drawn: on the terminal, not quiet, `ui.progress-indicator`
  // on, and standard error a terminal.
  bool use_progress_indicator() const;
  // Whether the formatters are colour formatters.
  bool color_enabled() const { return formatter_factory_.kind() == FormatterFactory::Kind::Color; }

  // "Warning: {text}" and "Hint: {text}" as lines; throw qv::IoError.
  void write_warning(std::string_view text) override;
  void write_hint(std::string_view text) override;

  // For the pager: replaces the output and returns the one it had.
  UiOutput replace_output(UiOutput output);
  // A fresh terminal output over the handle's terminal streams.
  TerminalOutput terminal_output() const { return {terminal_.out, terminal_.err}; }
  const BuiltinPagerFactory& builtin_pager_factory() const { return builtin_pager_; }

 private:
  // The stream of standard output or standard error now; null for the null output.
  std::shared_ptr<OutputStream> current_stream(bool error_stream) const;
  // The standard-error formatter, or one on a sink when quiet.
  std::unique_ptr<Formatter> make_hint_formatter();

  TerminalStreams terminal_;
  UiOutput output_;
  PagerSettings pager_;
  FormatterFactory formatter_factory_;
  bool quiet_;
  bool progress_indicator_;
  BuiltinPagerFactory builtin_pager_;
};

// Builds the handle: reads `ui.color` and (for colour) the `colors` rules, `ui.quiet`, the pager
// settings and `ui.progress-indicator`, in this order. The first read that fails is thrown as a
// configuration CommandError, with the hint naming the file the bad value came from.
Ui ui_from_config(const StackedConfig& config,
                  TerminalStreams terminal = process_terminal_streams());

// `ui.paginate` = "never" gives Disabled without reading more; otherwise `ui.pager`, where the
// plain string ":builtin" selects the built-in pager with the `ui.streampager` settings (the
// array [":builtin"] is an external command). Throws ConfigLookupError.
PagerSettings pager_settings_from_config(const StackedConfig& config);

// The formatter kind for a colour choice, by whether standard output is a terminal (table above).
// Reads the `colors` rules for the colour kinds; throws their ConfigLookupError.
FormatterFactory formatter_factory_for(const StackedConfig& config, ColorChoice choice,
                                       bool stdout_is_terminal);

// Writes its text to the process's standard error when destroyed (failures ignored): restores the
// terminal after progress drawing.
class RestoreTextGuard {
 public:
  explicit RestoreTextGuard(std::string text) : text_(std::move(text)) {}
  ~RestoreTextGuard();
  RestoreTextGuard(const RestoreTextGuard&) = delete;
  RestoreTextGuard& operator=(const RestoreTextGuard&) = delete;

 private:
  std::string text_;
};

}  // namespace qv::cli
