// Leftovers of writers that ended part-way (killed, or crashed): temporary files never moved into
// place, lock files of Git's kind (held by existing alone) never released, halves of pairs of
// files never completed.
//
// A writer keeps the files it is writing open, and writes and moves them within moments, so a
// file is taken for a leftover only when both hold:
//   - it has not been modified for kLeftoverAge (git's own pruning waits for an age too), and
//   - no process has it open. Open files are looked up in /proc/<pid>/fd of every process this
//     user may look at (all of them for root), by device and inode; a writer of this user that
//     is stopped or stuck for longer than the age still keeps its files. This is looked up only
//     when some file is old enough, so that a sweep that finds nothing costs one listing.
// Lock files of ours (core/lock/fallback.h) are never leftovers: a live holder keeps its flock,
// and a file whose holder ended is taken over by the next one to lock.
//
// Threading: no shared state; a sweep runs on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace qv {

// How long a leftover goes unmodified before a sweep removes it.
inline constexpr std::chrono::hours kLeftoverAge{1};

// Whether a name in the directory swept is one a writer leaves behind (given the directory and
// the name).
using LeftoverName = std::function<bool(const std::filesystem::path& dir, std::string_view name)>;

// Removes the regular files directly in `dir` whose names `is_leftover` accepts, that were last
// modified at or before `cutoff` and that no process has open. A missing `dir` holds none; a file
// that is gone by the time it is removed counts as removed by someone else. Returns how many were
// removed. Throws PathError when `dir` cannot be listed or a file cannot be removed.
std::size_t remove_leftover_files(const std::filesystem::path& dir, const LeftoverName& is_leftover,
                                  std::chrono::system_clock::time_point cutoff);

// The cutoff of a sweep now: kLeftoverAge ago.
std::chrono::system_clock::time_point leftover_cutoff();

// The names ".tmp" and six more characters (core/file_util.h TempFile's default names).
bool is_temp_file_name(std::string_view name);

}  // namespace qv
