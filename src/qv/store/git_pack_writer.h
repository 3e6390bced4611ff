// Writing Git objects as one pack: a pack file and its index in a repository's pack directory
// ("objects/pack"), named "pack-<checksum>.pack" and "pack-<checksum>.idx" after the pack's own
// checksum. Both are written to temporary files in that directory ("tmp_pack_*", "tmp_idx_*",
// which `git gc` removes when a writer left them behind), flushed to stable storage and moved
// into place, the index last: Git and the library see a pack once its index is there, and then
// every byte of both is on disk. Both are writers' files (core/file_util.h): marked and held from
// their creation until they are in place, the pack until its index is, so that a sweep of what
// our killed writers left (core/leftover_files.h) tells them from a live writer's and from Git's.
//
// Pack file (version 2): "PACK", the version and the object count (32-bit big-endian); per object
// a header and the zlib stream of its content; then the SHA-1 of everything before it (the pack's
// checksum). The header holds the type (commit 1, tree 2, blob 3, tag 4) in bits 4-6 of its first
// byte and the content's size in that byte's low 4 bits and 7 bits of each following byte, least
// significant first, every byte but the last with its top bit set. Objects are stored whole (no
// deltas).
//
// Index file (version 2, every integer big-endian): "\377tOc" and the version; 256 counts, the
// i-th the number of objects whose id's first byte is at most i; the 20-byte ids in ascending
// order; the CRC-32 of each object's bytes in the pack (header and zlib stream); each object's
// offset in the pack as 31 bits, or with the top bit set the position of its offset in a table of
// 64-bit offsets that follows; the pack's checksum; the SHA-1 of the index before it.
//
// Threading: a writer belongs to one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qv/core/object_id.h"
#include "qv/store/git_repo.h"

namespace qv {

class GitPackWriter {
 public:
  // Starts a pack of `object_count` objects in `pack_dir`. Throws PathOperationError.
  GitPackWriter(const std::filesystem::path& pack_dir, std::uint32_t object_count);
  ~GitPackWriter();
  GitPackWriter(const GitPackWriter&) = delete;
  GitPackWriter& operator=(const GitPackWriter&) = delete;

  // Adds the object whose id is `id` (20 bytes, computed by the caller from `type` and `data`).
  // Throws PathOperationError, or Error when the content cannot be compressed.
  void add(ByteView id, GitObjectType type, std::string_view data);
  // Writes the index once every announced object has been added, makes both files durable and
  // moves them into place; a pack of the same checksum already there is kept. Returns the
  // checksum's hex digits. Throws PathOperationError, also when the pack is gone once its index is
  // in place ("Could not keep the pack file ..."; the index this writer placed is removed again).
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv
