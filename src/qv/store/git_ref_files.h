// Listing the references a Git directory keeps as files: loose files under "refs/" and the
// "packed-refs" file, read directly instead of through the Git library, whose iterator copies the
// whole packed table for every listing.
//
// The results follow Git's rules: a loose reference shadows a packed one of the same name; a
// loose file that cannot be read or holds neither an id nor "ref:" and a name is a broken
// reference (git for-each-ref warns "ignoring broken ref"), listed as such and shadowing a packed
// entry of its name all the same; a loose "ref:" naming nothing is no reference; files ending in
// ".lock" are another writer's locks and never references; a packed entry carries its peeled
// commit when the file gives one ("^<id>" after it).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "qv/store/git_repo.h"

namespace qv {

// The references under `common_dir` whose names start with `prefix` (taken literally), in name
// order. Loose files are read before the packed file, so a concurrent `git pack-refs` (which
// writes the packed file before it removes loose ones) cannot hide a reference. Throws
// GitLibraryError when the packed file is damaged or a directory cannot be listed.
std::vector<GitRefInfo> list_ref_files(const std::filesystem::path& common_dir,
                                       std::string_view prefix);

}  // namespace qv
