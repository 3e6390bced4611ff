// The address of the documentation site, which help texts, hints and written files link to; a
// page's address is this followed by its path (`joined<kDocsAddress, "latest/revsets/">`).
//
// Threading: a constant.
#pragma once

#include "qv/core/static_text.h"

namespace qv {

inline constexpr StaticText kDocsAddress = "https://quarvel.dev/";

}  // namespace qv
