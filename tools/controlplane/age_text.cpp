#include "age_text.h"

namespace korvid::cp {

std::string ageText(int64_t ageMs) {
  const int64_t s = ageMs > 0 ? ageMs / 1000 : 0;
  if (s < 120) return std::to_string(s) + " s";
  if (s < 2 * 3600) return std::to_string(s / 60) + " min";
  if (s < 2 * 86400) return std::to_string(s / 3600) + " h";
  return std::to_string(s / 86400) + " d";
}

}  // namespace korvid::cp
