/*
 * Turns a byte source into directives, one per call. nextWords takes physical lines from readLine,
 * joins continued ones in pending_ and has splitDirective cut the result into words; readLine
 * calls fill whenever the buffer holds no complete line. An error or a stop is final: later calls
 * see err_ or stopped_ and read nothing more.
 */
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
  // Once all is taken, the next read answers 0, which fill treats as the end.
  text_.remove_prefix(n);
  return n;
}

Error DirectiveReader::tooLong() const {
  return Error::New("ligne de plus de " + std::to_string(maxLine_) + " octets");
}

bool DirectiveReader::readLine(std::string_view& line) {
  for (;;) {
    const char* from = buf_.get() + pos_ + scanned_;
    // Starts after the bytes searched earlier, so a long line that arrives in many pieces is not
    // searched again from its start.
    const void* nl = pos_ + scanned_ < end_ ? std::memchr(from, '\n', end_ - pos_ - scanned_) : nullptr;
    const size_t stop = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf_.get()) : end_;
    // Also checked before a line feed is found, so an overlong line fails early instead of growing
    // the buffer. A carriage return still counts here.
    if (stop - pos_ > maxLine_) {
      err_ = tooLong();
      return false;
    }
    if (nl || (eof_ && pos_ < end_)) {  // a last line may lack its line feed
      line = std::string_view(buf_.get() + pos_, stop - pos_);
      pos_ = nl ? stop + 1 : end_;
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
    scanned_ = end_ - pos_;
    if (eof_) return false;
    if (stop_ && stop_()) {
      stopped_ = true;
      return false;
    }
    if (!fill()) return false;
  }
}

// Reads the next piece after the unread part, which moves to the front first.
bool DirectiveReader::fill() {
  const size_t have = end_ - pos_;
  // A full chunk must fit after the unread bytes. The first call goes from 0 to 65536; doubling
  // afterwards keeps the copying low for long lines.
  if (cap_ - have < kChunk) {
    const size_t cap = std::max(2 * cap_, have + kChunk);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (have) std::memcpy(bigger.get(), buf_.get() + pos_, have);
    buf_ = std::move(bigger);
    cap_ = cap;
  } else if (pos_ > 0 && have) {
    std::memmove(buf_.get(), buf_.get() + pos_, have);
  }
  pos_ = 0;
  end_ = have;
  Result<size_t> got = in_.read(buf_.get() + end_, kChunk);
  if (!got) {
    err_ = Error::New("lecture : " + got.error().text());
    return false;
  }
  end_ += *got;
  if (*got == 0) eof_ = true;
  return true;
}

std::span<const std::string> DirectiveReader::nextWords() {
  std::string_view line;
  pending_.clear();
  while (!err_ && !stopped_ && readLine(line)) {
    std::string_view text = line;
    if (first_) {
      first_ = false;
      if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    }
    // Trimming comes before the backslash test, so blanks after a trailing backslash do not
    // prevent the joining.
    text = trimSpace(text);
    // The limit holds for the line as continued, not only for each piece.
    if (pending_.size() + text.size() > maxLine_) {
      err_ = tooLong();
      return {};
    }
    if (!text.empty() && text.back() == '\\') {
      text.remove_suffix(1);
      // Must be copied: text points into buf_, which the next readLine may move or replace.
      pending_.append(text);
      pending_ += ' ';
      continue;
    }
    if (pending_.empty()) {
      splitDirective(text, words_);
    } else {
      pending_.append(text);
      splitDirective(pending_, words_);
      pending_.clear();
    }
    const std::span<const std::string> words = words_.words();
    // Tested on the joined line, so a comment that ends in a backslash takes the next line with
    // it.
    if (words.empty() || words[0].starts_with('#')) continue;
    return words;
  }
  return {};
}

std::optional<std::vector<std::string>> DirectiveReader::next() {
  const std::span<const std::string> words = nextWords();
  // Blank lines are skipped in nextWords, so no words means the end, a stop or an error.
  if (words.empty()) return std::nullopt;
  return std::vector<std::string>(words.begin(), words.end());
}

}  // namespace korvid::inventory
