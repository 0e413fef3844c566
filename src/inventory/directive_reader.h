// The directives of one Apache configuration text, as words: lines end at a line
// feed (a carriage return before it is dropped), a trailing backslash joins the
// next line with one blank, double quotes keep blanks inside one word, and a
// first word starting with "#" makes a comment.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvid::inventory {

// The longest line a configuration file may hold, line feed excluded.
inline constexpr size_t kMaxLineBytes = 1 << 20;

// The words of one line. A double quote toggles quoting, is dropped, and starts a
// word even when nothing follows it ("" is an empty word); blanks and tabs outside
// quotes separate words. Backslashes and single quotes are ordinary characters.
// Bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> splitDirective(std::string_view line);

class DirectiveReader {
 public:
  explicit DirectiveReader(std::istream& in, size_t maxLine = kMaxLineBytes)
      : in_(in), maxLine_(maxLine) {}

  // The next directive: at least one word, the first not a comment. Nothing at the
  // end of the text or when reading stopped on an error; a continuation still
  // pending at the end is dropped.
  std::optional<std::vector<std::string>> next();
  // Why reading stopped early (a read failure, a line over the limit); no error
  // after a complete read.
  const Error& error() const { return err_; }

 private:
  bool readLine(std::string& line);
  std::istream& in_;
  size_t maxLine_;
  std::string buf_;
  size_t pos_ = 0;      // start of the unread part of buf_
  size_t scanned_ = 0;  // bytes of the unread part already searched for a line feed
  bool eof_ = false;
  Error err_;
};

}  // namespace korvid::inventory
