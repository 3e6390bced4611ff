/*
 * Declares the arguments of `help`: either a list of subcommand names or one topic given with `-k`
 * or `--keyword`. A constant table holds the topics and their descriptions, and the value parser
 * for the keyword is made from it when the record is first set up. The record is then applied to
 * the command passed in.
 */
#include <string>
#include <string_view>
#include <vector>

#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

struct HelpTopic {
  std::string_view name;
  std::string_view description;
};

// The topics `qv help -k` knows, in the order they are listed.
constexpr HelpTopic kHelpTopics[] = {
    {"bookmarks", "Named pointers to revisions (similar to Git's branches)"},
    {"config", "How and where to set configuration options"},
    {"filesets", "A functional language for selecting a set of files"},
    {"glossary", "Definitions of various terms"},
    {"revsets", "A functional language for selecting a set of revision"},
    {"templates", "A functional language to customize command output"},
    {"tutorial", "Show a tutorial to get started with qv"},
};

// Fills two lists in table order, one with descriptions and one with bare names. `help -k revset`
// is refused with the names in that order and a tip for `revsets`; `Revsets` is refused too, as
// case counts.
ValueParser help_topic_value() {
  std::vector<PossibleValue> values;
  std::vector<std::string> names;
  for (const HelpTopic& topic : kHelpTopics) {
    values.push_back({.name = std::string(topic.name), .help = std::string(topic.description)});
    // `emplace_back` is needed, because a string_view turns into a std::string only explicitly.
    names.emplace_back(topic.name);
  }
  return ValueParser::enumerated(std::move(values), std::move(names), "help topic");
}

}  // namespace

Command help_args_define(Command command) {
  // The conflict stands on `keyword` only, yet it is reported whichever argument is typed first.
  static const RecordSpec spec = {
      .name = "HelpArgs",
      .fields =
          {
              ArgSpec{.id = "command",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .help = "Print help for the subcommand(s)"},
              ArgSpec{.id = "keyword",
                      .long_name = "keyword",
                      .short_name = 'k',
                      .kind = ArgKind::One,
                      .value = help_topic_value(),
                      .conflicts = {"command"},
                      .help = "Show help for keywords instead of commands"},
          },
      .about = "Print this message or the help of the given subcommand(s)",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
