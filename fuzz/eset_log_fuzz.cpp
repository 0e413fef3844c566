// Arbitrary bytes as ESET's threat log: the parser must take them without a
// crash, a hang or a sanitizer report, and its one-scan search must agree with
// the plain reading of the layout (split at each separator, then search each
// record for each tag on its own, and read each text byte by byte).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "probes/eset/eset_log.h"

namespace {

using korvid::probes::ByteView;
using korvid::probes::ESETThreat;

const std::array<uint8_t, 8> kSeparator = {0x24, 0, 0, 0, 1, 0, 1, 0};

std::vector<ByteView> splitRecords(ByteView log) {
  std::vector<ByteView> out;
  auto it = std::search(log.begin(), log.end(), kSeparator.begin(), kSeparator.end());
  while (it != log.end()) {
    auto start = it + kSeparator.size();
    it = std::search(start, log.end(), kSeparator.begin(), kSeparator.end());
    out.push_back(ByteView(&*log.begin() + (start - log.begin()), size_t(it - start)));
  }
  return out;
}

size_t findTag(ByteView rec, std::array<uint8_t, 4> tag) {
  auto it = std::search(rec.begin(), rec.end(), tag.begin(), tag.end());
  return it == rec.end() ? std::numeric_limits<size_t>::max() : size_t(it - rec.begin());
}

// A text field read plainly: byte by byte to the first run of three zero
// bytes, then unit by unit, a lone surrogate becoming U+FFFD.
std::string plainText(ByteView rec, size_t p) {
  if (p > rec.size() || rec.size() - p < 8) return "";
  const uint8_t* s = rec.data() + p + 8;
  const size_t len = rec.size() - p - 8;
  size_t q = 0;
  while (q + 3 <= len && (s[q] || s[q + 1] || s[q + 2])) ++q;
  if (q + 3 > len) return "";
  const size_t units = (q + 1) / 2;
  auto unit = [&](size_t i) { return int32_t(s[2 * i] | s[2 * i + 1] << 8); };
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    int32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    korvid::appendRune(out, u);
  }
  return out;
}

std::string text(ByteView rec, std::array<uint8_t, 4> tag) {
  size_t p = findTag(rec, tag);
  return p == std::numeric_limits<size_t>::max() ? "" : plainText(rec, p);
}

std::string hash(ByteView rec, std::array<uint8_t, 4> tag) {
  size_t p = findTag(rec, tag);
  return p == std::numeric_limits<size_t>::max() ? "" : korvid::probes::extractESETHash(rec, p);
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool isHashText(std::string_view h) {
  return h.empty() || (h.size() == 40 && std::all_of(h.begin(), h.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView log(data, size);
  const korvid::probes::ESETThreatLog parsed = korvid::probes::ParseESETThreatLog(log);
  const std::span<const ESETThreat> got = parsed.records();
  check(parsed.count() == got.size());
  const std::vector<ByteView> records = splitRecords(log);
  check(got.size() == records.size());

  for (size_t i = 0; i < got.size(); ++i) {
    const ESETThreat& t = got[i];
    const ByteView rec = records[i];
    check(t.ID == int64_t(i));
    check(t.Time == korvid::probes::esetRecordTimestamp(rec));
    check(t.VirusDB == text(rec, {0x17, 0x27, 0x4E, 0x00}));
    check(t.Object == text(rec, {0xBE, 0x0B, 0x4E, 0x00}));
    check(t.ObjectHash == hash(rec, {0x9E, 0x13, 0x42, 0x00}));
    check(t.Infiltration == text(rec, {0x4D, 0x1D, 0x4E, 0x00}));
    check(t.User == text(rec, {0xEE, 0x03, 0x4E, 0x00}));
    check(t.ProgName == text(rec, {0xC4, 0x0B, 0x4E, 0x00}));
    check(t.ProgHash == hash(rec, {0x9D, 0x13, 0x42, 0x00}));
    size_t seen = findTag(rec, {0x9F, 0x13, 0x46, 0x00});
    check(t.FirstSeen == (seen == std::numeric_limits<size_t>::max()
                              ? korvid::Instant()
                              : korvid::probes::extractESETFirstSeen(rec, seen)));
    check(isHashText(t.ObjectHash) && isHashText(t.ProgHash));
    for (std::string_view s : {t.VirusDB, t.Object, t.Infiltration, t.User, t.ProgName})
      check(korvid::toValidUtf8(s) == s);
  }

  // Text read at any position, not only at a tag.
  if (size > 0) check(korvid::probes::extractESETString(log, size / 3) == plainText(log, size / 3));

  // A window of the records decodes the same records and counts them all.
  const size_t first = size % 5, limit = size % 3;
  auto tail = korvid::probes::ParseESETThreatLogTail(log, first, limit);
  check(tail.count() == got.size());
  check(tail.records().size() == std::min(limit, got.size() > first ? got.size() - first : 0));
  for (size_t i = 0; i < tail.records().size(); ++i) {
    check(tail.records()[i].ID == got[first + i].ID);
    check(tail.records()[i].Object == got[first + i].Object);
  }
  return 0;
}
