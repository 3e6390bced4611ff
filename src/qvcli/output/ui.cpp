/*
 * Routes printed text to wherever the program's two streams currently lead. The handle keeps that
 * destination in one variant, and current_stream() looks it up when a formatter or writer is made,
 * so replace_output() does not redirect those made earlier. Warnings and hints wrap such
 * formatters in writers that hold a label until destroyed. The configuration functions pick
 * formatter and pager and build the handle; the guard at the end bypasses it and writes to the
 * process's standard error.
 */
#include "qvcli/output/ui.h"

#include "qv/core/log.h"
#include "qv/core/overloaded.h"
#include "qv/core/process.h"
#include "qvcli/services/command_error.h"

namespace qv::cli {

namespace {

constexpr std::string_view kLogTarget = "qv_cli::ui";

}  // namespace

LabelledOutput::LabelledOutput(std::unique_ptr<Formatter> formatter, std::string_view label)
    : formatter_(std::move(formatter)) {
  formatter_->push_label(label);
}

LabelledOutput::~LabelledOutput() {
  // A moved-from object has a null formatter, so the label is popped once, by the object that
  // ended up owning the formatter.
  if (formatter_) formatter_->pop_label();
}

HeadedLabelledOutput::HeadedLabelledOutput(std::unique_ptr<Formatter> formatter,
                                           std::string_view label, std::string heading)
    : output_(std::move(formatter), label), heading_(std::move(heading)) {}

std::size_t HeadedLabelledOutput::write(std::string_view bytes) {
  if (heading_) {
    // The heading is taken out before it is written, so a failed attempt is not repeated: the next
    // write goes out without it. An empty first write also brings the heading out.
    const std::string heading = std::move(*heading_);
    heading_.reset();
    // This label ends with the block, so "Warning: " carries both `warning` and `heading`, while
    // the text after it carries `warning` alone.
    ScopedLabel label(formatter(), "heading");
    formatter().write_all(heading);
  }
  return output_.write(bytes);
}

Ui::Ui(FormatterFactory formatter_factory, PagerSettings pager, bool quiet, bool progress_indicator,
       TerminalStreams terminal, BuiltinPagerFactory builtin_pager)
    : terminal_(std::move(terminal)),
      output_(TerminalOutput{terminal_.out, terminal_.err}),
      pager_(std::move(pager)),
      formatter_factory_(std::move(formatter_factory)),
      quiet_(quiet),
      progress_indicator_(progress_indicator),
      builtin_pager_(std::move(builtin_pager)) {
  // With SIGPIPE ignored, writing to a pager that has quit fails with an error instead of ending
  // the process.
  qv::ignore_sigpipe();
}

std::shared_ptr<OutputStream> Ui::current_stream(bool error_stream) const {
  // An external pager has a single input, so results and messages share it. The null output
  // returns a typed null pointer because std::visit needs the same return type from every
  // alternative.
  return std::visit(
      Overloaded{
          [&](const TerminalOutput& o) { return error_stream ? o.err : o.out; },
          [&](const PagedOutput& o) { return o.pager.input(); },
          [&](const BuiltinPagedOutput& o) { return error_stream ? o.pager.err() : o.pager.out(); },
          [&](const NullOutput&) { return std::shared_ptr<OutputStream>(); },
      },
      output_);
}

std::unique_ptr<Formatter> Ui::make_stdout_formatter() {
  return formatter_factory_.new_formatter(std::make_unique<StreamWriter>(current_stream(false)));
}

std::unique_ptr<Formatter> Ui::make_stderr_formatter() {
  return formatter_factory_.new_formatter(std::make_unique<StreamWriter>(current_stream(true)));
}

StreamWriter Ui::stdout_target() { return StreamWriter(current_stream(false)); }

StreamWriter Ui::stderr_target() { return StreamWriter(current_stream(true)); }

std::unique_ptr<Writer> Ui::make_status_output() {
  if (quiet_) return std::make_unique<SinkWriter>();
  return std::make_unique<StreamWriter>(current_stream(true));
}

std::unique_ptr<Formatter> Ui::make_status_formatter() {
  if (quiet_) return nullptr;
  return make_stderr_formatter();
}

HeadedLabelledOutput Ui::make_warning_output() {
  return HeadedLabelledOutput(make_stderr_formatter(), "warning", "Warning: ");
}

LabelledOutput Ui::make_warning_output_no_heading() {
  return LabelledOutput(make_stderr_formatter(), "warning");
}

std::unique_ptr<Formatter> Ui::make_hint_formatter() {
  // Quiet hints still need a real formatter, since the labelled writers push a label on it
  // unconditionally; the sink drops the text.
  if (quiet_) return std::make_unique<PlainTextFormatter>(std::make_unique<SinkWriter>());
  return make_stderr_formatter();
}

HeadedLabelledOutput Ui::make_hint_output() {
  return HeadedLabelledOutput(make_hint_formatter(), "hint", "Hint: ");
}

LabelledOutput Ui::make_hint_output_no_heading() {
  return LabelledOutput(make_hint_formatter(), "hint");
}

bool Ui::use_progress_indicator() const {
  return std::holds_alternative<TerminalOutput>(output_) && !quiet_ && progress_indicator_ &&
         is_terminal(terminal_.err->fd());
}

void Ui::write_warning(std::string_view text) {
  make_warning_output().write_formatted("{}\n", text);
}

void Ui::write_hint(std::string_view text) { make_hint_output().write_formatted("{}\n", text); }

// A pager held by the old output passes to the caller; ignoring the result destroys it at once.
UiOutput Ui::replace_output(UiOutput output) { return std::exchange(output_, std::move(output)); }

FormatterFactory formatter_factory_for(const StackedConfig& config, ColorChoice choice,
                                       bool stdout_is_terminal) {
  switch (choice) {
    case ColorChoice::Always:
      return load_color_rules(config, false);
    case ColorChoice::Debug:
      return load_color_rules(config, true);
    case ColorChoice::Auto:
      if (stdout_is_terminal) return load_color_rules(config, false);
      return FormatterFactory::plain_text();
    case ColorChoice::Never:
      break;
  }
  return stdout_is_terminal ? FormatterFactory::sanitized() : FormatterFactory::plain_text();
}

PagerSettings pager_settings_from_config(const StackedConfig& config) {
  if (config_get_pagination(config, "ui.paginate") == PaginationChoice::Never) {
    return PagerDisabled{};
  }
  CommandNameAndArgs command = config_get_command(config, "ui.pager");
  // For a command not held as a plain string get_if gives null, and the command is external.
  // `text` points into `command`, so the move below must stay after this test.
  if (const auto* text = std::get_if<std::string>(&command); text && *text == ":builtin") {
    return PagerBuiltin{config_get_streampager(config, "ui.streampager")};
  }
  return PagerExternal{std::move(command)};
}

Ui ui_from_config(const StackedConfig& config, TerminalStreams terminal) {
  try {
    // Asked before `terminal` is moved into the handle at the end.
    const bool stdout_is_terminal = is_terminal(terminal.out->fd());
    const ColorChoice color = config_get_color_choice(config, "ui.color");
    FormatterFactory factory = formatter_factory_for(config, color, stdout_is_terminal);
    const bool quiet = config_get_bool(config, "ui.quiet");
    PagerSettings pager = pager_settings_from_config(config);
    const bool progress_indicator = config_get_bool(config, "ui.progress-indicator");
    return Ui(std::move(factory), std::move(pager), quiet, progress_indicator, std::move(terminal));
  } catch (const ConfigLookupError& e) {
    throw config_get_error_to_command_error(e);
  }
}

RestoreTextGuard::~RestoreTextGuard() {
  LogSpan span(LogLevel::Info, kLogTarget, "drop");
  // An exception leaving a destructor would end the process, so failures stop here. The explicit
  // flush lets a failing write-out surface inside this block.
  try {
    const std::shared_ptr<OutputStream> err = process_terminal_streams().err;
    StreamWriter writer(err);
    writer.write_all(text_);
    writer.flush();
  } catch (...) {
  }
}

}  // namespace qv::cli
