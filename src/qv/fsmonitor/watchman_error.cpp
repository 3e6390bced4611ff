/*
 * Builds the monitor's errors and renders them for debugging. Each factory joins a fixed sentence
 * naming the step to a copy of the error that stopped it, so a printed chain reads from step to
 * reason. debug_string maps the kind back to its variant name and leaves the rest of the text to
 * debug_variant.
 */
#include "qv/fsmonitor/watchman_error.h"

namespace qv::watchman {

// make_exception_ptr copies `cause`, so the new error stays valid after the caller's catch block
// has ended.
WatchmanError WatchmanError::connect(const WatchmanClientError& cause) {
  return WatchmanError(Kind::WatchmanConnectError, "Could not connect to Watchman",
                       std::make_exception_ptr(cause));
}

WatchmanError WatchmanError::canonicalize_root(const IoError& cause) {
  return WatchmanError(Kind::CanonicalizeRootError, "Could not canonicalize working copy root path",
                       std::make_exception_ptr(cause));
}

WatchmanError WatchmanError::resolve_root(const WatchmanClientError& cause) {
  return WatchmanError(Kind::ResolveRootError,
                       "Watchman failed to resolve the working copy root path",
                       std::make_exception_ptr(cause));
}

WatchmanError WatchmanError::query(const WatchmanClientError& cause) {
  return WatchmanError(Kind::WatchmanQueryError, "Failed to query Watchman",
                       std::make_exception_ptr(cause));
}

WatchmanError WatchmanError::trigger(const WatchmanClientError& cause) {
  return WatchmanError(Kind::WatchmanTriggerError, "Failed to register Watchman trigger",
                       std::make_exception_ptr(cause));
}

std::string WatchmanError::debug_string() const {
  switch (kind()) {
    case Kind::WatchmanConnectError:
      return debug_variant("WatchmanConnectError");
    case Kind::CanonicalizeRootError:
      return debug_variant("CanonicalizeRootError");
    case Kind::ResolveRootError:
      return debug_variant("ResolveRootError");
    case Kind::WatchmanQueryError:
      return debug_variant("WatchmanQueryError");
    case Kind::WatchmanTriggerError:
      return debug_variant("WatchmanTriggerError");
  }
  // Reached only if the kind is none of the five enumerators. Without a `default`, compilers can
  // warn when a new kind has no case.
  return "WatchmanError";
}

}  // namespace qv::watchman
