#include "qv/working_copy/symlink_support.h"

#include <atomic>

namespace qv {

namespace {
// -1: the platform's own answer; 0 or 1: set by a ScopedSymlinkSupport.
std::atomic<int> g_override{-1};
}  // namespace

bool symlinks_allowed_by_developer_mode() { return g_override.load() != 0; }

ScopedSymlinkSupport::ScopedSymlinkSupport(bool supported)
    : previous_(g_override.exchange(supported ? 1 : 0)) {}

ScopedSymlinkSupport::~ScopedSymlinkSupport() { g_override.store(previous_); }

}  // namespace qv
