// The directives of one Apache configuration text, as words: lines end at a line
// feed (a carriage return before it is dropped), a trailing backslash joins the
// next line with one blank, double quotes keep blanks inside one word, and a
// first word starting with "#" makes a comment. A byte-order mark that opens
// the text (what Windows editors write) is not part of the first line.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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
  // Why reading stopped early (a read failure, a line over the limit); no error
  // after a complete read or when stop() ended it.
  const Error& error() const { return err_; }

 private:
  bool readLine(std::string& line);
  Error tooLong() const;
  ByteSource& in_;
  size_t maxLine_;
  std::function<bool()> stop_;
  std::string buf_;
  size_t pos_ = 0;      // start of the unread part of buf_
  size_t scanned_ = 0;  // bytes of the unread part already searched for a line feed
  bool eof_ = false;
  bool first_ = true;   // the next line is the text's first
  bool stopped_ = false;
  Error err_;
};

}  // namespace korvid::inventory
