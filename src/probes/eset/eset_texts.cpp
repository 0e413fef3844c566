#include "probes/eset/eset_texts.h"

#include <algorithm>

namespace korvid::probes {

void ESETTexts::addBlock(size_t bytes) {
  // Small blocks would make a long log a long list of them; the block is not
  // zero-filled, so its untouched pages cost nothing until written.
  constexpr size_t kMinBlock = size_t(64) << 10;
  const size_t size = std::max({bytes, kMinBlock, blocksSize_ / 8});
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  next_ = blocks_.back().get();
  end_ = next_ + size;
  blocksSize_ += size;
}

}  // namespace korvid::probes
