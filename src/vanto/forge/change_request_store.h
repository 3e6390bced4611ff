// The change-request store: which change request belongs to which bookmark, kept in the file
// "change_requests.pb" of the program's "vanto" directory inside the repository directory. The
// stack commands load it once at their start and save it once at their end.
//
// File format: one protobuf message (proto3), no header:
//   ChangeRequests: 1 by_bookmark map<string, ForgeMeta>
//   ForgeMeta:      oneof forge: 10 github GitHubMeta, 11 gitlab GitLabMeta; 1-9 unused
//   GitHubMeta:     1 number uint64, 2 source_branch string, 3 target_branch string,
//                   4 source_repo string, 5 target_repo string, 6 graphql_id string,
//                   7 comment_id optional uint64
//   GitLabMeta:     1 id uint64, 2 iid uint64, 3 source_branch string, 4 target_branch string,
//                   5 source_project_id optional uint64, 6 comment_id optional uint64
// A record without forge data is a map entry without a value. Unknown fields are read past and
// dropped on the next save.
//
// Saving takes the lock file "change_requests.pb.lock" beside the store, writes a temporary file
// and renames it over the store, so a reader never sees a partial file and a failed save leaves
// the previous file as it was. Loading takes no lock.
//
// Threading: no shared state. Concurrent saves from several processes are serialised by the lock
// file. save_change_requests replaces the whole file (the later save wins);
// save_change_request_changes applies one command's changes to what the file holds under the
// lock, so that nothing another command saved is lost.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "qv/proto/message.h"
#include "vanto/forge/change_request_store_error.h"
#include "vanto/forge/forge_meta.h"

namespace vanto {

inline constexpr std::string_view kChangeRequestsFile = "change_requests.pb";

// The stored messages around the records of forge_meta.h.
namespace stored {

using qv::proto::operator<<;

struct ForgeMeta {
  vanto::ForgeMeta forge;

  static constexpr auto kSchema = qv::proto::schema(
      "ForgeMeta",
      qv::proto::oneof(
          "forge", &ForgeMeta::forge,
          qv::proto::alternative<qv::proto::Message<vanto::GitHubMeta>>(10, "Github"),
          qv::proto::alternative<qv::proto::Message<vanto::GitLabMeta>>(11, "Gitlab")));
  bool operator==(const ForgeMeta&) const = default;
};

struct ChangeRequests {
  std::map<std::string, ForgeMeta> by_bookmark;

  static constexpr auto kSchema = qv::proto::schema(
      "ChangeRequests",
      qv::proto::field<qv::proto::Map<qv::proto::String, qv::proto::Message<ForgeMeta>>>(
          1, "by_bookmark", &ChangeRequests::by_bookmark));
  bool operator==(const ChangeRequests&) const = default;
};

}  // namespace stored

// Creates `dir`/vanto and its missing parents and returns its path. Throws
// ChangeRequestStoreError (Io).
std::filesystem::path ensure_store_dir(const std::filesystem::path& dir);

// The records of `store_dir`/change_requests.pb; none when the file does not exist. Throws
// ChangeRequestStoreError (Io, Decode).
ChangeRequests load_change_requests(const std::filesystem::path& store_dir);

// Replaces `store_dir`/change_requests.pb with `records`. Throws ChangeRequestStoreError (Lock,
// Io); on failure the previous file is untouched.
void save_change_requests(const std::filesystem::path& store_dir, const ChangeRequests& records);

// Saves what a command changed since it loaded `loaded`: under the store's lock the file is read
// again, the records of `current` that are new or differ from `loaded` are put in, the names of
// `loaded` that `current` lacks are removed, and the result is written. Records that another
// command saved in the meantime stay. Returns what was written. Throws ChangeRequestStoreError
// (Lock, Io, Decode); on failure the previous file is untouched.
ChangeRequests save_change_request_changes(const std::filesystem::path& store_dir,
                                           const ChangeRequests& loaded,
                                           const ChangeRequests& current);

// The file's bytes for `records`, and back. Decoding throws ChangeRequestStoreError (Decode).
std::string encode_change_requests(const ChangeRequests& records);
ChangeRequests decode_change_requests(std::string_view bytes);

}  // namespace vanto
