#include "probes/eset/eset_records.h"

#include <algorithm>
#include <cstring>

namespace korvid::probes {
namespace {

constexpr uint8_t kSeparator[] = {0x24, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00};
constexpr size_t kSeparatorSize = sizeof kSeparator;
// Enough of the first record to tell two logs apart: its detection time
// alone differs from one log to the next.
constexpr size_t kPrintBytes = 4096;

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

ESETRecordSplitter::ESETRecordSplitter(Window w) : w_(w) {}

void ESETRecordSplitter::bytesOfRecord(const uint8_t* p, size_t n) {
  if (!inRecord_ || n == 0) return;
  if (count_ == 1 && head_.size() < kPrintBytes)
    head_.append(reinterpret_cast<const char*>(p), std::min(n, kPrintBytes - head_.size()));
  if (!taking_) return;
  std::string& log = taken_.back().log;
  const size_t room = kSeparatorSize + w_.maxRecordBytes - std::min(log.size(), kSeparatorSize + w_.maxRecordBytes);
  log.append(reinterpret_cast<const char*>(p), std::min(n, room));
}

void ESETRecordSplitter::closeRecord(bool closed) {
  if (!inRecord_) return;
  if (count_ == 1 && !print_) print_ = fnv1a(head_);
  if (taking_) {
    taken_.back().closed = closed;
    takenBytes_ += taken_.back().log.size();
    taking_ = false;
  }
}

void ESETRecordSplitter::openRecord() {
  inRecord_ = true;
  const size_t index = count_++;
  if (stopped_ || index < w_.first) return;
  if (taken_.size() >= w_.limit || takenBytes_ >= w_.maxBytes) {
    stopped_ = true;
    return;
  }
  taking_ = true;
  taken_.push_back({index, std::string(reinterpret_cast<const char*>(kSeparator), kSeparatorSize), false});
}

void ESETRecordSplitter::feed(ByteView piece) {
  size_ += piece.size();
  // The few bytes kept from the previous piece may start a separator that
  // this one ends.
  window_.insert(window_.end(), piece.begin(), piece.end());
  const uint8_t* d = window_.data();
  const size_t n = window_.size();
  size_t from = 0;  // bytes before this belong to what was passed over already
  size_t i = 0;
  while (i + kSeparatorSize <= n) {
    const void* hit = std::memchr(d + i, kSeparator[0], n - kSeparatorSize + 1 - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
    if (std::memcmp(d + i, kSeparator, kSeparatorSize) != 0) {
      ++i;
      continue;
    }
    bytesOfRecord(d + from, i - from);
    closeRecord(true);
    openRecord();
    i += kSeparatorSize;
    from = i;
  }
  // The last bytes that could still start a separator wait for the next piece.
  const size_t keep = std::max(from, n - std::min(n, kSeparatorSize - 1));
  bytesOfRecord(d + from, keep - from);
  window_.erase(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(keep));
}

void ESETRecordSplitter::finish() {
  bytesOfRecord(window_.data(), window_.size());
  window_.clear();
  closeRecord(false);
}

}  // namespace korvid::probes
