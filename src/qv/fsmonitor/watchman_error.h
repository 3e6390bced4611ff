// The one error type of the Watchman monitor: which step failed, with the error that made it fail
// as its cause. The message names the step only; the cause tells why.
//
// Threading: errors are immutable values.
#pragma once

#include <string>

#include "qv/core/file_util.h"
#include "qv/core/held_error.h"
#include "qv/fsmonitor/watchman_client.h"

namespace qv::watchman {

enum class WatchmanErrorKind {
  // "Could not connect to Watchman": finding or opening the socket.
  WatchmanConnectError,
  // "Could not canonicalize working copy root path".
  CanonicalizeRootError,
  // "Watchman failed to resolve the working copy root path": the watch-project command.
  ResolveRootError,
  // "Failed to query Watchman": the query command.
  WatchmanQueryError,
  // "Failed to register Watchman trigger": any of trigger-list, trigger and trigger-del.
  WatchmanTriggerError,
};

class WatchmanError : public VariantError<WatchmanErrorKind> {
 public:
  using Kind = WatchmanErrorKind;

  static WatchmanError connect(const WatchmanClientError& cause);
  static WatchmanError canonicalize_root(const IoError& cause);
  static WatchmanError resolve_root(const WatchmanClientError& cause);
  static WatchmanError query(const WatchmanClientError& cause);
  static WatchmanError trigger(const WatchmanClientError& cause);

  // "<Variant>(<debug form of the cause>)".
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

}  // namespace qv::watchman
