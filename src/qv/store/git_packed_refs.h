// Adding references to a Git directory's "packed-refs" file, and removing them from it, in one
// rewrite under the lock file Git uses for it, so that many references cost one file instead of
// one each (the library rewrites the whole file for each packed reference it deletes).
//
// The file (read with PackedRefsReader, git_ref_files.h): an optional header line "# pack-refs
// with:" followed by its traits, each followed by a space ("peeled", "fully-peeled", "sorted");
// then per reference a line "<40 hex digits> <name>", optionally followed by a line "^<40 hex
// digits>" (the commit an annotated tag peels to). A file whose header says "sorted" keeps its
// references in byte order of their names, and readers may search it; the lines of a file without
// that trait may come in any order.
//
// A loose reference file of the same name takes precedence over a packed line, so the loose files
// of the new names are looked at too, read as the listing reads them.
//
// Threading: no shared state. Other processes are kept out by "packed-refs.lock", taken with an
// exclusive create as Git takes it, and never removed when another writer's: it may be alive.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "qv/core/object_id.h"
#include "qv/store/git_repo.h"

namespace qv {

// Adds each (name, id) of `refs` (in name order, names unique) to the packed-refs file of the Git
// directory `common_dir` (creating the file, with all three traits, when there is none), unless
// a reference of that name exists already. One that exists must point at that id (it is left as
// it is); one that points elsewhere fails the call before anything is written (GitLibraryError,
// the library's "modified" code). The new file is flushed to stable storage before it replaces
// the old one. Returns false, having written nothing, when the file's lock is in place (another
// writer holds it, or one that ended part-way left it behind): the caller writes the references
// another way. Throws GitLibraryError: the file is damaged, or it cannot be read or written.
bool add_packed_refs(const std::filesystem::path& common_dir,
                     std::span<const std::pair<std::string, CommitId>> refs);

// Removes the entries named in `names` (unique) from the packed-refs file of `common_dir`, with
// their peeled lines, in one rewrite flushed to stable storage before it replaces the old file;
// a file that holds none of them, or no file, is left as it is. Returns false, having written
// nothing, when the file's lock is in place (as add_packed_refs). Loose files of those names are
// not touched. Throws GitLibraryError: the file is damaged, or it cannot be read or written.
bool remove_packed_refs(const std::filesystem::path& common_dir,
                        std::span<const std::string> names);

// The failure of creating `name` where a reference of that name points elsewhere (the library's
// "modified" code): "reference '<name>' points elsewhere".
GitLibraryError ref_points_elsewhere(const std::string& name);

}  // namespace qv
