#include "base/json_depth.h"

#include <string>

namespace korvid {

namespace {

// Thrown by the parser callback to stop at the first container too deep; the
// parser unwinds and frees what it built.
struct TooDeep {};

}  // namespace

Result<Json> parseJsonBounded(std::string_view text, size_t maxDepth) {
  // The callback sees, at each container's start, how many containers are
  // already open around it.
  auto bound = [maxDepth](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<size_t>(depth) + 1 > maxDepth)
      throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), bound);
  } catch (const TooDeep&) {
    return Error::New("json: nesting deeper than " + std::to_string(maxDepth) + " levels");
  } catch (const Json::exception& e) {
    // nlohmann's text starts with "[json.exception.parse_error.101] "; the rest
    // names the line, the column and the cause.
    std::string what = e.what();
    const size_t cut = what.find("] ");
    if (what.rfind("[json.exception.", 0) == 0 && cut != std::string::npos) what.erase(0, cut + 2);
    return Error::New("json: " + what);
  }
}

}  // namespace korvid
