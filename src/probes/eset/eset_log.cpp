#include "probes/eset/eset_log.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvid::probes {
namespace {

// Little-endian reads, one load each on the machines we run on.
static_assert(std::endian::native == std::endian::little);
inline uint32_t le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The separator 24 00 00 00 01 00 01 00 as two little-endian words.
constexpr uint32_t kSeparatorHead = 0x00000024;
constexpr uint32_t kSeparatorTail = 0x00010001;
constexpr size_t kSeparatorSize = 8;

enum Field : uint8_t {
  VirusDB,
  Object,
  ObjectHash,
  Infiltration,
  User,
  ProgName,
  ProgHash,
  FirstSeen,
  kFieldCount,
  kSeparator = kFieldCount,
  kNone,
};

// Each tag as a little-endian word, indexed by Field.
constexpr std::array<uint32_t, kFieldCount> kTags = {
    0x004E2717,  // 17 27 4E 00
    0x004E0BBE,  // BE 0B 4E 00
    0x0042139E,  // 9E 13 42 00
    0x004E1D4D,  // 4D 1D 4E 00
    0x004E03EE,  // EE 03 4E 00
    0x004E0BC4,  // C4 0B 4E 00
    0x0042139D,  // 9D 13 42 00
    0x0046139F,  // 9F 13 46 00
};

// One scan finds the separators and every tag together: a word that may be one
// of the nine of interest goes through a collision-free hash of them, and one
// compare tells whether it is one of them.
struct Slot {
  uint32_t word;
  Field field;
};
constexpr int kHashBits = 8;
constexpr size_t kSlots = size_t(1) << kHashBits;

constexpr size_t slotOf(uint32_t word, uint32_t mult) {
  return size_t((word * mult) >> (32 - kHashBits));
}

constexpr std::array<uint32_t, kFieldCount + 1> keys() {
  std::array<uint32_t, kFieldCount + 1> k{};
  for (size_t i = 0; i < kFieldCount; ++i) k[i] = kTags[i];
  k[kFieldCount] = kSeparatorHead;
  return k;
}

constexpr uint32_t findMultiplier() {
  constexpr auto k = keys();
  for (uint32_t mult = 0x9E3779B1u;; mult += 2) {
    std::array<bool, kSlots> used{};
    bool ok = true;
    for (uint32_t key : k) {
      size_t s = slotOf(key, mult);
      if (used[s]) ok = false;
      used[s] = true;
    }
    if (ok) return mult;
  }
}
constexpr uint32_t kMult = findMultiplier();

constexpr std::array<Slot, kSlots> buildSlots() {
  constexpr auto k = keys();
  std::array<Slot, kSlots> slots{};
  // An empty slot holds a key that hashes elsewhere, so no word can match it.
  for (size_t s = 0; s < kSlots; ++s)
    slots[s] = {slotOf(k[0], kMult) == s ? k[1] : k[0], kNone};
  for (size_t i = 0; i < k.size(); ++i) slots[slotOf(k[i], kMult)] = {k[i], Field(i)};
  return slots;
}
constexpr std::array<Slot, kSlots> kSlotTable = buildSlots();

constexpr size_t kAbsent = std::numeric_limits<size_t>::max();

// Every key has a zero fourth byte and one of few third bytes; its first byte
// is one of nine. A word that fails any of the three cannot be a key, which
// is what nearly every word of a log does, so the scan tests the bytes of
// sixteen positions at once and looks up only what passes.
constexpr std::array<uint8_t, kFieldCount + 1> kFirstBytes = [] {
  std::array<uint8_t, kFieldCount + 1> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(keys()[i]);
  return b;
}();
constexpr std::array<uint8_t, 4> kThirdBytes = {0x4E, 0x42, 0x46, 0x00};
constexpr bool keysPassTheFilter() {
  for (uint32_t k : keys()) {
    const auto third = uint8_t(k >> 16);
    if ((k >> 24) != 0 ||
        std::find(kThirdBytes.begin(), kThirdBytes.end(), third) == kThirdBytes.end())
      return false;
  }
  return true;
}
static_assert(keysPassTheFilter());

#if defined(__SSE2__)
constexpr size_t kBlock = 16;
constexpr size_t kBlockReach = kBlock + 3;  // the last position's word ends there

// The filter's bytes, each repeated over a vector, made once per scan.
struct Filter {
  __m128i first[kFirstBytes.size()];
  __m128i third[kThirdBytes.size()];
  Filter() {
    for (size_t i = 0; i < kFirstBytes.size(); ++i) first[i] = _mm_set1_epi8(char(kFirstBytes[i]));
    for (size_t i = 0; i < kThirdBytes.size(); ++i) third[i] = _mm_set1_epi8(char(kThirdBytes[i]));
  }

  // Bit k set when the word at p + k may be a key; reads p[0 .. kBlockReach).
  uint32_t candidates(const uint8_t* p) const {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    static_assert(kFirstBytes.size() == 9 && kThirdBytes.size() == 4);
    const __m128i f = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b0, first[0]), _mm_cmpeq_epi8(b0, first[1])),
                     _mm_or_si128(_mm_cmpeq_epi8(b0, first[2]), _mm_cmpeq_epi8(b0, first[3]))),
        _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b0, first[4]), _mm_cmpeq_epi8(b0, first[5])),
                         _mm_or_si128(_mm_cmpeq_epi8(b0, first[6]), _mm_cmpeq_epi8(b0, first[7]))),
            _mm_cmpeq_epi8(b0, first[8])));
    const __m128i t =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b2, third[0]), _mm_cmpeq_epi8(b2, third[1])),
                     _mm_or_si128(_mm_cmpeq_epi8(b2, third[2]), _mm_cmpeq_epi8(b2, third[3])));
    const __m128i z = _mm_cmpeq_epi8(b3, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(f, t), z)));
  }
};
#endif

// One record's span and the first position of each tag in it.
struct RecordScan {
  size_t start = 0;
  size_t end = 0;
  std::array<size_t, kFieldCount> tag;
};

// The UTF-8 form of `units` UTF-16LE units at p, written at out; returns the
// position after it.
char* utf16leToUtf8(const uint8_t* p, size_t units, char* o) {
  constexpr uint32_t kReplacement = 0xFFFD;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8;
    if (u < 0xD800 || u > 0xDFFF) {
      o = putRune(o, u);
      continue;
    }
    if (u <= 0xDBFF && i + 1 < units) {
      uint32_t low = uint32_t(p[2 * i + 2]) | uint32_t(p[2 * i + 3]) << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        o = putRune(o, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    o = putRune(o, kReplacement);
  }
  return o;
}

// The position of the first run of three zero bytes, or kAbsent. UTF-16 text
// has a zero in every other byte, so a byte-wise search would stop at each one:
// eight bytes are looked at together instead.
size_t findThreeZeros(const uint8_t* p, size_t len) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  size_t i = 0;
  // Windows of eight bytes, six apart, so that a run starting in one window's
  // first six bytes lies whole inside it.
  for (; i + 8 <= len; i += 6) {
    const uint64_t w = le64(p + i);
    // The top bit of each byte that is zero, and of no other byte.
    const uint64_t zero = ~(((w & kLow7) + kLow7) | w | kLow7);
    const uint64_t run = zero & (zero >> 8) & (zero >> 16) & 0x0000808080808080ull;
    if (run) return i + static_cast<size_t>(std::countr_zero(run)) / 8;
  }
  for (; i + 3 <= len; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0) return i;
  return kAbsent;
}

// The number of UTF-16 units of the text whose tag is at p: the bytes from
// p + 8 up to and including the first byte of a run of three zero bytes, less
// an odd last byte. Nothing without such a run.
size_t textUnits(ByteView record, size_t p) {
  if (p > record.size() || record.size() - p < 8) return 0;
  const size_t len = record.size() - p - 8;
  const size_t run = findThreeZeros(record.data() + p + 8, len);
  return run == kAbsent ? 0 : (run + 1) / 2;
}

// The most UTF-8 that `units` UTF-16 units take: three bytes a unit (a pair
// of units takes four).
constexpr size_t utf8Room(size_t units) { return 3 * units; }

// The text whose tag is at p, written at out (which has room for
// utf8Room(units)); returns the position after it.
char* writeText(ByteView record, size_t p, size_t units, char* out) {
  if (units == 0) return out;
  const uint8_t* start = record.data() + p + 8;
  // Nearly every text is plain ASCII: its units are taken eight or four at a
  // time while they are, straight into their UTF-8 form.
  size_t k = 0;
#if defined(__SSE2__)
  // Eight units narrowed to their low bytes in one step; only those before the
  // first unit that is not plain ASCII count.
  const __m128i zero = _mm_setzero_si128();
  const __m128i notAscii = _mm_set1_epi16(int16_t(0xFF80));
  for (; k + 8 <= units; k += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 2 * k));
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, notAscii), zero);
    const __m128i nul = _mm_cmpeq_epi16(v, zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(v, v));
    const auto plain = static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(nul, ascii)));
    if (plain != 0xFFFF) {
      k += static_cast<size_t>(std::countr_one(plain)) / 2;
      break;
    }
  }
#endif
  constexpr uint64_t kHigh = 0xFF80FF80FF80FF80ull, kLow = 0x00FF00FF00FF00FFull;
  constexpr uint64_t kCarry = 0x0100010001000100ull;
  for (; k + 4 <= units; k += 4) {
    const uint64_t w = le64(start + 2 * k);
    // Each unit below U+0080 and above U+0000.
    if ((w & kHigh) != 0 || (((w & kLow) + kLow) & kCarry) != kCarry) break;
    for (size_t u = 0; u < 4; ++u) out[k + u] = char(w >> (16 * u));
  }
  for (; k < units; ++k) {
    const uint8_t lo = start[2 * k], hi = start[2 * k + 1];
    if (hi != 0 || lo == 0 || lo >= 0x80) break;
    out[k] = char(lo);
  }
  if (k == units) return out + units;
  return utf16leToUtf8(start + 2 * k, units - k, out + k);
}

constexpr size_t kHashSize = 20;
constexpr size_t kHashText = 2 * kHashSize;

// The hash whose tag is at p, as hex at out (which has room for kHashText);
// returns the position after it.
char* writeHash(ByteView record, size_t p, char* out) {
  if (p > record.size() || record.size() - p < 8 + kHashSize) return out;
  static constexpr char kHex[] = "0123456789abcdef";
  const uint8_t* h = record.data() + p + 8;
  for (size_t i = 0; i < kHashSize; ++i) {
    out[2 * i] = kHex[h[i] >> 4];
    out[2 * i + 1] = kHex[h[i] & 0xF];
  }
  return out + kHashText;
}

// Room made at once for the texts of records to come: most records' texts
// take far less, and a longer text makes room of its own.
constexpr size_t kRecordTextRoom = 4096;

// Decodes the record, its texts written into texts.
ESETThreat decode(ByteView log, const RecordScan& r, int64_t id, ESETTexts& texts) {
  ByteView rec = log.subspan(r.start, r.end - r.start);
  ESETThreat t;
  t.ID = id;
  t.Time = esetRecordTimestamp(rec);
  auto kept = [&](char* at, char* end) {
    texts.keepUpTo(end);
    return std::string_view(at, static_cast<size_t>(end - at));
  };
  auto putText = [&](Field f) {
    if (r.tag[f] == kAbsent) return std::string_view();
    const size_t units = textUnits(rec, r.tag[f]);
    if (units == 0) return std::string_view();
    if (texts.room() < utf8Room(units)) texts.addBlock(utf8Room(units));
    char* const at = texts.next();
    return kept(at, writeText(rec, r.tag[f], units, at));
  };
  auto putHash = [&](Field f) {
    if (r.tag[f] == kAbsent) return std::string_view();
    if (texts.room() < kHashText) texts.addBlock(kHashText);
    char* const at = texts.next();
    return kept(at, writeHash(rec, r.tag[f], at));
  };
  t.VirusDB = putText(VirusDB);
  t.Object = putText(Object);
  t.ObjectHash = putHash(ObjectHash);
  t.Infiltration = putText(Infiltration);
  t.User = putText(User);
  t.ProgName = putText(ProgName);
  t.ProgHash = putHash(ProgHash);
  if (r.tag[FirstSeen] != kAbsent) t.FirstSeen = extractESETFirstSeen(rec, r.tag[FirstSeen]);
  return t;
}

// A proleptic Gregorian date.
struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// The date `days` days after 1970-01-01, in 64-bit arithmetic throughout: the
// standard calendar's day counts stop short of a FILETIME's last years.
CivilDate civilFromDays(int64_t days) {
  constexpr int64_t kDaysPerEra = 146'097;  // 400 years
  const int64_t z = days + 719'468;         // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - (kDaysPerEra - 1)) / kDaysPerEra;
  const int64_t dayOfEra = z - era * kDaysPerEra;  // [0, 146096]
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / (kDaysPerEra - 1)) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // from March, [0, 11]
  const auto day = unsigned(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const auto month = unsigned(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

ESETThreatLog ParseESETThreatLogTail(ByteView log, size_t first, size_t limit) {
  ESETThreatLog out;
  const uint8_t* d = log.data();
  const size_t n = log.size();
  // Each record of the window is decoded as soon as it ends, and nothing is
  // kept of the others, so a log of millions of tiny records costs no memory
  // beyond what the caller asked for.
  std::vector<ESETThreat>& kept = out.records_;
  size_t windowStart = 0;
  // How many more records the rest of the log holds at the size of the
  // records so far (and a little over): room is made for them at once, so
  // that neither the records nor their texts are moved or split again and
  // again.
  auto moreToCome = [&](const RecordScan& r) {
    const size_t have = kept.size() + 1;
    const size_t average = std::max((r.end - windowStart) / have, kSeparatorSize);
    const size_t guess = (n - r.end) / average + have / 8 + 16;
    return std::min(guess, limit - std::min(limit, have));
  };
  auto keep = [&](const RecordScan& r, size_t index) {
    if (kept.empty()) windowStart = r.start;
    if (kept.size() == kept.capacity())
      kept.reserve(std::min(std::max(kept.size() + 1 + moreToCome(r), 2 * kept.size()), limit));
    ESETTexts& texts = out.texts_;
    if (texts.room() < kRecordTextRoom) {
      // The first block is sized without knowing the records; the next ones
      // hold the rest at the text size of the records so far.
      const size_t perRecord = kept.empty() ? 0 : texts.used() / kept.size() + 1;
      texts.addBlock(kRecordTextRoom + perRecord * moreToCome(r));
    }
    kept.push_back(decode(log, r, static_cast<int64_t>(index), texts));
  };
  bool inRecord = false;  // false in the header, before the first separator
  RecordScan cur;
  auto close = [&](size_t end) {
    if (!inRecord) return;
    cur.end = end;
    size_t index = out.count_++;
    if (index >= first && index - first < limit) keep(cur, index);
  };
  auto open = [&](size_t start) {
    inRecord = true;
    cur.start = start;
    cur.tag.fill(kAbsent);
  };

  // No tag can straddle a separator, nor can a separator overlap another, so
  // every word found belongs to the record the scan is in. Words start no
  // earlier than `from`: a separator's own bytes are not looked at again.
  size_t from = 0;
  auto visit = [&](size_t i) {
    const uint32_t w = le32(d + i);
    const Slot& s = kSlotTable[slotOf(w, kMult)];
    if (s.word != w) [[likely]]
      return;
    if (s.field == kSeparator) {
      if (i + kSeparatorSize > n || le32(d + i + 4) != kSeparatorTail) return;
      close(i);
      open(i + kSeparatorSize);
      from = i + kSeparatorSize;
      return;
    }
    if (inRecord && cur.tag[s.field] == kAbsent) cur.tag[s.field] = i - cur.start;
  };

  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen positions at a time, each word looked up only when its bytes
  // could make one of the keys.
  const Filter filter;
  for (; i + kBlockReach <= n; i += kBlock) {
    for (uint32_t m = filter.candidates(d + i); m != 0; m &= m - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(m));
      if (at >= from) visit(at);
    }
  }
#endif
  for (i = std::max(i, from); i + 4 <= n; i = std::max(i + 1, from)) visit(i);
  close(n);
  return out;
}

ESETThreatLog ParseESETThreatLog(ByteView log) {
  return ParseESETThreatLogTail(log, 0, std::numeric_limits<size_t>::max());
}

ESETTime filetimeToTime(uint64_t filetime) {
  if (filetime == 0) return {};
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr int64_t kEpochDelta = 11'644'473'600;  // 1601-01-01 to 1970-01-01, in seconds
  // The largest FILETIME is under 2^64 / 1e7 seconds, far inside 64 bits.
  ESETTime t;
  t.seconds = static_cast<int64_t>(filetime / kTicksPerSecond) - kEpochDelta;
  t.nanos = static_cast<uint32_t>(filetime % kTicksPerSecond) * 100;
  t.set = true;
  return t;
}

std::string ESETTime::localDateMinute() const {
  if (!set) return Instant().dateMinute();
  // Whole days and the seconds into the last one, in the machine's zone.
  const int64_t local = seconds + localOffsetAt(seconds);
  int64_t day = local / 86'400, rest = local % 86'400;
  if (rest < 0) {
    rest += 86'400;
    --day;
  }
  const CivilDate date = civilFromDays(day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u", static_cast<long long>(date.year),
                date.month, date.day, unsigned(rest / 3600), unsigned(rest / 60 % 60));
  return buf;
}

ESETTime esetRecordTimestamp(ByteView record) {
  if (record.size() < 12) return {};
  return filetimeToTime(le64(record.data() + 4));
}

std::string extractESETString(ByteView record, size_t p) {
  const size_t units = textUnits(record, p);
  std::string out(utf8Room(units), '\0');
  out.resize(static_cast<size_t>(writeText(record, p, units, out.data()) - out.data()));
  return out;
}

std::string extractESETHash(ByteView record, size_t p) {
  std::string out(kHashText, '\0');
  out.resize(static_cast<size_t>(writeHash(record, p, out.data()) - out.data()));
  return out;
}

Instant extractESETFirstSeen(ByteView record, size_t p) {
  if (p > record.size() || record.size() - p < 8) return {};
  uint32_t secs = le32(record.data() + p + 4);
  if (secs == 0) return {};
  return Instant::fromUnixNanos(int64_t(secs) * 1'000'000'000);
}

}  // namespace korvid::probes
