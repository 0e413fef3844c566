// The JSON writer: the one place that decides how the agent's values look as
// JSON text, so that reports, versions and the state file agree byte for byte.
#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace korvid {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need no escape are only passed over; flush() copies the whole run in one append when
// an escape or the end interrupts it, and start then moves past the escaped bytes.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;  // bytes from start to i are copied as they are
  auto flush = [&](size_t i) { out.append(s.substr(start, i - start)); };
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // HTML-significant characters are escaped so that the text can sit in a
      // page or a log viewer without being taken for markup.
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    if (r.cp < 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Line and paragraph separators end a JavaScript string literal.
    if (r.cp == 0x2028 || r.cp == 0x2029) {
      flush(i);
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + r.len;
    }
    i += r.len;
  }
  flush(s.size());
  out += '"';
}

}  // namespace

std::string jsonQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string jsonNumber(double v) {
  double a = std::fabs(v);
  // Zero is tested on its own because it lies below 1e-6 yet must print plainly.
  if (a == 0 || (a >= 1e-6 && a < 1e21)) return plainShortest(v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string out(buf, r.ptr);
  // One exponent digit where one suffices on the negative side: 1e-07 → 1e-7.
  size_t n = out.size();
  // to_chars gives at least two exponent digits. In "1e-07" the second character from the end is
  // the padding 0, which goes; "1e-10" has a 1 there and stays.
  if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
  return out;
}

void JsonWriter::fail(const std::string& why) {
  if (!err_) err_ = Error::New(why);
}

// Every value passes through here before its text is appended. An array element gets its comma
// here, whereas in an object key() has already written it and this only uses up the pending key.
// At the top level done_ bars a second value.
bool JsonWriter::beforeValue() {
  if (err_) return false;
  if (open_.empty()) {
    if (done_) {
      fail("json: more than one top-level value");
      return false;
    }
    return true;
  }
  Frame& f = open_.back();
  if (f.object) {
    if (!afterKey_) {
      fail("json: object member without a key");
      return false;
    }
    afterKey_ = false;
    return true;
  }
  if (!f.first) out_ += ',';
  f.first = false;
  return true;
}

void JsonWriter::beginObject() {
  if (!beforeValue()) return;
  out_ += '{';
  open_.push_back({true, true});
}

void JsonWriter::beginArray() {
  if (!beforeValue()) return;
  out_ += '[';
  open_.push_back({false, true});
}

void JsonWriter::endObject() {
  if (err_) return;
  // A key still waiting for its value also refuses the close.
  if (open_.empty() || !open_.back().object || afterKey_) return fail("json: unbalanced object");
  out_ += '}';
  open_.pop_back();
  // Only closing the outermost container completes the text; an inner one leaves done_ false.
  done_ = open_.empty();
}

void JsonWriter::endArray() {
  if (err_) return;
  if (open_.empty() || open_.back().object) return fail("json: unbalanced array");
  out_ += ']';
  open_.pop_back();
  done_ = open_.empty();
}

void JsonWriter::key(std::string_view k) {
  if (err_) return;
  // afterKey_ also refuses a second key in a row.
  if (open_.empty() || !open_.back().object || afterKey_)
    return fail("json: key outside an object");
  Frame& f = open_.back();
  if (!f.first) out_ += ',';
  f.first = false;
  appendQuoted(out_, k);
  out_ += ':';
  afterKey_ = true;
}

void JsonWriter::string(std::string_view s) {
  if (!beforeValue()) return;
  appendQuoted(out_, s);
  done_ = open_.empty();
}

void JsonWriter::number(double v) {
  if (!std::isfinite(v)) {
    return fail(std::string("json: unsupported value: ") +
                (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
  }
  if (!beforeValue()) return;
  out_ += jsonNumber(v);
  done_ = open_.empty();
}

void JsonWriter::integer(int64_t v) {
  if (!beforeValue()) return;
  out_ += std::to_string(v);
  done_ = open_.empty();
}

void JsonWriter::uinteger(uint64_t v) {
  if (!beforeValue()) return;
  out_ += std::to_string(v);
  done_ = open_.empty();
}

void JsonWriter::boolean(bool b) {
  if (!beforeValue()) return;
  out_ += b ? "true" : "false";
  done_ = open_.empty();
}

void JsonWriter::null() {
  if (!beforeValue()) return;
  out_ += "null";
  done_ = open_.empty();
}

// compactJson() accepts only one whole value, so raw text cannot open or close a container of this
// writer. It runs before beforeValue(), which would otherwise write a comma or use up the key for
// a value that is then refused.
void JsonWriter::raw(std::string_view json) {
  if (err_) return;
  Result<std::string> compact = compactJson(json);
  if (!compact) return fail("json: invalid raw value: " + compact.error().text());
  if (!beforeValue()) return;
  out_ += *compact;
  done_ = open_.empty();
}

Error JsonWriter::unfinished() const {
  if (err_) return err_;
  // A writer that was never given a value also ends here, since done_ starts false.
  if (!open_.empty() || !done_) return Error::New("json: incomplete value");
  return {};
}

Result<std::string> JsonWriter::finish() const& {
  if (Error e = unfinished()) return e;
  return out_;
}

Result<std::string> JsonWriter::finish() && {
  if (Error e = unfinished()) return e;
  // The writer's text is moved from here, so the writer is not to be used afterwards.
  return std::move(out_);
}

}  // namespace korvid
