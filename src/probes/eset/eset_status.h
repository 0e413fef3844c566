// The antivirus status as ESET declares it to the Windows Security Center: pick
// ESET's entry among the antivirus products listed there and judge its state
// word. Pure: the products come in as read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "monitor/check.h"

namespace korvid::probes {

// One antivirus product of root\SecurityCenter2, as read: a property that could
// not be read is empty (or 0).
struct esetAVInstance {
  std::string DisplayName;
  int64_t ProductState = 0;
  std::string Timestamp;
};

inline constexpr const char* kSecurityCenterNamespace = "root\\SecurityCenter2";
inline constexpr const char* kAntivirusQuery =
    "SELECT displayName, productState, timestamp FROM AntiVirusProduct";

// The entry whose display name holds "eset" in any case and whose time stamp
// text is greatest byte by byte; on equal time stamps the first listed. Nothing
// when no entry names ESET.
std::optional<esetAVInstance> pickESETInstance(const std::vector<esetAVInstance>& all);

// The verdict carried by a product state word: the real-time protection byte
// (bits 8..15) must be 0x10 or 0x11, then the signature byte (bits 0..7) must
// be 0. The bits above play no part.
struct ESETVerdict {
  monitor::Status status;
  std::string msg;
};
ESETVerdict decodeProductState(int64_t productState);

// The status check of one run: from the products the query listed, or from the
// query's failure.
monitor::Check esetStatusCheck(const Result<std::vector<esetAVInstance>>& products);

}  // namespace korvid::probes
