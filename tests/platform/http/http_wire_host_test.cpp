// Reading answers off the wire: each bound just within and just past, the
// framing of bodies, and the chunked coding however its bytes are split.
#include "platform/http/http_wire_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvid::platform {
namespace {

// A head of exactly n bytes: the status line, one padding header, the end.
std::string headOfSize(size_t n) {
  const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(n - start.size() - end.size(), 'p') + end;
}

std::string headWithLines(size_t lines) {
  std::string h = "HTTP/1.1 200 OK\r\n";
  for (size_t i = 0; i < lines; ++i) h += "X-H" + std::to_string(i) + ": v\r\n";
  return h + "\r\n";
}

// Parses a whole head as the client does: its length first, then its lines.
Result<ResponseHead> readWhole(const std::string& bytes) {
  Result<std::optional<size_t>> len = responseHeadLength(bytes);
  if (!len) return len.error();
  if (!*len) return Error::New("incomplete");
  return parseResponseHead(std::string_view(bytes).substr(0, **len));
}

TEST(HttpWire, HeadBounds) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"head of the largest size", headOfSize(kMaxResponseHead), true},
      {"one byte past", headOfSize(kMaxResponseHead + 1), false},
      {"as many header lines as allowed", headWithLines(kMaxHeaderLines), true},
      {"one header line more", headWithLines(kMaxHeaderLines + 1), false},
      {"no status line", "\r\n\r\n", false},
      {"not HTTP", "ICY 200 OK\r\n\r\n", false},
      {"status of two digits", "HTTP/1.1 20 OK\r\n\r\n", false},
      {"status run into its reason", "HTTP/1.1 2000\r\n\r\n", false},
      {"folded line before any header", "HTTP/1.1 200 OK\r\n  orphan\r\n\r\n", false},
      {"bare line feeds", "HTTP/1.1 200 OK\nA: b\n\n", true},
      {"switching protocols unasked", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", false},
      {"NUL in a value", std::string("HTTP/1.1 200 OK\r\nA: b") + '\0' + "c\r\n\r\n", false},
      {"lone CR in a value", "HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    Result<ResponseHead> h = readWhole(c.bytes);
    EXPECT_EQ(h.ok(), c.ok) << c.name << ": " << (h ? "" : h.error().text());
  }
  // A head that never ends is refused once it passes the bound, not held.
  Result<std::optional<size_t>> endless = responseHeadLength(std::string(kMaxResponseHead, 'x'));
  EXPECT_FALSE(endless);
  Result<std::optional<size_t>> partial = responseHeadLength(std::string(kMaxResponseHead - 1, 'x'));
  ASSERT_TRUE(partial);
  EXPECT_FALSE(*partial);
}

TEST(HttpWire, HeadFoundHoweverItArrives) {
  const std::string bytes = "HTTP/1.1 204 No Content\r\nA: 1\r\n\r\nrest";
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, bytes.size()}) {
    size_t scanned = 0;
    std::optional<size_t> found;
    for (size_t have = std::min(step, bytes.size());; have = std::min(have + step, bytes.size())) {
      Result<std::optional<size_t>> len = responseHeadLength(std::string_view(bytes).substr(0, have), scanned);
      ASSERT_TRUE(len);
      scanned = have;
      if (*len || have == bytes.size()) {
        found = *len;
        break;
      }
    }
    EXPECT_EQ(found, bytes.size() - 4) << "step " << step;
  }
}

TEST(HttpWire, StatusVersionAndHeaders) {
  Result<ResponseHead> h = readWhole(
      "HTTP/1.1 302 Found\r\nLocation: /next\r\nX-Long: one\r\n  two\r\n\tthree\r\nnot a header\r\n: empty\r\n\r\n");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->status, 302);
  EXPECT_TRUE(h->http11);
  ASSERT_EQ(h->headers.size(), 2u);
  EXPECT_EQ(h->headers[0].name, "Location");
  EXPECT_EQ(h->headers[0].value, "/next");
  EXPECT_EQ(h->headers[1].value, "one two three");

  // Whether the server speaks HTTP/1.1, which a coding needs.
  struct Case {
    std::string head;
    bool http11;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", true},
      {"HTTP/2.0 200 OK\r\n\r\n", true},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    Result<ResponseHead> k = readWhole(c.head);
    ASSERT_TRUE(k) << c.head;
    EXPECT_EQ(k->http11, c.http11) << c.head;
  }
}

TEST(HttpWire, BodyFraming) {
  using K = BodyFraming::Kind;
  struct Case {
    const char* name;
    std::string head;
    std::string method;
    bool ok;
    K kind;
    uint64_t length;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", "POST", true, K::Length, 12},
      {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: 12, 12\r\n\r\n", "POST", true,
       K::Length, 12},
      {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: 13\r\n\r\n", "POST", false,
       K::None, 0},
      {"length in one list that disagrees", "HTTP/1.1 200 OK\r\nContent-Length: 12, 120\r\n\r\n", "POST", false,
       K::None, 0},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "POST", false, K::None, 0},
      {"length past 18 digits", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\n", "POST", false,
       K::None, 0},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "POST", true, K::Chunked, 0},
      {"coding beside a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       "POST", false, K::None, 0},
      {"coding from an HTTP/1.0 server", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "POST", false,
       K::None, 0},
      {"coding other than chunked last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "POST", true,
       K::UntilClose, 0},
      {"no length", "HTTP/1.1 200 OK\r\n\r\n", "GET", true, K::UntilClose, 0},
      {"answer to HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", "HEAD", true, K::None, 0},
      {"204", "HTTP/1.1 204 No Content\r\nContent-Length: 12\r\n\r\n", "POST", true, K::None, 0},
      {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", "GET", true, K::None, 0},
  };
  for (const Case& c : cases) {
    Result<ResponseHead> h = readWhole(c.head);
    ASSERT_TRUE(h) << c.name;
    Result<BodyFraming> f = bodyFraming(*h, c.method);
    ASSERT_EQ(f.ok(), c.ok) << c.name;
    if (!f) continue;
    EXPECT_EQ(f->kind, c.kind) << c.name;
    EXPECT_EQ(f->length, c.length) << c.name;
  }
}

// Feeds the bytes in pieces of step bytes; the body, whether the end came,
// and how many bytes were left after it.
struct Decoded {
  bool ok = true;
  std::string body;
  bool done = false;
  size_t leftOver = 0;
};
Decoded decode(const std::string& bytes, size_t step) {
  ChunkedDecoder d;
  Decoded out;
  for (size_t at = 0; at < bytes.size(); at += step) {
    std::string_view piece = std::string_view(bytes).substr(at, step);
    Result<size_t> used = d.feed(piece, out.body);
    if (!used) {
      out.ok = false;
      return out;
    }
    if (d.done()) {
      out.leftOver = bytes.size() - at - *used;
      break;
    }
    EXPECT_EQ(*used, piece.size());
  }
  out.done = d.done();
  return out;
}

TEST(HttpWire, ChunkedCoding) {
  const std::string longest(kMaxChunkLine - 3, '0');  // with "3\r\n", the longest line allowed
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string body;
    bool done;
    size_t leftOver;
  } cases[] = {
      {"chunks, extension and trailers", "5;name=value\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\nnext",
       true, "hello 0123456789", true, 4},
      {"bare line feeds", "3\nabc\n0\n\n", true, "abc", true, 0},
      {"cut before the last chunk", "3\r\nabc\r\n", true, "abc", false, 0},
      {"size line of the largest length", longest + "3\r\nabc\r\n0\r\n\r\n", true, "abc", true, 0},
      {"size line one byte past", longest + "03\r\nabc\r\n0\r\n\r\n", false, "", false, 0},
      {"size of 16 hex digits", "ffffffffffffffff\r\nabc", true, "abc", false, 0},
      {"size that overflows", "10000000000000000\r\n", false, "", false, 0},
      {"size that is not hex", "x\r\n", false, "", false, 0},
      {"extensions with blanks and a quoted value", "3 ; a = \"q;\\\"x\" ;b\t\r\nabc\r\n0\r\n\r\n", true, "abc", true, 0},
      {"junk after the size", "3 junk\r\nabc\r\n0\r\n\r\n", false, "", false, 0},
      {"extension without a name", "3;\r\nabc\r\n0\r\n\r\n", false, "", false, 0},
      {"extension value unterminated", "3;a=\"x\r\nabc\r\n0\r\n\r\n", false, "", false, 0},
      {"data longer than its size", "2\r\nabc\r\n", false, "", false, 0},
      {"trailers past the head's bound", "0\r\nX: " + std::string(kMaxResponseHead, 't') + "\r\n\r\n", false, "",
       false, 0},
  };
  for (const Case& c : cases) {
    for (size_t step : {size_t{1}, size_t{7}, c.bytes.size()}) {
      Decoded d = decode(c.bytes, step);
      ASSERT_EQ(d.ok, c.ok) << c.name << ", step " << step;
      if (!c.ok) continue;
      EXPECT_EQ(d.body, c.body) << c.name << ", step " << step;
      EXPECT_EQ(d.done, c.done) << c.name << ", step " << step;
      EXPECT_EQ(d.leftOver, c.leftOver) << c.name << ", step " << step;
    }
  }
}

}  // namespace
}  // namespace korvid::platform
