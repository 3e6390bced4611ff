// The templates and template aliases that the completers hand to their child queries. They are
// sent exactly as written here: a "\n" or "\t" inside is the template language's escape (a
// backslash and a letter), not a control character.
//
// Threading: constants.
#pragma once

#include <string_view>

namespace qv::cli {

// A `--config` value defining tag_help(): a space, then the first of the deletion note, the
// conflict note, the no-description note and the first line of the target's description.
inline constexpr std::string_view kTagHelpAlias = R"tpl(template-aliases.'tag_help()'='''
" " ++
coalesce(
    if(!present, "(deleted tag)"),
    if(!normal_target, "(conflicted tag)"),
    if(!normal_target.description(), "(no description set)"),
    normal_target.description().first_line(),
)
''')tpl";

// The same for bookmarks: bookmark_help().
inline constexpr std::string_view kBookmarkHelpAlias = R"tpl(template-aliases.'bookmark_help()'='''
" " ++
coalesce(
    if(!present, "(deleted bookmark)"),
    if(!normal_target, "(conflicted bookmark)"),
    if(!normal_target.description(), "(no description set)"),
    normal_target.description().first_line(),
)
''')tpl";

// Short operation id, end time in parentheses, first description line.
inline constexpr std::string_view kOperationTemplate = R"tpl(
                separate(" ",
                    id.short(),
                    "(" ++ format_timestamp(time.end()) ++ ")",
                    description.first_line(),
                ) ++ "\n")tpl";

// Workspace name, a tab, the first description line of its working-copy commit.
inline constexpr std::string_view kWorkspaceTemplate = R"tpl(name ++ "\t" ++ if(
    target.description(),
    target.description().first_line(),
    "(no description set)"
) ++ "\n"
)tpl";

// Four tab-separated fields for every entry not of the remote "git": local name, name@remote,
// "tracked", help.
inline constexpr std::string_view kRemoteBookmarkTemplate = R"tpl(
                if(remote != "git",
                    if(!remote, name) ++ "\t" ++
                    if(remote, name ++ "@" ++ remote) ++ "\t" ++
                    if(tracked, "tracked") ++ "\t" ++
                    bookmark_help() ++ "\n"
                ))tpl";

// Shortest change id (with "/" and the offset of a hidden or divergent change), a space, the
// first description line.
inline constexpr std::string_view kChangeIdTemplate = R"tpl(
                join(" ",
                    separate("/",
                        change_id.shortest(),
                        if(hidden || divergent, change_offset),
                    ),
                    if(description, description.first_line(), "(no description set)"),
                ) ++ "\n")tpl";

// Name, source and value of each configuration entry, tab-separated, the value on one line.
inline constexpr std::string_view kConfigListTemplate =
    R"tpl(name ++ "\t" ++ source ++ "\t" ++ stringify(value).replace(regex:'\n\s*', " ") ++ "\n")tpl";

// One path a line.
inline constexpr std::string_view kFileListTemplate = R"tpl(path.display() ++ "\n")tpl";

// Status word, a space and the path; for a rename a second line with "renamed.source".
inline constexpr std::string_view kChangedFilesTemplate = R"tpl(concat(
  status ++ ' ' ++ path.display() ++ "\n",
  if(status == 'renamed', 'renamed.source ' ++ source.path().display() ++ "\n"),
)
)tpl";

}  // namespace qv::cli
