// The directives of one Apache configuration text, as words: lines end at a line
// feed (a carriage return before it is dropped), a trailing backslash joins the
// next line with one blank, double quotes keep blanks inside one word, and a
// first word starting with "#" makes a comment. A byte-order mark that opens
// the text (what Windows editors write) is not part of the first line.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "inventory/config_tree.h"

namespace korvid::inventory {

// The longest line a configuration file may hold, line feed excluded; a line
// continued over several physical lines counts whole.
inline constexpr size_t kMaxLineBytes = 1 << 20;

// The words of one line. A double quote toggles quoting, is dropped, and starts a
// word even when nothing follows it ("" is an empty word); blanks and tabs outside
// quotes separate words. Backslashes and single quotes are ordinary characters.
// Bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> splitDirective(std::string_view line);

// The words of one line after another, in strings kept from line to line so
// that a file's thousands of lines reuse the same storage.
class WordList {
 public:
  std::span<const std::string> words() const { return {pool_.data(), count_}; }
  // Forgets the words; a pool grown by one line of many words is cut back.
  void clear() {
    count_ = 0;
    if (pool_.size() > kKept) pool_.resize(kKept);
  }
  // A new empty word at the end.
  std::string& start() {
    if (count_ == pool_.size()) pool_.emplace_back();
    std::string& w = pool_[count_++];
    w.clear();
    return w;
  }

 private:
  static constexpr size_t kKept = 64;
  std::vector<std::string> pool_;
  size_t count_ = 0;
};

// splitDirective into out, which is cleared first.
void splitDirective(std::string_view line, WordList& out);

// Bytes held in memory, as a source.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  std::string_view text_;
};

class DirectiveReader {
 public:
  // Reads from in, which must outlive the reader. stop, when given, is asked
  // before every piece read: once it answers true the reader gives nothing more.
  explicit DirectiveReader(ByteSource& in, size_t maxLine = kMaxLineBytes,
                           std::function<bool()> stop = nullptr)
      : in_(in), maxLine_(maxLine), stop_(std::move(stop)) {}

  // The next directive: at least one word, the first not a comment. Nothing at the
  // end of the text, when reading stopped on an error or was stopped; a
  // continuation still pending at the end is dropped.
  std::optional<std::vector<std::string>> next();
  // The same words without a copy: valid until the reader is next used, and
  // none (an empty span) where next() gives nothing.
  std::span<const std::string> nextWords();
  // Why reading stopped early (a read failure, a line over the limit); no error
  // after a complete read or when stop() ended it.
  const Error& error() const { return err_; }

 private:
  // The next physical line, carriage return dropped; valid until the next call.
  bool readLine(std::string_view& line);
  bool fill();
  Error tooLong() const;
  ByteSource& in_;
  size_t maxLine_;
  std::function<bool()> stop_;
  // Bytes read and not yet taken: buf_[pos_, end_) of cap_ (never zero-filled).
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t end_ = 0;
  size_t pos_ = 0;      // start of the unread part of buf_
  size_t scanned_ = 0;  // bytes of the unread part already searched for a line feed
  std::string pending_;  // a continued line so far
  WordList words_;
  bool eof_ = false;
  bool first_ = true;   // the next line is the text's first
  bool stopped_ = false;
  Error err_;
};

}  // namespace korvid::inventory
