// The texts of a threat log's records, kept together. A log of a hundred
// thousand detections would otherwise cost seven heap blocks a record; here a
// text is written in place at the end of the current block, and a block is
// never moved or grown, so a view of a text stays valid as long as the store.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace korvid::probes {

class ESETTexts {
 public:
  // Bytes free at the end of the current block.
  size_t room() const { return static_cast<size_t>(end_ - next_); }
  // Starts a block of at least `bytes` (and never tiny), leaving the free end
  // of the current one unused.
  void addBlock(size_t bytes);
  // Where the next text goes; writing up to room() bytes there is allowed.
  char* next() const { return next_; }
  // Keeps what was written before `to`, a position inside the free end.
  void keepUpTo(char* to) {
    used_ += static_cast<size_t>(to - next_);
    next_ = to;
  }
  // The bytes of the texts kept so far.
  size_t used() const { return used_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t blocksSize_ = 0;  // all blocks together
  size_t used_ = 0;
};

}  // namespace korvid::probes
