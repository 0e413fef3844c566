// What a record reader makes of a JSON text: its error text, "no error", or
// "unparsed: …" when the text is not JSON at all.
#pragma once

#include <string>
#include <string_view>

#include "base/json_parse.h"

namespace korvid::testing {

template <class T>
std::string readError(std::string_view text) {
  Result<Json> j = parseJson(text);
  if (!j) return "unparsed: " + j.error().text();
  T out{};
  Error e = readJson(*j, out);
  return e ? e.text() : "no error";
}

}  // namespace korvid::testing
