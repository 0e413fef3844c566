// The rules an HTTP/1.1 answer is held to, stricter than libcurl's: the head
// (status line and headers), how its body is framed, and the chunked coding,
// which the libcurl client checks as the bytes come. Pure functions over
// bytes: the server is not trusted, and every size they accept is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/http/http.h"

namespace korvid::platform {

inline constexpr size_t kMaxResponseHead = 64 * 1024;  // status line and headers, or trailers
inline constexpr size_t kMaxHeaderLines = 100;
inline constexpr size_t kMaxChunkLine = 1024;  // a chunk's size line, its CR LF included

struct ResponseHead {
  int status = 0;
  bool http11 = false;  // the server speaks HTTP/1.1 (or a later 1.x)
  std::vector<HttpHeader> headers;
};

// The length of the head at the start of in, through the empty line that ends
// it; nothing while that line has not come. scanFrom: how far an earlier look
// at the same bytes went, so that a head arriving a byte at a time is not
// scanned again from its start. An error once the head is longer than
// kMaxResponseHead.
Result<std::optional<size_t>> responseHeadLength(std::string_view in, size_t scanFrom = 0);

// The head whose length responseHeadLength gave. Folded lines are joined to
// the header they continue by one blank. Refused: a 101 (the client never asks
// to switch protocols), a NUL or a lone CR in a header line.
Result<ResponseHead> parseResponseHead(std::string_view head);

struct BodyFraming {
  enum Kind { None, Length, Chunked, UntilClose } kind = None;
  uint64_t length = 0;  // for Length
};

// How the body of an answer to this method is delimited. Refused, because a
// proxy on the way could have read the body by the other framing:
// Content-Length values that disagree or are not a number, Transfer-Encoding
// beside Content-Length, and Transfer-Encoding from an HTTP/1.0 server.
Result<BodyFraming> bodyFraming(const ResponseHead& head, std::string_view method);

// The chunked coding, decoded as the bytes come, trailers read and dropped.
class ChunkedDecoder {
 public:
  // Decodes what it can of in, appending the body's bytes to out; returns how
  // many bytes of in it used (all of them unless the body ended in them).
  Result<size_t> feed(std::string_view in, std::string& out);
  bool done() const { return state_ == State::Done; }

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done };
  Error sizeLine();
  Error trailerLine();

  State state_ = State::Size;
  std::string line_;         // the line being gathered
  uint64_t left_ = 0;        // bytes of the current chunk still to come
  size_t trailerBytes_ = 0;  // of the trailers so far
  size_t trailerLines_ = 0;
};

}  // namespace korvid::platform
