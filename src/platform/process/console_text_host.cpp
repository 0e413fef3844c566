#include <cstdio>

#include "platform/process/console_text.h"

namespace korvid::platform {

// A terminal here takes UTF-8 as it is.
void writeStd(StdStream stream, std::string_view utf8) {
  FILE* f = stream == StdStream::Output ? stdout : stderr;
  std::fwrite(utf8.data(), 1, utf8.size(), f);
  std::fflush(f);
}

}  // namespace korvid::platform
