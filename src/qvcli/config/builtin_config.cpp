/*
 * Holds the default configuration as TOML texts and turns them into layers of source Default. One
 * fixed array orders the texts, and a text's position there is also its index in the cache of
 * parsed layers and in the list of output layers, so the three must change together. Callers get
 * either freshly parsed layers of their own or handles to cached immutable ones, and both ways go
 * through the same parsing helper. The cache fills one text at a time, so asking for the output
 * layers leaves the other texts unparsed.
 */
#include "qvcli/config/builtin_config.h"

#include <memory>
#include <mutex>

#include "qv/core/error.h"

namespace qv::cli {

// Defined in builtin_templates.cpp.
extern const std::string_view kBuiltinTemplatesText;

namespace {

// Keys with a space must be quoted, as a bare TOML key cannot hold one. A value is either a colour
// name or a table with attributes, and a higher layer that sets the same key replaces the whole
// value: 'blue' for "error heading" also drops its bold. The tests expect 106 rules here, so
// adding or removing one means changing that number in both places.
constexpr std::string_view kColorsText = R"toml([colors]
error = { fg = "default", bold = true }
warning = { fg = "default", bold = true }
error_source = { fg = "default" }
hint = { fg = "default" }
"error heading" = { fg = "red", bold = true }
"error_source heading" = { bold = true }
"warning heading" = { fg = "yellow", bold = true }
"hint heading" = { fg = "cyan", bold = true }

conflict_description = "yellow"
"conflict_description difficult" = "red"

commit_id = "blue"
change_id = "magenta"
change_offset = { bold = true }

# Unique prefixes and the rest of each id
prefix = { bold = true }
rest = "bright black"
divergent = "magenta"
"mutable divergent" = "red"
"mutable divergent change_id" = "red"
"hidden prefix" = "default"

author = "yellow"
committer = "yellow"
timestamp = "cyan"
working_copies = "green"
bookmark = "magenta"
bookmarks = "magenta"
local_bookmarks = "magenta"
remote_bookmarks = "magenta"
tag = "magenta"
tags = "magenta"
git_ref = "green"
git_refs = "green"
git_head = "green"
separator = "bright black"
root = "green"
empty = "green"
"empty description placeholder" = "green"
"description placeholder" = "yellow"
elided = "bright black"
conflict = "red"
placeholder = "red"

working_copy = { bold = true }
"working_copy commit_id" = "bright blue"
"working_copy change_id" = "bright magenta"
"working_copy mutable divergent" = "bright red"
"working_copy mutable divergent change_id" = "bright red"
"working_copy author" = "yellow"
"working_copy committer" = "yellow"
"working_copy timestamp" = "bright cyan"
"working_copy working_copies" = "bright green"
"working_copy bookmark" = "bright magenta"
"working_copy bookmarks" = "bright magenta"
"working_copy local_bookmarks" = "bright magenta"
"working_copy remote_bookmarks" = "bright magenta"
"working_copy tag" = "bright magenta"
"working_copy tags" = "bright magenta"
"working_copy git_ref" = "bright green"
"working_copy git_refs" = "bright green"
"working_copy divergent" = "bright magenta"
"working_copy empty" = "bright green"
"working_copy empty description placeholder" = "bright green"
"working_copy description placeholder" = "yellow"
"working_copy conflict" = "bright red"
"working_copy placeholder" = "bright red"

"config_list name" = "green"
"config_list value" = "yellow"
"config_list source" = "blue"
"config_list path" = "magenta"
"config_list overridden" = "bright black"
"config_list overridden name" = "bright black"
"config_list overridden value" = "bright black"
"config_list overridden source" = "bright black"
"config_list overridden path" = "bright black"

"diff header" = "yellow"
"diff empty" = "cyan"
"diff binary" = "cyan"
"diff file_header" = { bold = true }
"diff hunk_header" = "cyan"
"diff removed" = { fg = "red" }
"diff added" = { fg = "green" }
"diff token" = { underline = true }
"diff modified" = "cyan"
"diff renamed" = "cyan"
"diff copied" = "green"
"diff untracked" = "magenta"
"diff access-denied" = { bg = "red" }
"diff context line_number" = { dim = true }

"node elided" = { fg = "bright black" }
"node working_copy" = { fg = "green", bold = true }
"node current_operation" = { fg = "green", bold = true }
"node immutable" = { fg = "bright cyan", bold = true }
"node conflicted" = { fg = "red", bold = true }

"operation id" = "blue"
"operation user" = "yellow"
"operation time" = "cyan"
"operation tags" = "magenta"
"operation current_operation" = { bold = true }
"operation current_operation id" = "bright blue"
"operation current_operation user" = "yellow"
"operation current_operation time" = "bright cyan"
"operation current_operation tags" = "bright magenta"

"signature display" = "yellow"
"signature key" = "cyan"
"signature status good" = "green"
"signature status unknown" = "yellow"
"signature status bad" = "red"
"signature status invalid" = "red"
)toml";

// Sets neither `ui` nor `colors`, so index 1 is absent from kOutputLayerIndexes. A key of one of
// those tables added here would not reach output handles until the index is listed there too.
constexpr std::string_view kHintsText = R"toml([hints]
resolving-conflicts = true
)toml";

// Tool arguments name the files and values handed to each run; they are replaced when the tool is
// started.
constexpr std::string_view kMergeToolsText = R"toml([merge-tools.diffedit3]
program = "diffedit3"
edit-args = ["$left", "$right", "$output", "--port", "17376-17380", "--port", "0"]
diff-args = ["$left", "$right", "--port", "17376-17380", "--port", "0"]

[merge-tools.diffedit3-ssh]
program = "diffedit3"
edit-args = ["$left", "$right", "$output", "--port", "17376-17380", "--no-browser"]
diff-args = ["$left", "$right", "--port", "17376-17380", "--no-browser"]

[merge-tools.difft]
edit-args = []
diff-args = ["--color=always", "--width=$width", "$left", "$right"]

[merge-tools.kdiff3]
edit-args = ["--merge", "--cs", "CreateBakFiles=0", "$left", "$right"]
merge-args = ["$base", "$left", "$right", "-o", "$output", "--auto"]

[merge-tools.meld]
edit-args = ["$left", "$right"]
merge-args = ["$left", "$base", "$right", "-o", "$output", "--auto-merge"]

[merge-tools.meld-3]
program = "meld"
edit-args = ["$left", "$output", "$right", "-o", "$output"]
diff-args = ["$left", "$right"]

[merge-tools.mergiraf]
program = "mergiraf"
edit-args = []
diff-args = []
merge-args = ["merge", "$base", "$left", "$right", "-o", "$output", "-l", "$marker_length", "-p", "$path", "--fast"]
merge-conflict-exit-codes = [1]

[merge-tools.smerge]
edit-args = []
diff-args = []
merge-args = ["mergetool", "$base", "$left", "$right", "-o", "$output"]
conflict-marker-style = "git"

[merge-tools.vimdiff]
program = "vim"
edit-args = ["-f", "-d", "$left", "$right"]
diff-args = []
merge-args = ["-f", "-d", "$output", "-M", "$left", "$base", "$right", "-c", "wincmd J", "-c", "set modifiable", "-c", "set write", "-c", "/<<<<<</+2"]
merge-tool-edits-conflict-markers = true

[merge-tools.vscode]
program = "code"
edit-args = []
diff-args = ["--diff", "$left", "$right", "--wait"]
merge-args = ["--wait", "--merge", "$left", "$right", "$base", "$output"]
merge-tool-edits-conflict-markers = true
conflict-marker-style = "git"
diff-invocation-mode = "file-by-file"

[merge-tools.vscodium]
program = "codium"
edit-args = []
diff-args = ["--diff", "$left", "$right", "--wait"]
merge-args = ["--wait", "--merge", "$left", "$right", "$base", "$output"]
merge-tool-edits-conflict-markers = true
conflict-marker-style = "git"
diff-invocation-mode = "file-by-file"
)toml";

// Sets `ui`, which makes index 3 one of the output layers. The dotted key `graph.style` already
// defines the table `ui.graph`, so a separate [ui.graph] header further down would be invalid
// TOML, and a text that fails to parse stops the process. The editor is left to the platform text.
constexpr std::string_view kGeneralText = R"toml([aliases]
b = ["bookmark"]
ci = ["commit"]
desc = ["describe"]
st = ["status"]

[diff.color-words]
conflict = "materialize"
max-inline-alternation = 3
context = 3

[diff.git]
context = 3

[experimental-advance-branches]
enabled-branches = []
disabled-branches = []

[git]
colocate = true
private-commits = "none()"
push-new-bookmarks = false
sign-on-push = false
track-default-bookmark-on-clone = true

[ui]
color = "auto"
diff-formatter = ":color-words"
diff-instructions = true
graph.style = "curved"
pager = { command = ["less", "-FRX"], env = { LESSCHARSET = "utf-8" } }
paginate = "auto"
progress-indicator = true
quiet = false
log-word-wrap = false
log-synthetic-elided-nodes = true
conflict-marker-style = "diff"
show-cryptographic-signatures = false
bookmark-list-sort-keys = ["name"]
tag-list-sort-keys = ["name"]
revsets-use-glob-by-default = true

[ui.movement]
edit = false

# The built-in pager
[ui.streampager]
interface = "quit-if-one-page"
wrapping = "anywhere"
show-ruler = true

[snapshot]
max-new-file-size = "1MiB"
auto-track = "all()"
auto-update-stale = false

[split]
legacy-bookmark-behavior = true
)toml";

// Alias names are quoted because they contain parentheses. The aliases build on each other by
// name: mutable() negates immutable(), which rests on immutable_heads(), which stands for
// builtin_immutable_heads(), which uses trunk(). Redefining immutable_heads() therefore also
// changes what `fix`, `sign` and `log` select, while the default set can still be named through
// builtin_immutable_heads().
constexpr std::string_view kRevsetsText = R"toml([revsets]
fix = "reachable(@, mutable())"
simplify-parents = "reachable(@, mutable())"
log = "present(@) | ancestors(immutable_heads().., 2) | trunk()"
log-graph-prioritize = "present(@)"
sign = "reachable(@, mutable())"

[revset-aliases]
# The first of these remote bookmarks that exists; the root commit when none does.
'trunk()' = '''
latest(
  remote_bookmarks(exact:"main", exact:"origin") |
  remote_bookmarks(exact:"master", exact:"origin") |
  remote_bookmarks(exact:"trunk", exact:"origin") |
  remote_bookmarks(exact:"main", exact:"upstream") |
  remote_bookmarks(exact:"master", exact:"upstream") |
  remote_bookmarks(exact:"trunk", exact:"upstream") |
  root()
)
'''
'builtin_immutable_heads()' = "trunk() | tags() | untracked_remote_bookmarks()"
'immutable_heads()' = "builtin_immutable_heads()"
'immutable()' = "::(immutable_heads() | root())"
'mutable()' = "~immutable()"
'visible()' = "::visible_heads()"
'hidden()' = "~visible()"
)toml";

// Linux: no pager beyond the general default; "vi" when no editor is configured anywhere else.
constexpr std::string_view kPlatformText = R"toml([ui]
editor = "vi"
)toml";

}  // namespace

// The positions are relied on elsewhere: 0 colours, 1 hints, 2 tools, 3 general, 4 revision sets,
// 5 templates, 6 platform. Reordering or inserting a text means updating kOutputLayerIndexes and
// each array size of 7.
const std::array<std::string_view, 7>& builtin_config_texts() {
  // Built on the first call because the templates text is defined in another source file: its
  // value is not a constant expression here, and a namespace-scope array could copy it before it
  // is initialised.
  static const std::array<std::string_view, 7> kTexts = {
      kColorsText,           kHintsText,    kMergeToolsText, kGeneralText, kRevsetsText,
      kBuiltinTemplatesText, kPlatformText,
  };
  return kTexts;
}

namespace {

// The texts that set keys of the tables `ui` and `colors`: colours, general settings, platform.
constexpr std::array<std::size_t, 3> kOutputLayerIndexes = {0, 3, 6};

// The single place where a text becomes a layer, so the fresh and the shared layers cannot differ
// in source or in how a failure is handled.
ConfigLayer parse_builtin_text(std::string_view text) {
  try {
    return parse_config_layer(ConfigSource::Default, text);
  } catch (const ConfigLayerLoadError&) {
    // The texts are compiled in, so a parse failure is a programming error and not something a
    // user could correct. This call must not return, since the function has no layer to give back
    // after it.
    invariant_failed("the built-in configuration texts must parse");
  }
}

// Each text is parsed when a caller first needs its layer: a process that builds only an output
// handle never parses the templates, the largest text by far.
const std::shared_ptr<const ConfigLayer>& shared_builtin_layer(std::size_t index) {
  // One flag for each text lets a caller parse index 0 without parsing or waiting for index 5. The
  // index must be below 7, as the array access is not checked.
  static std::array<std::once_flag, 7> parsed;
  static std::array<std::shared_ptr<const ConfigLayer>, 7> layers;
  // Concurrent first callers for the same index wait here until the one parse is done, and then
  // see its result. Should the lambda throw, the flag stays unset and the next caller tries again.
  std::call_once(parsed[index], [index] {
    layers[index] =
        std::make_shared<const ConfigLayer>(parse_builtin_text(builtin_config_texts()[index]));
  });
  // The slot is written only inside its call_once, so after that it can be read without a lock.
  // The reference stays valid because the array is static.
  return layers[index];
}

}  // namespace

// For callers that need layers they own and may change. Each call pays for parsing all the texts,
// templates included.
std::vector<ConfigLayer> build_builtin_config_layers() {
  std::vector<ConfigLayer> layers;
  for (const std::string_view text : builtin_config_texts()) {
    layers.push_back(parse_builtin_text(text));
  }
  return layers;
}

// Parses whatever is not yet cached. Repeated calls return new vectors that hold the same
// pointers, which the tests rely on when they compare two results.
std::vector<std::shared_ptr<const ConfigLayer>> builtin_config_layer_handles() {
  std::vector<std::shared_ptr<const ConfigLayer>> layers;
  for (std::size_t i = 0; i < builtin_config_texts().size(); ++i) {
    layers.push_back(shared_builtin_layer(i));
  }
  return layers;
}

// A first call parses just three texts, and a later builtin_config_layer_handles() reuses these
// and parses the other four.
std::vector<std::shared_ptr<const ConfigLayer>> builtin_output_config_layer_handles() {
  std::vector<std::shared_ptr<const ConfigLayer>> layers;
  // The indexes ascend, so the result keeps layer order: the platform's `ui` keys (6) come after
  // the general ones (3), as they do in the full list.
  for (const std::size_t i : kOutputLayerIndexes) layers.push_back(shared_builtin_layer(i));
  return layers;
}

}  // namespace qv::cli
