// Texts written as words of a shell command, for the commands that messages and hints print for
// the user to paste.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// `text` as one word of a POSIX shell that has ANSI-C quotes (bash, zsh, ksh) and reads back as
// `text`, in a form that the terminal rule for outside text shows unchanged (every character
// printable ASCII or UTF-8 that is no control): as it is when it is not empty and holds only
// letters, digits and "-_./@%+=:,"; otherwise in single quotes, a single quote written as '\'' and
// the bytes a terminal would act on or show otherwise (C0 and C1 controls, DEL, bytes that are no
// part of a UTF-8 character) as $'\ooo' (octal) between the quotes.
std::string shell_word(std::string_view text);

// `bytes` as one ANSI-C quoted word, every byte in octal: "$'\302\233'".
std::string ansi_c_quoted(std::string_view bytes);

}  // namespace qv
