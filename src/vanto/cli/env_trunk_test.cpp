#include "vanto/cli/env_trunk.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qv/index/index_test_util.h"
#include "qv/op/view.h"
#include "qv/revset/revset_aliases.h"
#include "qv/revset/revset_lowering.h"
#include "qvcli/config/builtin_config.h"

namespace vanto {
namespace {

using qv::testing::test_commit_id;

const qv::CommitId kTrunk = test_commit_id(1);
const qv::CommitId kElsewhere = test_commit_id(2);

// `trunk()` as the configuration of a user who set nothing defines it.
std::string builtin_trunk_definition() {
  qv::StackedConfig config = qv::stacked_config_with_defaults();
  for (qv::ConfigLayer& layer : qv::cli::build_builtin_config_layers()) {
    qv::add_config_layer(config, std::move(layer));
  }
  return qv::config_get_string(config, "revset-aliases.'trunk()'");
}

std::vector<TrunkReference> references_of(const std::string& definition) {
  auto aliases = std::make_shared<qv::RevsetAliasDefinitions>();
  qv::define_revset_alias(*aliases, "trunk()", definition);
  qv::RevsetTextContext context;
  context.alias_table = aliases;
  context.lowering.workspace = qv::RevsetWorkspaceContext{qv::WorkspacePathBase{"/ws", "/ws"},
                                                          qv::WorkspaceNameBuf("default")};
  qv::ParseWarnings warnings;
  return trunk_references(*qv::parse_revset_text(warnings, "trunk()", context));
}

struct Bookmark {
  std::string name;
  qv::CommitId local;
  // Remote name to target.
  std::map<std::string, qv::CommitId> remotes;
};

qv::View view_of(const std::vector<Bookmark>& bookmarks) {
  qv::View view;
  for (const Bookmark& bookmark : bookmarks) {
    qv::view_set_local_bookmark(view, qv::RefName(bookmark.name),
                                qv::RefTarget::normal(bookmark.local));
    for (const auto& [remote, target] : bookmark.remotes) {
      qv::view_set_remote_bookmark(
          view, qv::RemoteRefSymbol{qv::RefName(bookmark.name), qv::RemoteName(remote)},
          qv::RemoteRef{qv::RefTarget::normal(target), qv::RemoteRefState::Tracked});
    }
  }
  return view;
}

// After a fast-forward merge of a-fix: both bookmarks, and both their branches on origin, sit on
// the trunk commit; a-fix sorts first.
const std::vector<Bookmark> kMerged = {
    {"a-fix", kTrunk, {{"origin", kTrunk}}},
    {"main", kTrunk, {{"origin", kTrunk}}},
    {"stack-1", kElsewhere, {{"origin", kElsewhere}}},
};

TEST(EnvTrunkTest, TheBookmarkThatIsTheTrunkOnTheRemoteIsChosen) {
  struct Case {
    const char* name;
    std::vector<Bookmark> bookmarks;
    std::optional<std::string> definition;  // of trunk(); none: no references at all
    std::map<std::string, std::string> default_branches;
    std::optional<std::string> expected;
  };
  const std::string builtin = builtin_trunk_definition();
  const std::vector<Case> cases = {
      {"built-in alias: main@origin is named", kMerged, builtin, {}, "main"},
      {"built-in alias: master on upstream, main@origin elsewhere",
       {{"a-fix", kTrunk, {{"upstream", kTrunk}}},
        {"main", kElsewhere, {{"origin", kElsewhere}}},
        {"master", kTrunk, {{"upstream", kTrunk}, {"origin", kElsewhere}}}},
       builtin,
       {},
       "master"},
      {"a remote bookmark named but not at the trunk there does not count",
       {{"a-fix", kTrunk, {{"origin", kTrunk}}}, {"main", kTrunk, {{"origin", kElsewhere}}}},
       "main@origin | a-fix@origin",
       {},
       "a-fix"},
      {"a local bookmark named", kMerged, "main", {}, "main"},
      {"a pattern of bookmarks", kMerged, "bookmarks(exact:\"main\")", {}, "main"},
      {"what the set excludes names no trunk", kMerged, "~a-fix@origin & main@origin", {}, "main"},
      {"the remote's default branch", kMerged, std::nullopt, {{"origin", "main"}}, "main"},
      {"nothing tells: the first in name order", kMerged, "root()", {}, "a-fix"},
      {"no local bookmark at the trunk",
       {{"main", kElsewhere, {{"origin", kTrunk}}}},
       builtin,
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrunkOnRemotes on_remotes;
    if (c.definition) on_remotes.references = references_of(*c.definition);
    on_remotes.default_branch = [&](std::string_view remote) -> std::optional<std::string> {
      auto it = c.default_branches.find(std::string(remote));
      if (it == c.default_branches.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(local_trunk_bookmark(view_of(c.bookmarks), kTrunk, on_remotes), c.expected);
  }
}

TEST(EnvTrunkTest, ALoneBookmarkAtTheTrunkAsksNothing) {
  TrunkOnRemotes on_remotes;
  on_remotes.default_branch = [](std::string_view remote) -> std::optional<std::string> {
    ADD_FAILURE() << "asked about " << remote;
    return std::nullopt;
  };
  EXPECT_EQ(local_trunk_bookmark(view_of({{"trunk", kTrunk, {}}, {"a", kElsewhere, {}}}), kTrunk,
                                 on_remotes),
            "trunk");
}

}  // namespace
}  // namespace vanto
