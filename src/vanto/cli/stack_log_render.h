// Drawing `stack log`: one graph row per bookmark, stack tops first and the trunk bookmark last,
// each row with the bookmark's name, its change request (a status pill and a link, or the stored
// record's id when the state is unknown), a rebase warning, and the change request's title on a
// second line.
//
// The drawing is built in memory and written to standard output in one piece, so a failure part
// way through shows nothing. Every label is pushed below `vanto`, and the program's default colour
// table for the output fidelity sits below the user's `[colors]`, which therefore wins.
//
// Text from a forge (titles, references, URLs) and bookmark names are written with escape bytes
// made visible whatever the formatter, so a forge cannot drive the terminal. A URL becomes a
// terminal hyperlink only when it holds no control byte; otherwise it is shown as text.
//
// Threading: runs on the caller's thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qv/config/stacked_config.h"
#include "qv/core/object_id.h"
#include "qv/revset/repo_access.h"
#include "qvcli/output/formatter.h"
#include "qvcli/output/ui.h"
#include "vanto/cli/tool_cli.h"
#include "vanto/forge/bookmark_graph.h"
#include "vanto/forge/forge.h"
#include "vanto/forge/forge_meta.h"

namespace vanto {

// A bookmark's change request as fetched, or the text of the error that fetching it gave.
using ChangeRequestLookup = std::variant<std::unique_ptr<ChangeRequest>, std::string>;
using ChangeRequestStatuses = std::map<std::string, ChangeRequestLookup>;

// What the drawing reads of the command's environment.
struct StackLogContext {
  const qv::RepoAccess& repository;
  const qv::StackedConfig& config;
  const qv::cli::FormatterFactory& formatter_factory;
  OutputFidelity fidelity = OutputFidelity::Modern;
};

struct StackLogInputs {
  // Stack bottoms first.
  std::span<const BookmarkNode* const> order;
  const BookmarkGraph& graph;
  const std::optional<std::string>& trunk_bookmark;
  const ChangeRequests& records;
  const ChangeRequestStatuses& statuses;
  const std::optional<qv::CommitId>& current_commit;
  const std::set<std::string>& needs_rebase;
};

// The default `[colors]` tables of the two fidelities.
extern const std::string_view kStackLogModernColors;
extern const std::string_view kStackLogClassicColors;

// The whole drawing. Throws the colour table's configuration errors and the formatters' and the
// graph renderer's write errors.
std::string draw_stack_log(const StackLogContext& context, const StackLogInputs& inputs);

// Draws and writes the drawing to the Ui's standard output, then flushes it.
void render_stack_log(const StackLogContext& context, qv::cli::Ui& ui,
                      const StackLogInputs& inputs);

// `state_index`: the ChangeRequestState's number, or 4 for a state that is not known.
void write_status_pill(qv::cli::Formatter& formatter, int state_index, bool classic);

// The record's short id: the pull request's number, "!" and the merge request's iid, or "?".
std::string change_request_record_id(const ForgeMeta& meta);

}  // namespace vanto
