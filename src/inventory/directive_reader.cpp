#include "inventory/directive_reader.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/text.h"

namespace korvid::inventory {
namespace {

constexpr size_t kChunk = 64 * 1024;

}  // namespace

bool DirectiveReader::readLine(std::string& line) {
  for (;;) {
    const size_t nl = buf_.find('\n', pos_ + scanned_);
    const size_t pending = (nl == std::string::npos ? buf_.size() : nl) - pos_;
    if (pending > maxLine_) {
      err_ = Error::New("ligne de plus de " + std::to_string(maxLine_) + " octets");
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
    buf_.erase(0, pos_);
    pos_ = 0;
    const size_t have = buf_.size();
    buf_.resize(have + kChunk);
    errno = 0;
    in_.read(buf_.data() + have, static_cast<std::streamsize>(kChunk));
    const int readErr = errno;
    buf_.resize(have + static_cast<size_t>(in_.gcount()));
    if (in_.bad()) {
      err_ = Error::New("lecture : " + (readErr ? std::generic_category().message(readErr)
                                                : std::string("erreur d'entrée-sortie")));
      return false;
    }
    if (in_.eof() || in_.fail()) eof_ = true;
  }
}

std::optional<std::vector<std::string>> DirectiveReader::next() {
  std::string line, pending;
  while (!err_ && readLine(line)) {
    std::string_view text = trimSpace(line);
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
