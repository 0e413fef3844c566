// Threat logs built byte by byte from the layout the agent reads: a header, then
// records after 8-byte separators, each field behind its 4-byte tag. The sample
// log holds every shape the parser has to survive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvid::testing {

inline const std::string kESETSeparator("\x24\x00\x00\x00\x01\x00\x01\x00", 8);

namespace eset_tag {
inline const std::string VirusDB("\x17\x27\x4E\x00", 4);
inline const std::string Object("\xBE\x0B\x4E\x00", 4);
inline const std::string ObjectHash("\x9E\x13\x42\x00", 4);
inline const std::string Infiltration("\x4D\x1D\x4E\x00", 4);
inline const std::string User("\xEE\x03\x4E\x00", 4);
inline const std::string ProgName("\xC4\x0B\x4E\x00", 4);
inline const std::string ProgHash("\x9D\x13\x42\x00", 4);
inline const std::string FirstSeen("\x9F\x13\x46\x00", 4);
}  // namespace eset_tag

inline std::string le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// UTF-16LE code units, given as such so that lone surrogates can be written.
inline std::string utf16(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) out += le(u, 2);
  return out;
}

// FILETIME of a Unix time.
inline uint64_t filetimeOf(int64_t unixSeconds, uint32_t hundredNanos = 0) {
  return static_cast<uint64_t>(unixSeconds + 11'644'473'600) * 10'000'000 + hundredNanos;
}

// One record: 4 bytes of ESET's own, the detection FILETIME, then fields.
class ESETRecord {
 public:
  explicit ESETRecord(uint64_t filetime) : bytes_("\x01\x02\x03\x04" + le(filetime, 8)) {}
  // A text field: tag, four bytes ESET keeps there, the UTF-16 text, a NUL unit
  // and one more zero unit so that the end is found whatever the last character.
  ESETRecord& text(const std::string& tag, std::u16string_view value) {
    bytes_ += tag + le(2 * value.size() + 2, 4) + utf16(value) + std::string(4, '\0');
    return *this;
  }
  ESETRecord& hash(const std::string& tag, uint8_t firstByte) {
    bytes_ += tag + std::string(4, '\x14');
    for (int i = 0; i < 20; ++i) bytes_ += static_cast<char>(firstByte + i);
    return *this;
  }
  ESETRecord& firstSeen(uint32_t unixSeconds) {
    bytes_ += eset_tag::FirstSeen + le(unixSeconds, 4);
    return *this;
  }
  ESETRecord& raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// 2025-03-07 21:15:30 UTC, and the two days after.
inline constexpr int64_t kESETTime0 = 1'741'382'130;
inline constexpr int64_t kESETTime1 = kESETTime0 + 86'400;
inline constexpr int64_t kESETTime2 = kESETTime0 + 2 * 86'400;
inline constexpr int64_t kESETTime3 = kESETTime0 + 3 * 86'400;

inline std::string esetHeader() {
  // A stray tag in the header belongs to no record.
  return std::string("ESETLOG\x00", 8) + eset_tag::Infiltration + std::string("\x00\x00\x00\x00", 4);
}

inline std::string esetFullRecord(int n) {
  const int64_t times[] = {kESETTime0, kESETTime1, kESETTime2};
  const std::u16string objects[] = {u"C:\\Users\\alice\\Downloads\\invoice.exe",
                                    u"C:\\Temp\\\U0001F600.exe",  // a surrogate pair
                                    u"D:\\share\\macro.docm"};
  const std::u16string threats[] = {u"Win32/Agent.XYZ cheval de Troie",
                                    std::u16string(u"Bad") + char16_t(0xD83D) + u"X",  // lone
                                    u"VBA/TrojanDownloader.Agent"};
  ESETRecord r(filetimeOf(times[n], n == 0 ? 5'000'000 : 0));
  r.text(eset_tag::VirusDB, u"31245 (20250307)")
      .text(eset_tag::Object, objects[n])
      .hash(eset_tag::ObjectHash, static_cast<uint8_t>(0x10 * n))
      .text(eset_tag::Infiltration, threats[n])
      .text(eset_tag::User, u"CORP\\alice")
      .text(eset_tag::ProgName, u"C:\\Program Files\\Browser\\browser.exe")
      .hash(eset_tag::ProgHash, 0xA0)
      .firstSeen(static_cast<uint32_t>(times[n] - 3600));
  return r.bytes();
}

// A record whose object hash is cut off by the record's end.
inline std::string esetCutHashRecord() {
  ESETRecord r(filetimeOf(kESETTime3));
  r.text(eset_tag::Infiltration, u"HTML/Phishing").text(eset_tag::Object, u"mail.eml")
      .raw(eset_tag::ObjectHash + std::string(4, '\x14') + std::string(19, '\x42'));
  return r.bytes();
}

// The sample log: header, three records with every field, one with a cut hash,
// an empty one (two separators in a row), and one of 6 bytes.
inline std::string esetSampleLog() {
  return esetHeader() + kESETSeparator + esetFullRecord(0) + kESETSeparator + esetFullRecord(1) +
         kESETSeparator + esetFullRecord(2) + kESETSeparator + esetCutHashRecord() +
         kESETSeparator + kESETSeparator + std::string("\x01\x02\x03\x04\x05\x06", 6);
}

}  // namespace korvid::testing
