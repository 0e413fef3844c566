/*
 * Turns an age in milliseconds or a stored time stamp into short text for the pages.
 */
#include "age_text.h"

namespace korvid::cp {

std::string ageText(int64_t ageMs) {
  const int64_t s = ageMs > 0 ? ageMs / 1000 : 0;
  // Units change at two of the next: 119 s stays, 120 s reads "2 min".
  if (s < 120) return std::to_string(s) + " s";
  if (s < 2 * 3600) return std::to_string(s / 60) + " min";
  if (s < 2 * 86400) return std::to_string(s / 3600) + " h";
  return std::to_string(s / 86400) + " d";
}

std::string shortTime(std::string_view t) {
  // 20 characters is the length of 2026-12-15T12:44:58Z; longer fractions are cut off.
  if (t.size() < 20 || t[10] != 'T' || t.back() != 'Z') return std::string(t);
  return std::string(t.substr(0, 10)) + " " + std::string(t.substr(11, 8)) + " UTC";
}

}  // namespace korvid::cp
