// Line-ending conversion between the store (LF) and the working copy (CRLF where the mode asks).
//
// Content is text when its first 8192 bytes hold no NUL and no CR that is not followed by LF
// within them (a CR in the last of 8192 bytes is left out of the probe); only those bytes decide.
// Text is read whole and every LF or CRLF ending becomes the target ending; a last line without
// LF stays as it is. Binary content, and content the mode leaves alone, pass through as streams.
//
// Threading: each conversion owns its stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qv/config/config_enums.h"
#include "qv/core/file_util.h"

namespace qv {

inline constexpr std::size_t kEolProbeLimit = 8192;

// Input-output converts text to CRLF; the other modes return `content` itself. Throws what
// reading `content` throws.
std::unique_ptr<ByteReader> eol_for_checkout(EolConversionMode mode,
                                             std::unique_ptr<ByteReader> content);
// Input and input-output convert text to LF; none returns `content` itself.
std::unique_ptr<ByteReader> eol_for_snapshot(EolConversionMode mode,
                                             std::unique_ptr<ByteReader> content);

// Whether `probe` (the first bytes of some content, at most kEolProbeLimit) looks binary.
bool eol_probe_is_binary(std::string_view probe);
// Every LF or CRLF line ending of `text` replaced by `eol`.
std::string convert_line_endings(std::string_view text, std::string_view eol);

}  // namespace qv
