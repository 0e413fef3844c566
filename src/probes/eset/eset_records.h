// A threat log fed in pieces, split into records as they go by. Only the
// records asked for are kept, each up to a bound, so a log of any size is read
// in the memory of one piece and of the records taken from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probes/eset/eset_log.h"

namespace korvid::probes {

class ESETRecordSplitter {
 public:
  struct Window {
    size_t first = 0;          // position of the first record to take
    size_t limit = 0;          // at most this many records are taken
    size_t maxRecordBytes = 0;  // a record's bytes past this are dropped
    size_t maxBytes = 0;       // no record is taken once those taken hold this many bytes
  };
  // One record taken, as a log of its own: a separator then the record's bytes,
  // so that ParseESETThreatLog reads exactly this record.
  struct Taken {
    size_t index = 0;
    std::string log;
    bool closed = false;  // a separator follows it; else the file ended inside it
  };

  ESETRecordSplitter() = default;
  explicit ESETRecordSplitter(Window w);

  // The next bytes of the file.
  void feed(ByteView piece);
  // The end of the file.
  void finish();

  // Records in what was fed, the one still open included.
  size_t count() const { return count_; }
  uint64_t size() const { return size_; }
  // The records taken, consecutive from the window's first.
  const std::vector<Taken>& taken() const { return taken_; }
  // A digest of the first record's leading bytes, once that record was seen
  // whole or the file ended: which log this is, whatever was appended to it.
  std::optional<uint64_t> firstRecordPrint() const { return print_; }

 private:
  void bytesOfRecord(const uint8_t* p, size_t n);
  void closeRecord(bool closed);
  void openRecord();

  Window w_;
  std::vector<uint8_t> window_;  // the tail of the previous piece (a separator's start) and the new one
  size_t count_ = 0;
  uint64_t size_ = 0;
  bool inRecord_ = false;  // false in the header
  bool taking_ = false;    // the open record is being taken
  bool stopped_ = false;   // no more records are taken
  size_t takenBytes_ = 0;
  std::vector<Taken> taken_;
  std::string head_;  // the first record's leading bytes
  std::optional<uint64_t> print_;
};

}  // namespace korvid::probes
