/*
 * Scans the response's headers in order and returns a copy of the first matching value.
 */
#include "platform/http.h"

#include "base/text.h"

namespace korvid::platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers)
    if (equalFoldAscii(h.name, name)) return h.value;
  return std::nullopt;
}

}  // namespace korvid::platform
