#include "inventory/directive_reader.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace korvid::inventory {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<size_t> TextSource::read(char* buf, size_t n) {
  n = std::min(n, text_.size());
  std::memcpy(buf, text_.data(), n);
  text_.remove_prefix(n);
  return n;
}

Error DirectiveReader::tooLong() const {
  return Error::New("ligne de plus de " + std::to_string(maxLine_) + " octets");
}

bool DirectiveReader::readLine(std::string& line) {
  for (;;) {
    const size_t nl = buf_.find('\n', pos_ + scanned_);
    const size_t pending = (nl == std::string::npos ? buf_.size() : nl) - pos_;
    if (pending > maxLine_) {
      err_ = tooLong();
      return false;
    }
    if (nl != std::string::npos) {
      line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    scanned_ = buf_.size() - pos_;
    if (eof_) {
      if (pos_ == buf_.size()) return false;
      line.assign(buf_, pos_);  // a last line without its line feed
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos_ = buf_.size();
      scanned_ = 0;
      return true;
    }
    if (stop_ && stop_()) {
      stopped_ = true;
      return false;
    }
    buf_.erase(0, pos_);
    pos_ = 0;
    const size_t have = buf_.size();
    buf_.resize(have + kChunk);
    Result<size_t> got = in_.read(buf_.data() + have, kChunk);
    buf_.resize(have + (got ? *got : 0));
    if (!got) {
      err_ = Error::New("lecture : " + got.error().text());
      return false;
    }
    if (*got == 0) eof_ = true;
  }
}

std::optional<std::vector<std::string>> DirectiveReader::next() {
  std::string line, pending;
  while (!err_ && !stopped_ && readLine(line)) {
    std::string_view text = line;
    if (first_) {
      first_ = false;
      if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    }
    text = trimSpace(text);
    // The limit holds for the line as continued, not only for each piece.
    if (pending.size() + text.size() > maxLine_) {
      err_ = tooLong();
      return std::nullopt;
    }
    if (!text.empty() && text.back() == '\\') {
      text.remove_suffix(1);
      pending.append(text);
      pending += ' ';
      continue;
    }
    std::vector<std::string> words;
    if (pending.empty()) {
      words = splitDirective(text);
    } else {
      pending.append(text);
      words = splitDirective(pending);
      pending.clear();
    }
    if (words.empty() || words[0].starts_with('#')) continue;
    return words;
  }
  return std::nullopt;
}

}  // namespace korvid::inventory
