// The message of the workspace record store: the file `workspace_store/index` of a repository
// directory, one `Workspaces` message with no header.
//
// Field numbers:
//   Workspaces: 1 workspaces repeated Workspace
//   Workspace:  1 name string, 2 path bytes (the root directory's path as UTF-8 text)
// Empty texts are not written.
#pragma once

#include <string>
#include <vector>

#include "qv/proto/message.h"

namespace qv::proto::workspace_store {

struct Workspace {
  std::string name;
  // Bytes on the wire: whatever is stored decodes, and the reader decides what invalid UTF-8 means.
  std::string path;

  static constexpr auto kSchema =
      proto::schema("Workspace", proto::field<proto::String>(1, "name", &Workspace::name),
                    proto::field<proto::Bytes>(2, "path", &Workspace::path));
  bool operator==(const Workspace&) const = default;
};

struct Workspaces {
  std::vector<Workspace> workspaces;

  static constexpr auto kSchema = proto::schema(
      "Workspaces",
      proto::field<proto::Message<Workspace>>(1, "workspaces", &Workspaces::workspaces));
  bool operator==(const Workspaces&) const = default;
};

using proto::operator<<;

}  // namespace qv::proto::workspace_store

namespace qv::proto {

QV_PROTO_EXTERN_CODEC(workspace_store::Workspace);
QV_PROTO_EXTERN_CODEC(workspace_store::Workspaces);

}  // namespace qv::proto
