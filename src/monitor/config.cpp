/*
 * Turns option values and command-line text into monitoring settings. ParseThresholds cuts its
 * text at commas, then each rule at its first equals sign and the bounds at their first slash.
 */
#include "monitor/config.h"

#include "base/text.h"
#include "monitor/defaults.h"

namespace korvid::monitor {

Config completeConfig(Config cfg) {
  // Duration(1) is the smallest positive duration, so this catches exactly zero and negative
  // values.
  if (cfg.Tick < Duration(1)) cfg.Tick = defaults::kTick;
  if (cfg.ProbeTimeout < Duration(1)) cfg.ProbeTimeout = defaults::kProbeBudget;
  if (cfg.Hysteresis < 1) cfg.Hysteresis = defaults::kHysteresis;
  return cfg;
}

namespace {

// A bound is read only from a whole decimal number; anything else means "no bound".
std::optional<double> readBound(std::string_view text) { return parseDouble(trimSpace(text)); }

}  // namespace

std::optional<ThresholdMap> ParseThresholds(std::string_view text, std::ostream& err) {
  if (isBlank(text)) return std::nullopt;
  ThresholdMap rules;
  for (const std::string& piece : split(text, ',')) {
    std::string_view rule = trimSpace(piece);
    size_t eq = rule.find('=');
    if (eq == std::string_view::npos) {
      err << "seuil ignoré (attendu motif=warn/crit) : " << quote(piece) << "\n";
      continue;
    }
    std::string_view bounds = rule.substr(eq + 1);
    // Without a slash critText stays empty: "80" sets only the warn bound, while "/95" sets only
    // the crit bound.
    std::string_view warnText = bounds, critText;
    if (size_t slash = bounds.find('/'); slash != std::string_view::npos) {
      warnText = bounds.substr(0, slash);
      critText = bounds.substr(slash + 1);
    }
    Threshold t{readBound(warnText), readBound(critText)};
    // One readable bound is enough to keep the rule.
    if (!t.Warn && !t.Crit) {
      err << "seuil ignoré (aucune borne lisible) : " << quote(piece) << "\n";
      continue;
    }
    // The pattern is trimmed before it becomes the key, so "cpu = 80" and "cpu=90" share one
    // entry.
    rules[std::string(trimSpace(rule.substr(0, eq)))] = t;
  }
  return rules;
}

std::vector<std::string> SplitList(std::string_view text) {
  if (isBlank(text)) return {};
  return split(text, ',');
}

}  // namespace korvid::monitor
