#include "platform/process/console_text.h"

#include <iostream>

namespace korvid::platform {

namespace {

// How many bytes of s form whole UTF-8 characters: all of them, unless s ends
// with the lead byte of a character and fewer continuation bytes than it
// announces. Bytes that are not UTF-8 at all count as whole (the writer shows
// them as it can).
size_t wholeCharacters(std::string_view s) {
  const size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(s[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

}  // namespace

TextStreamBuf::~TextStreamBuf() { handOver(true); }

TextStreamBuf::int_type TextStreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  held_ += traits_type::to_char_type(c);
  handOver(false);
  return c;
}

std::streamsize TextStreamBuf::xsputn(const char* s, std::streamsize n) {
  held_.append(s, static_cast<size_t>(n));
  handOver(false);
  return n;
}

int TextStreamBuf::sync() {
  handOver(false);
  return 0;
}

void TextStreamBuf::handOver(bool all) {
  size_t whole = all ? held_.size() : wholeCharacters(held_);
  if (whole == 0) return;
  write_(std::string_view(held_).substr(0, whole));
  held_.erase(0, whole);
}

StdStreamsAsText::StdStreamsAsText()
    : out_([](std::string_view s) { writeStd(StdStream::Output, s); }),
      err_([](std::string_view s) { writeStd(StdStream::Error, s); }),
      previousOut_(std::cout.rdbuf(&out_)),
      previousErr_(std::cerr.rdbuf(&err_)) {}

StdStreamsAsText::~StdStreamsAsText() {
  std::cout.rdbuf(previousOut_);
  std::cerr.rdbuf(previousErr_);
}

}  // namespace korvid::platform
