/*
 * Translates the streampager settings into the built-in pager's own options, and creates the
 * terminal pager behind the abstract interface. The two functions share no state; a caller passes
 * the result of the first to the second.
 */
#include "qvcli/output/builtin_pager.h"

#include "qvcli/output/terminal_pager.h"

namespace qv::cli {

BuiltinPagerOptions builtin_pager_options(const StreampagerConfig& settings) {
  BuiltinPagerOptions options;
  switch (settings.interface) {
    case StreampagerAlternateScreenMode::QuitIfOnePage:
      options.mode = BuiltinPagerMode::Hybrid;
      break;
    case StreampagerAlternateScreenMode::FullScreenClearOutput:
      options.mode = BuiltinPagerMode::FullScreen;
      break;
    case StreampagerAlternateScreenMode::QuitQuicklyOrClearOutput:
      options.mode = BuiltinPagerMode::Delayed;
      // Only this mode sets a delay, stored as 2000 milliseconds; the others keep the default of
      // zero.
      options.delay = std::chrono::seconds(2);
      break;
  }
  switch (settings.wrapping) {
    case StreampagerWrappingMode::None:
      options.wrapping = BuiltinPagerWrapping::None;
      break;
    case StreampagerWrappingMode::Word:
      options.wrapping = BuiltinPagerWrapping::Word;
      break;
    case StreampagerWrappingMode::Anywhere:
      options.wrapping = BuiltinPagerWrapping::Anywhere;
      break;
  }
  options.show_ruler = settings.show_ruler;
  // Fixed here, since no setting is consulted for it.
  options.scroll_past_eof = false;
  return options;
}

// The signature matches BuiltinPagerFactory, so this function can be passed as one.
std::unique_ptr<BuiltinPager> create_builtin_pager(const BuiltinPagerOptions& options) {
  return std::make_unique<TerminalPager>(options);
}

}  // namespace qv::cli
