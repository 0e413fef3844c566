// Parsing JSON text that comes from outside, with its nesting bounded.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/json_read.h"

namespace korvid {

// Containers nested deeper than this are refused: every reader of outside JSON
// goes through parseJson or parseFirstJson, and nothing downstream walks deeper.
inline constexpr size_t kMaxJsonDepth = 64;

// The first JSON value of text; whatever follows it is not looked at, so an
// answer padded after its value still reads. Nesting bounded as parseJson's.
Result<Json> parseFirstJson(std::string_view text);

}  // namespace korvid
