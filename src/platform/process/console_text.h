// Text for the operator on the process's standard output and error. A console
// is handed UTF-16 characters, so accents show whatever its code page; a
// redirected stream (a file, a pipe) gets the UTF-8 bytes unchanged.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace korvid::platform {

enum class StdStream { Output, Error };

// Writes UTF-8 text to the standard stream at once. Text cut in the middle of a
// character shows that character as a replacement mark on a console: callers
// hand whole characters (TextStreamBuf does).
void writeStd(StdStream stream, std::string_view utf8);

// A stream buffer that hands what it is given to a writer as soon as it holds
// whole UTF-8 characters, keeping back only the start of a character that the
// next write completes. Nothing waits for a flush, so what goes to the output
// and to the error stream keeps its order.
class TextStreamBuf : public std::streambuf {
 public:
  explicit TextStreamBuf(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
  ~TextStreamBuf() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void handOver(bool all);
  std::function<void(std::string_view)> write_;
  std::string held_;
};

// While it lives, std::cout and std::cerr write through writeStd; it gives them
// back their own buffers when it ends.
class StdStreamsAsText {
 public:
  StdStreamsAsText();
  ~StdStreamsAsText();
  StdStreamsAsText(const StdStreamsAsText&) = delete;
  StdStreamsAsText& operator=(const StdStreamsAsText&) = delete;

 private:
  TextStreamBuf out_, err_;
  std::streambuf* previousOut_;
  std::streambuf* previousErr_;
};

}  // namespace korvid::platform
