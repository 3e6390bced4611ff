// The metadata of a per-repository configuration directory, stored as "metadata.binpb" beside
// that directory's config.toml. It records where the repository was when the metadata was last
// written, so that a moved or copied repository can be told apart from the original.
//
// Field numbers: 1 path optional bytes: the repository directory's path as UTF-8 text; absent
// when that path is not valid Unicode. Encoded, an absent path is the empty message.
#pragma once

#include <optional>
#include <string>

#include "qv/proto/message.h"

namespace qv::proto {

struct ConfigMetadata {
  // Bytes, not string: whatever is on disk decodes, and the reader decides what invalid UTF-8
  // means.
  std::optional<std::string> path;

  static constexpr auto kSchema =
      proto::schema("ConfigMetadata", proto::field<proto::Bytes>(1, "path", &ConfigMetadata::path));
  bool operator==(const ConfigMetadata&) const = default;
};

// Compiled once, in config_metadata.cpp.
QV_PROTO_EXTERN_CODEC(ConfigMetadata);

}  // namespace qv::proto
