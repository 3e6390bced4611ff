#include "qvcli/services/cleanup_guard.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "qv/core/log.h"

namespace qv::cli {

namespace {

constexpr std::string_view kCleanupLogTarget = "qv_cli::cleanup_guard";

struct CleanupRegistry {
  std::mutex mutex;
  std::vector<std::optional<std::function<void()>>> slots;
  // Freed keys; the last one pushed is reused first.
  std::vector<std::size_t> free_keys;
};

// Never destroyed: guards may be dropped while the process's static objects are torn down.
CleanupRegistry& registry() {
  static auto* instance = new CleanupRegistry;
  return *instance;
}

}  // namespace

CleanupGuard::CleanupGuard(std::function<void()> callback) {
  CleanupRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.free_keys.empty()) {
    key_ = r.free_keys.back();
    r.free_keys.pop_back();
    r.slots[key_] = std::move(callback);
  } else {
    key_ = r.slots.size();
    r.slots.emplace_back(std::move(callback));
  }
}

CleanupGuard::CleanupGuard(CleanupGuard&& other) noexcept
    : key_(other.key_), active_(std::exchange(other.active_, false)) {}

CleanupGuard::~CleanupGuard() {
  if (!active_) return;
  LogSpan span(LogLevel::Info, kCleanupLogTarget, "drop");
  CleanupRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  std::optional<std::function<void()>> callback = std::exchange(r.slots[key_], std::nullopt);
  r.free_keys.push_back(key_);
  // Run under the lock: a second thread dropping its guard meanwhile waits until this one's
  // terminal clean-up is written.
  if (callback && *callback) {
    try {
      (*callback)();
    } catch (...) {
      // A callback has no way to report; a throwing one must not end the process from here.
    }
  }
}

}  // namespace qv::cli
