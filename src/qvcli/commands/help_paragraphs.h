// Paragraphs of help texts that several declarations share, written once so that they cannot
// drift apart. They join other texts at compile time (qv/core/static_text.h).
//
// Threading: constants only.
#pragma once

#include "qv/core/docs_address.h"
#include "qv/core/static_text.h"

namespace qv::cli {

// For an argument whose values match `Noun` names ("bookmark", "remote", "tag") as string
// patterns: the paragraph on pattern syntax and, last, the definition of its link, with
// `Between` (paragraphs, each followed by a blank line) between the two.
template <StaticText Noun, StaticText Between = "">
inline constexpr auto kStringPatternHelp =
    joined<"By default, the specified pattern matches ", Noun,
           " names with glob syntax. You can also use other [string pattern syntax].\n\n", Between,
           "[string pattern syntax]: ", kDocsAddress, "latest/revsets/#string-patterns">;

// Markdown link definitions of pages that several help texts link to.
inline constexpr auto kTemplatesHelpLink =
    joined<"[`qv help -k templates`]: ", kDocsAddress, "latest/templates/">;
inline constexpr auto kDiffEditorLink =
    joined<"[diff editor]: ", kDocsAddress, "latest/config/#editing-diffs">;
inline constexpr auto kCommitSigningLink =
    joined<"[commit signing]: ", kDocsAddress, "latest/config/#commit-signing">;

// The last two paragraphs of the long abouts of `bookmark` and `bookmark list`.
inline constexpr auto kBookmarksHelpParagraphs =
    joined<"See [`qv help -k bookmarks`] for more information.\n\n[`qv help -k bookmarks`]: ",
           kDocsAddress, "latest/bookmarks">;

}  // namespace qv::cli
