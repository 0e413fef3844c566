// ESET's binary threat log, read as a list of detections. Records lie between
// 8-byte separators; each field is found through a 4-byte tag anywhere in its
// record. The file belongs to ESET and may hold anything, so every reading here
// stays inside the record it looks at and none of them can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/instant.h"
#include "probes/eset/eset_texts.h"

namespace korvid::probes {

// A detection time in UTC, as whole seconds since 1970 and the nanoseconds
// past them. A FILETIME reaches from 1601 to the year 60056, farther than an
// Instant's nanoseconds go, so the seconds are kept apart and no time of the
// log is bent.
struct ESETTime {
  int64_t seconds = 0;
  uint32_t nanos = 0;  // below 1e9
  bool set = false;    // false: the zero instant (unknown)

  bool isZero() const { return !set; }
  // Whole seconds since 1970; the zero instant is 1 January of year 1.
  int64_t unixSeconds() const { return set ? seconds : -62'135'596'800; }
  // "2025-03-07 09:05" in the machine's zone ("0001-01-01 00:00" for the zero instant).
  std::string localDateMinute() const;
  friend bool operator==(const ESETTime&, const ESETTime&) = default;
};

// One record. Its texts are views into the ESETThreatLog that holds it.
struct ESETThreat {
  int64_t ID = 0;        // position in the log, from 0
  ESETTime Time;         // zero when unknown
  std::string_view VirusDB;   // detection database version
  std::string_view Object;    // detected object, usually a path
  std::string_view ObjectHash;  // 40 lower-case hex digits, or empty
  std::string_view Infiltration;
  std::string_view User;
  std::string_view ProgName;
  std::string_view ProgHash;  // 40 lower-case hex digits, or empty
  Instant FirstSeen;     // UTC; zero when absent
};

// Read-only bytes of a log or of one record in it (korvid::Bytes is an owned buffer).
using ByteView = std::span<const uint8_t>;

// The records read from a log, with the texts they view: all of them sit in a
// few large blocks rather than seven heap strings a record. A record may be
// copied, but its texts live only as long as the log; the log moves and does
// not copy.
class ESETThreatLog {
 public:
  // The number of records in the whole log, also those not kept.
  size_t count() const { return count_; }
  // The records kept, in file order.
  std::span<const ESETThreat> records() const& { return records_; }
  // Taken from a temporary log they would outlive their texts.
  std::span<const ESETThreat> records() const&& = delete;

 private:
  friend ESETThreatLog ParseESETThreatLogTail(ByteView log, size_t first, size_t limit);
  size_t count_ = 0;
  std::vector<ESETThreat> records_;
  ESETTexts texts_;
};

// Every record of a whole log file, in file order. Bytes without any separator
// hold no record.
ESETThreatLog ParseESETThreatLog(ByteView log);

// The number of records in the log, and the records from position `first` on,
// at most `limit` of them. Records before `first` are counted, never decoded,
// so a run that only wants the new ones pays nothing for the old.
ESETThreatLog ParseESETThreatLogTail(ByteView log, size_t first, size_t limit);

// 100 ns intervals since 1601-01-01 UTC; 0 is the zero instant.
ESETTime filetimeToTime(uint64_t filetime);
// The FILETIME at record bytes 4..11; zero for a record shorter than 12 bytes.
ESETTime esetRecordTimestamp(ByteView record);

// Readers of a tagged field whose tag starts at p in the record.
// UTF-16LE text from p + 8 up to a run of three zero bytes, as UTF-8.
std::string extractESETString(ByteView record, size_t p);
// 20 bytes from p + 8 as hex; empty when they run past the record.
std::string extractESETHash(ByteView record, size_t p);
// Unix seconds (32-bit) at p + 4; zero when 0 or cut off.
Instant extractESETFirstSeen(ByteView record, size_t p);

}  // namespace korvid::probes
