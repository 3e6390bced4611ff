// Leftovers of our own writers that ended part-way (killed, or crashed): temporary files never
// moved into place, lock files of Git's kind (held by existing alone) never released, halves of
// pairs of files never completed.
//
// Other programs leave files of the same names in the same directories, and they may still be at
// work without holding them open: Git keeps "packed-refs.lock" and a reference's lock file closed
// while it rewrites, and `git index-pack` closes a pack before it moves its index into place; a
// process stopped there (Ctrl-Z, a debugger) may go on hours later. So a file is taken for a
// leftover only when it is sure to be one of ours whose writer has ended:
//   - it carries the writers' mark (core/file_util.h kWriterMark), which our writers give their
//     files in the step that creates them (for the Git library's lock files, at once after,
//     with the flock already held) and clear once the file is in place: no other program's file
//     has it, and such files are never removed here;
//   - no process holds its flock: our writers hold it from before the mark is on the file until
//     the file is in place or removed, and the system drops it when the writer ends, however it
//     ends; a writer that is stopped, of whatever user, keeps it;
//   - it has not been modified for kLeftoverAge (nor after the caller's cutoff).
// The sweep takes the file's flock itself and removes the file while holding it; a writer whose
// new file was removed in the moment before it took the flock finds it unlinked and makes another
// (TempFile). Lock files of ours (core/lock/fallback.h) are never leftovers: a file whose holder
// ended is taken over by the next one to lock.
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

// Removes the regular files directly in `dir` whose names `is_leftover` accepts, that carry the
// writers' mark, were last modified at or before `cutoff` and whose flock no process holds. A
// missing `dir` holds none; a file that is gone by the time it is removed counts as removed by
// someone else. Returns how many were removed. Throws PathError when `dir` cannot be listed or a
// file cannot be removed.
std::size_t remove_leftover_files(const std::filesystem::path& dir, const LeftoverName& is_leftover,
                                  std::chrono::system_clock::time_point cutoff);

// The cutoff of a sweep now: kLeftoverAge ago.
std::chrono::system_clock::time_point leftover_cutoff();

// The names ".tmp" and six more characters (core/file_util.h TempFile's default names).
bool is_temp_file_name(std::string_view name);

}  // namespace qv
