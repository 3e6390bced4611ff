// The built-in templates and template aliases: the output formats of the commands and the pieces
// they are made of. Users override any of them by name in their own configuration.
#include <string_view>

namespace qv::cli {

// Supplies one TOML document with two tables. Each `templates` entry is the expression for one
// output, and `template-aliases` holds the named expressions those entries expand into. A plain
// log, for example, goes from `log` to the symbol `builtin_log_compact`, on to the function of
// that name with `self` as `commit`, and from there to `format_short_commit_header` and the small
// id, signature and time formatters. The entries are linked only by name, and a definition is
// parsed when it is used, so a renamed or misspelled alias shows up when a template reaches it,
// not when this source is compiled.
extern const std::string_view kBuiltinTemplatesText;

// TOML literal strings keep the template language's own escapes ("\n") as written.
const std::string_view kBuiltinTemplatesText = R"toml([templates]
bookmark_list = 'format_commit_ref(self, "bookmark") ++ "\n"'
commit_summary = 'format_commit_summary_with_refs(self, bookmarks)'
file_annotate = '''
separate(" ",
  commit.change_id().shortest(8),
  pad_end(8, truncate_end(8, commit.author().email().local())),
  commit_timestamp(commit).local().format("%Y-%m-%d %H:%M:%S"),
  pad_start(4, line_number),
) ++ ": " ++ content
'''
config_list = 'builtin_config_list'
draft_commit_description = 'builtin_draft_commit_description'
duplicate_description = 'description'
commit_trailers = ''
evolog = 'builtin_evolog_compact'
file_list = 'format_path(path) ++ "\n"'
file_show = ''
git_push_bookmark = '"push-" ++ change_id.short()'
log = 'builtin_log_compact'
show = 'builtin_log_detailed'
op_log = 'builtin_op_log_compact'
op_show = 'builtin_op_log_compact'
revert_description = '''
concat(
  "Revert \"" ++ description.first_line() ++ "\"\n",
  "\n",
  "This reverts commit " ++ commit_id ++ ".\n",
)
'''
tag_list = 'format_commit_ref(self, "tag") ++ "\n"'
workspace_list = '''
name ++ ": " ++ format_commit_summary_with_refs(target, target.bookmarks()) ++ "\n"
'''
op_summary = '''
separate(" ",
  format_short_operation_id(self.id()),
  if(self.root(), "root()", "(" ++ format_timestamp(self.time().end()) ++ ")"),
  self.description().first_line(),
)
'''
log_node = '''
if(config("ui.graph.style").as_string().starts_with("ascii"),
  builtin_log_node_ascii,
  builtin_log_node,
)
'''
op_log_node = '''
if(config("ui.graph.style").as_string().starts_with("ascii"),
  builtin_op_log_node_ascii,
  builtin_op_log_node,
)
'''

[template-aliases]
'format_config_item(x)' = '''
if(x.overridden(),
  indent("# ", label("name", x.name()) ++ " = " ++ label("value", x.value())),
  label("name", x.name()) ++ " = " ++ label("value", x.value()),
)
'''
builtin_config_list = '''
if(self.overridden(),
  label("overridden", format_config_item(self) ++ "\n"),
  format_config_item(self) ++ "\n",
)
'''
builtin_config_list_detailed = '''
label(if(self.overridden(), "overridden"),
  format_config_item(self)
  ++ " # " ++ separate(" ", label("source", self.source()), label("path", self.path()))
  ++ "\n"
)
'''
builtin_draft_commit_description = '''
concat(
  coalesce(description, default_commit_description, "\n"),
  "\n",
  "QV: Change ID: " ++ format_short_change_id(change_id) ++ "\n",
  surround("QV: This commit contains the following changes:\n", "",
    indent("QV:     ", diff.summary()),
  ),
)
'''
builtin_evolog_compact = '''
builtin_log_compact(commit)
++ if(operation, "-- operation " ++ format_operation_oneline(operation))
'''

builtin_log_oneline = 'builtin_log_oneline(self)'
'builtin_log_oneline(commit)' = '''
if(commit.root(),
  format_root_commit(commit) ++ "\n",
  label(if(commit.current_working_copy(), "working_copy"),
    separate(" ",
      format_short_change_id_with_change_offset(commit),
      format_short_signature_oneline(commit.author()),
      format_timestamp(commit_timestamp(commit)),
      commit.bookmarks(),
      commit.tags(),
      commit.working_copies(),
      if(commit.git_head(), label("git_head", "git_head()")),
      format_short_commit_id(commit.commit_id()),
      if(commit.conflict(), label("conflict", "conflict")),
      if(config("ui.show-cryptographic-signatures").as_boolean(),
        format_short_cryptographic_signature(commit.signature())),
      if(commit.empty(), empty_commit_marker),
      if(commit.description(),
        commit.description().first_line(),
        label(if(commit.empty(), "empty"), description_placeholder)),
    ) ++ "\n",
  ),
)
'''
builtin_log_compact = 'builtin_log_compact(self)'
'builtin_log_compact(commit)' = '''
if(commit.root(),
  format_root_commit(commit) ++ "\n",
  label(if(commit.current_working_copy(), "working_copy"),
    concat(
      format_short_commit_header(commit) ++ "\n",
      separate(" ",
        if(commit.empty(), empty_commit_marker),
        if(commit.description(),
          commit.description().first_line(),
          label(if(commit.empty(), "empty"), description_placeholder)),
      ) ++ "\n",
    ),
  ),
)
'''
builtin_log_redacted = 'builtin_log_redacted(self)'
'builtin_log_redacted(commit)' = '''
if(commit.root(),
  format_root_commit(commit) ++ "\n",
  label(if(commit.current_working_copy(), "working_copy"),
    concat(
      format_short_commit_header_redacted(commit) ++ "\n",
      separate(" ",
        if(commit.empty(), empty_commit_marker),
        if(commit.description(),
          label("description", "(redacted)"),
          label(if(commit.empty(), "empty"), description_placeholder)),
      ) ++ "\n",
    ),
  ),
)
'''
builtin_log_compact_full_description = 'builtin_log_compact_full_description(self)'
'builtin_log_compact_full_description(commit)' = '''
if(commit.root(),
  format_root_commit(commit) ++ "\n",
  label(if(commit.current_working_copy(), "working_copy"),
    concat(
      format_short_commit_header(commit) ++ "\n",
      separate(" ",
        if(commit.empty(), empty_commit_marker),
        if(commit.description(),
          commit.description(),
          label(if(commit.empty(), "empty"), description_placeholder) ++ "\n"),
      ),
    ),
  ),
)
'''
builtin_log_comfortable = 'builtin_log_compact ++ "\n"'
builtin_log_detailed = 'builtin_log_detailed(self)'
'builtin_log_detailed(commit)' = '''
concat(
  "Commit ID: " ++ commit.commit_id() ++ "\n",
  "Change ID: " ++ commit.change_id() ++ "\n",
  surround("Bookmarks: ", "\n", separate(" ", commit.local_bookmarks(), commit.remote_bookmarks())),
  surround("Tags     : ", "\n", commit.tags()),
  "Author   : " ++ format_detailed_signature(commit.author()) ++ "\n",
  "Committer: " ++ format_detailed_signature(commit.committer()) ++ "\n",
  if(config("ui.show-cryptographic-signatures").as_boolean(),
    format_detailed_cryptographic_signature(commit.signature())),
  "\n",
  indent("    ",
    coalesce(commit.description(),
      label(if(commit.empty(), "empty"), description_placeholder) ++ "\n")),
  "\n",
)
'''

builtin_op_log_compact = 'builtin_op_log_compact(self)'
'builtin_op_log_compact(op)' = '''
label(if(op.current_operation(), "current_operation"),
  coalesce(
    if(op.root(), format_root_operation(op)),
    if(op.snapshot(), format_snapshot_operation(op)),
    format_operation(op),
  ),
)
'''
builtin_op_log_comfortable = 'builtin_op_log_compact ++ "\n"'
builtin_op_log_oneline = 'builtin_op_log_oneline(self)'
'builtin_op_log_oneline(op)' = '''
label(if(op.current_operation(), "current_operation"),
  coalesce(
    if(op.root(), format_root_operation(op)),
    if(op.snapshot(), format_snapshot_operation_oneline(op)),
    format_operation_oneline(op),
  ),
)
'''
builtin_op_log_redacted = 'builtin_op_log_redacted(self)'
'builtin_op_log_redacted(op)' = '''
label(if(op.current_operation(), "current_operation"),
  coalesce(
    if(op.root(), format_root_operation(op)),
    if(op.snapshot(), format_snapshot_operation_redacted(op)),
    format_operation_redacted(op),
  ),
)
'''

default_commit_description = '""'
empty_commit_marker = 'label("empty", "(empty)")'
description_placeholder = 'label("description placeholder", "(no description set)")'
email_placeholder = 'label("email placeholder", "(no email set)")'
name_placeholder = 'label("name placeholder", "(no name set)")'
commit_summary_separator = 'label("separator", " | ")'

'commit_timestamp(commit)' = 'commit.committer().timestamp()'
'format_short_id(id)' = 'id.shortest(8)'
'format_short_change_id(id)' = 'format_short_id(id)'
'format_short_commit_id(id)' = 'format_short_id(id)'
'format_short_operation_id(id)' = 'id.short()'
'format_path(path)' = 'path.display()'
'format_short_signature(signature)' = 'coalesce(signature.email(), email_placeholder)'
'format_short_signature_oneline(signature)' = '''
coalesce(signature.email().local(), email_placeholder)
'''
'format_detailed_signature(signature)' = '''
coalesce(signature.name(), name_placeholder)
++ " <" ++ coalesce(signature.email(), email_placeholder) ++ ">"
++ " (" ++ format_timestamp(signature.timestamp()) ++ ")"
'''
'format_time_range(time_range)' = '''
time_range.end().ago() ++ label("time", ", lasted ") ++ time_range.duration()
'''
'format_timestamp(timestamp)' = 'timestamp.local().format("%Y-%m-%d %H:%M:%S")'

'format_commit_summary_with_refs(commit, refs)' = '''
if(commit.root(),
  format_root_commit(commit),
  separate(" ",
    format_short_change_id_with_change_offset(commit),
    format_short_commit_id(commit.commit_id()),
    refs,
    if(commit.conflict(), label("conflict", "(conflict)")),
    if(commit.empty(), empty_commit_marker),
    if(commit.description(),
      commit.description().first_line(),
      label(if(commit.empty(), "empty"), description_placeholder)),
  ),
)
'''
'format_root_commit(root)' = '''
separate(" ",
  format_short_change_id(root.change_id()),
  label("root", "root()"),
  format_short_commit_id(root.commit_id()),
  root.bookmarks(),
)
'''
'format_commit_ref(ref, type)' = '''
concat(
  if(ref.remote(),
    "  " ++ label(type, ref.name()) ++ "@" ++ ref.remote(),
    label(type, ref.name())),
  format_ref_targets(ref),
  format_tracked_remote_ref_distances(ref),
)
'''
'format_ref_targets(ref)' = '''
if(ref.conflict(),
  concat(
    " " ++ label("conflict", "(conflicted)") ++ ":\n",
    ref.removed_targets().map(|c| "  - " ++ format_commit_summary_with_refs(c, "") ++ "\n").join(""),
    ref.added_targets().map(|c| "  + " ++ format_commit_summary_with_refs(c, "") ++ "\n").join(""),
  ),
  if(ref.present(),
    ": " ++ format_commit_summary_with_refs(ref.normal_target(), ""),
    " (deleted)"),
)
'''
'format_tracked_remote_ref_distances(ref)' = '''
if(ref.tracking_present(),
  surround(" (", ")",
    separate(", ",
      if(ref.tracking_ahead_count().lower(),
        "ahead by " ++ ref.tracking_ahead_count().lower() ++ " commits"),
      if(ref.tracking_behind_count().lower(),
        "behind by " ++ ref.tracking_behind_count().lower() ++ " commits"),
    ),
  ),
)
'''

'format_operation(op)' = '''
concat(
  separate(" ", format_short_operation_id(op.id()), op.user(), format_time_range(op.time())) ++ "\n",
  op.description().first_line() ++ "\n",
  if(op.tags(), op.tags() ++ "\n"),
)
'''
'format_operation_redacted(op)' = '''
concat(
  separate(" ",
    format_short_operation_id(op.id()),
    format_user_redacted(op.user()),
    format_time_range(op.time()),
  ) ++ "\n",
  label("description", "(redacted)") ++ "\n",
)
'''
'format_snapshot_operation(op)' = 'label("snapshot", format_operation(op))'
'format_snapshot_operation_redacted(op)' = 'label("snapshot", format_operation_redacted(op))'
'format_root_operation(root)' = '''
separate(" ", format_short_operation_id(root.id()), label("root", "root()")) ++ "\n"
'''
'format_operation_oneline(op)' = '''
separate(" ",
  format_short_operation_id(op.id()),
  op.user(),
  format_time_range(op.time()),
  op.description().first_line(),
  op.tags(),
) ++ "\n"
'''
'format_snapshot_operation_oneline(op)' = 'label("snapshot", format_operation_oneline(op))'

'format_short_change_id_with_change_offset(commit)' = '''
format_short_change_id(commit.change_id()) ++ format_change_offset(commit)
'''
'format_change_offset(commit)' = '''
surround(label("change_offset", "/"), "", commit.change_offset())
'''
'format_commit_labels(commit)' = '''
separate(" ",
  if(commit.current_working_copy(), "working_copy"),
  if(commit.immutable(), "immutable", "mutable"),
  if(commit.conflict(), "conflicted"),
)
'''
'format_short_commit_header(commit)' = '''
separate(" ",
  format_short_change_id_with_change_offset(commit),
  format_short_signature(commit.author()),
  format_timestamp(commit_timestamp(commit)),
  commit.bookmarks(),
  commit.tags(),
  commit.working_copies(),
  if(commit.git_head(), label("git_head", "git_head()")),
  format_short_commit_id(commit.commit_id()),
  if(commit.conflict(), label("conflict", "conflict")),
  if(config("ui.show-cryptographic-signatures").as_boolean(),
    format_short_cryptographic_signature(commit.signature())),
)
'''
'format_short_commit_header_redacted(commit)' = '''
separate(" ",
  format_short_change_id_with_change_offset(commit),
  format_user_redacted(commit.author().email()),
  format_timestamp(commit_timestamp(commit)),
  format_short_commit_id(commit.commit_id()),
  if(commit.conflict(), label("conflict", "conflict")),
)
'''
'format_detailed_cryptographic_signature(signature)' = '''
if(signature,
  label("signature",
    "Signature: "
    ++ label("display", signature.display()) ++ ", "
    ++ label("status " ++ signature.status(), signature.status()) ++ ", "
    ++ label("key", signature.key())
  ) ++ "\n",
  "Signature: (no signature)\n",
)
'''
'format_short_cryptographic_signature(signature)' = '''
if(signature,
  label("signature status " ++ signature.status(),
    "[" ++ if(signature.status() == "good", "ok", signature.status()) ++ "]"),
)
'''
'format_user_redacted(user)' = 'label("user", concat("user-", hash(user).substr(0, 4)))'

builtin_log_node = '''
if(!self,
  label("elided", "~"),
  label(
    separate(" ",
      if(current_working_copy, "working_copy"),
      if(immutable, "immutable", "mutable"),
      if(conflict, "conflicted"),
    ),
    coalesce(
      if(current_working_copy, "@"),
      if(immutable, "◆"),
      if(conflict, "×"),
      "○",
    ),
  ),
)
'''
builtin_log_node_ascii = '''
if(!self,
  label("elided", "~"),
  label(
    separate(" ",
      if(current_working_copy, "working_copy"),
      if(immutable, "immutable", "mutable"),
      if(conflict, "conflicted"),
    ),
    coalesce(
      if(current_working_copy, "@"),
      if(immutable, "+"),
      if(conflict, "x"),
      "o",
    ),
  ),
)
'''
builtin_op_log_node = 'if(current_operation, label("current_operation", "@"), "○")'
builtin_op_log_node_ascii = 'if(current_operation, label("current_operation", "@"), "o")'

git_format_patch_email_headers = '''
concat(
  "From " ++ commit_id ++ " Mon Sep 17 00:00:00 2001\n",
  "From: " ++ author.name() ++ " <" ++ author.email() ++ ">\n",
  "Date: " ++ author.timestamp().format("%a, %-e %b %Y %T %z") ++ "\n",
  "Subject: [PATCH] " ++ description.first_line() ++ "\n",
  "\n",
  description.remove_prefix(description.first_line()).trim_start(),
  "---\n",
  indent(" ", diff.stat()),
)
'''
'format_signed_off_by_trailer(commit)' = '''
"Signed-off-by: " ++ commit.committer().name() ++ " <" ++ commit.committer().email() ++ ">\n"
'''
'format_gerrit_change_id_trailer(commit)' = '''
"Change-Id: I" ++ commit.change_id().normal_hex() ++ "71766964\n"
'''
)toml";

}  // namespace qv::cli
