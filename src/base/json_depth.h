// JSON from a party that must not be trusted with the stack: nesting is
// counted while the text is parsed, and a text deeper than the bound is refused
// before any value of it is built. Serialising (dump) and the typed readers
// recurse once per level, so a bounded tree keeps them shallow too.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"

namespace korvid {

// Ample for anything an agent sends: a report with its inventory nests about
// six levels.
inline constexpr size_t kMaxJsonDepth = 64;

// Parses one JSON text whose arrays and objects nest at most maxDepth levels
// (a scalar is level 0, "{}" level 1). The error names the bound, or, for a
// text that is not JSON, the position and the cause as parseJson does.
Result<Json> parseJsonBounded(std::string_view text, size_t maxDepth = kMaxJsonDepth);

}  // namespace korvid
