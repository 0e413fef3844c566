#include "platform/http/http_wire_host.h"

#include <algorithm>

#include "base/text.h"

namespace korvid::platform {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view withoutCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "HTTP/1.1 200 OK": the version and the three-digit status.
Error parseStatusLine(std::string_view line, ResponseHead& out) {
  const Error bad = Error::New("ligne d'état invalide : " + quote(line.substr(0, 80)));
  if (line.size() < 12 || !line.starts_with("HTTP/") || !isDigit(line[5]) || line[6] != '.' ||
      !isDigit(line[7]) || line[8] != ' ')
    return bad;
  for (size_t i = 9; i < 12; ++i)
    if (!isDigit(line[i])) return bad;
  if (line.size() > 12 && line[12] != ' ') return bad;
  out.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  out.http11 = line[5] > '1' || (line[5] == '1' && line[7] >= '1');
  // The client never asks to switch protocols: what would follow is not HTTP.
  if (out.status == 101) return Error::New("changement de protocole (101) non demandé");
  return {};
}

// Each value of a header that may be repeated or hold a comma-separated list;
// f's view lives only for its call.
template <class F>
void eachListValue(const std::vector<HttpHeader>& headers, std::string_view name, F f) {
  for (const HttpHeader& h : headers) {
    if (!equalFoldAscii(h.name, name)) continue;
    for (const std::string& part : split(h.value, ',')) f(trimSpace(part));
  }
}

bool isTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// What may follow a chunk's size: *( BWS ";" BWS name [ BWS "=" BWS value ] ),
// a name a token, a value a token or a quoted string.
bool isChunkExtensions(std::string_view s) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  auto token = [&] {
    const size_t from = i;
    while (i < s.size() && isTokenChar(s[i])) ++i;
    return i > from;
  };
  for (;;) {
    blanks();
    if (i == s.size()) return true;
    if (s[i++] != ';') return false;
    blanks();
    if (!token()) return false;
    const size_t beforeValue = i;
    blanks();
    if (i == s.size() || s[i] != '=') {
      i = beforeValue;
      continue;
    }
    ++i;
    blanks();
    if (i < s.size() && s[i] == '"') {
      for (++i;; ++i) {
        if (i >= s.size()) return false;
        if (s[i] == '\\') {
          if (++i >= s.size()) return false;
        } else if (s[i] == '"') {
          ++i;
          break;
        }
      }
    } else if (!token()) {
      return false;
    }
  }
}

}  // namespace

Result<std::optional<size_t>> responseHeadLength(std::string_view in, size_t scanFrom) {
  auto tooLong = [] {
    return Error::New("en-têtes de la réponse au-delà de " + std::to_string(kMaxResponseHead) + " octets");
  };
  // The empty line is "\n\n" or "\n\r\n"; an earlier look may have stopped
  // inside it.
  for (size_t i = in.find('\n', scanFrom > 2 ? scanFrom - 2 : 0); i != std::string_view::npos && i < kMaxResponseHead;
       i = in.find('\n', i + 1)) {
    size_t end = 0;
    if (i + 1 < in.size() && in[i + 1] == '\n') end = i + 2;
    if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') end = i + 3;
    if (end > kMaxResponseHead) return tooLong();
    if (end) return std::optional<size_t>(end);
  }
  if (in.size() >= kMaxResponseHead) return tooLong();
  return std::optional<size_t>();
}

Result<ResponseHead> parseResponseHead(std::string_view head) {
  ResponseHead out;
  size_t lines = 0;
  bool first = true;
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = withoutCR(head.substr(0, nl));
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (first) {
      if (Error e = parseStatusLine(line, out)) return e;
      first = false;
      continue;
    }
    if (line.empty()) break;
    if (++lines > kMaxHeaderLines)
      return Error::New("réponse de plus de " + std::to_string(kMaxHeaderLines) + " lignes d'en-tête");
    // A NUL or a lone CR is read differently by different parsers on the way.
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
      return Error::New("caractère interdit (NUL ou CR) dans un en-tête");
    if (line.front() == ' ' || line.front() == '\t') {
      if (out.headers.empty()) return Error::New("ligne d'en-tête repliée sans en-tête à continuer");
      std::string& value = out.headers.back().value;
      if (!value.empty()) value += ' ';
      value += trimSpace(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a header: passed over
    std::string_view name = trimSpace(line.substr(0, colon));
    if (name.empty()) continue;
    out.headers.push_back({std::string(name), std::string(trimSpace(line.substr(colon + 1)))});
  }
  if (first) return Error::New("réponse vide");
  return out;
}

Result<BodyFraming> bodyFraming(const ResponseHead& head, std::string_view method) {
  if (method == "HEAD" || (head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304)
    return BodyFraming{};
  std::optional<std::string> lastCoding;  // the views given last only for the call
  eachListValue(head.headers, "Transfer-Encoding", [&](std::string_view v) {
    if (!v.empty()) lastCoding = std::string(v);
  });
  if (lastCoding) {
    // An HTTP/1.0 server cannot send a coding, and a length beside a coding
    // is how a body is smuggled past a proxy that reads the other one.
    if (!head.http11) return Error::New("Transfer-Encoding dans une réponse HTTP/1.0");
    if (findHeader(head.headers, "Content-Length"))
      return Error::New("Transfer-Encoding et Content-Length ensemble");
  }
  // A body whose last coding is not chunked ends with the connection.
  if (lastCoding) return BodyFraming{equalFoldAscii(*lastCoding, "chunked") ? BodyFraming::Chunked
                                                                            : BodyFraming::UntilClose};
  std::optional<uint64_t> length;
  Error bad;
  eachListValue(head.headers, "Content-Length", [&](std::string_view v) {
    uint64_t n = 0;
    bool ok = !v.empty() && v.size() <= 18;
    for (char c : v) {
      ok &= isDigit(c);
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok) {
      bad = Error::New("Content-Length invalide : " + quote(v.substr(0, 40)));
    } else if (length && *length != n) {
      bad = Error::New("Content-Length contradictoires");
    }
    length = n;
  });
  if (bad) return bad;
  if (length) return BodyFraming{BodyFraming::Length, *length};
  return BodyFraming{BodyFraming::UntilClose};
}

Result<size_t> ChunkedDecoder::feed(std::string_view in, std::string& out) {
  size_t used = 0;
  while (used < in.size() && state_ != State::Done) {
    std::string_view rest = in.substr(used);
    if (state_ == State::Data) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, rest.size()));
      out.append(rest.data(), n);
      used += n;
      left_ -= n;
      if (left_ == 0) state_ = State::DataEnd;
      continue;
    }
    // A line: the chunk's size, the end of its data, or a trailer.
    const size_t nl = rest.find('\n');
    const size_t take = nl == std::string_view::npos ? rest.size() : nl + 1;
    line_.append(rest.data(), nl == std::string_view::npos ? take : nl);
    used += take;
    const bool tooLong = state_ == State::Trailer ? trailerBytes_ + line_.size() > kMaxResponseHead
                                                  : line_.size() >= kMaxChunkLine;  // its line feed still to come
    if (tooLong)
      return Error::New(state_ == State::Trailer ? "trailers de la réponse trop longs"
                                                 : "ligne de taille de bloc trop longue");
    if (nl == std::string_view::npos) break;
    Error e;
    if (state_ == State::Size) {
      e = sizeLine();
    } else if (state_ == State::DataEnd) {
      if (!withoutCR(line_).empty()) e = Error::New("bloc suivi d'autre chose qu'une fin de ligne");
      state_ = State::Size;
    } else {
      e = trailerLine();
    }
    line_.clear();
    if (e) return e;
  }
  return used;
}

Error ChunkedDecoder::sizeLine() {
  std::string_view line = withoutCR(line_);
  uint64_t size = 0;
  size_t i = 0;
  for (; i < line.size() && hexDigitValue(line[i]) >= 0; ++i) {
    if (size > (UINT64_MAX >> 4)) return Error::New("taille de bloc trop grande");
    size = size << 4 | static_cast<uint64_t>(hexDigitValue(line[i]));
  }
  // Extensions after the size are allowed and ignored; anything else is not.
  if (i == 0 || !isChunkExtensions(line.substr(i)))
    return Error::New("taille de bloc invalide : " + quote(line.substr(0, 40)));
  left_ = size;
  state_ = size == 0 ? State::Trailer : State::Data;
  return {};
}

Error ChunkedDecoder::trailerLine() {
  trailerBytes_ += line_.size() + 1;
  if (withoutCR(line_).empty()) {
    state_ = State::Done;
    return {};
  }
  if (++trailerLines_ > kMaxHeaderLines) return Error::New("trailers de la réponse trop nombreux");
  return {};
}

}  // namespace korvid::platform
