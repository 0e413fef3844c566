/*
 * Turns a request's query string into a filter once, then tests checks against it one by one. The
 * text is lowered while parsing, so that matching has to fold only the check's side.
 */
#include "check_filter.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace korvid::cp {

namespace {

bool containsFolded(std::string_view haystack, const std::string& lowerNeedle) {
  return asciiLower(haystack).find(lowerNeedle) != std::string::npos;
}

}  // namespace

Result<CheckFilter> checkFilterOf(const httplib::Request& req) {
  CheckFilter f;
  // Reading a parameter by name yields one value, so a repeated one is refused rather than partly
  // ignored.
  if (req.get_param_value_count("status") > 1 || req.get_param_value_count("q") > 1)
    return Error::New("status and q may each be given once");
  // A missing parameter reads as an empty string, so "status=" and no status at all both mean
  // every status.
  const std::string status = req.get_param_value("status");
  if (!status.empty()) {
    static constexpr std::array<monitor::Status, 4> all = {monitor::Status::OK, monitor::Status::Unknown,
                                                           monitor::Status::Warn, monitor::Status::Crit};
    for (auto s : all)
      if (status == monitor::statusName(s)) f.status = s;
    if (!f.status) return Error::New("status: want ok, unknown, warn or crit");
  }
  const std::string text = req.get_param_value("q");
  // Measured before trimming, so surrounding spaces count towards the bound.
  if (text.size() > kMaxFilterText)
    return Error::New("q: longer than " + std::to_string(kMaxFilterText) + " bytes");
  f.text = asciiLower(trimSpace(text));
  return f;
}

bool matches(const CheckFilter& f, const monitor::Check& c) {
  if (f.status && c.status != *f.status) return false;
  if (f.text.empty()) return true;
  if (containsFolded(c.ID, f.text) || containsFolded(c.Msg, f.text)) return true;
  // Names of details are searched as well as their values.
  if (c.Detail)
    for (const auto& [k, v] : *c.Detail)
      if (containsFolded(k, f.text) || containsFolded(v, f.text)) return true;
  return false;
}

}  // namespace korvid::cp
