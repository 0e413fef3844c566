// Re-laying JSON text without re-printing it: the state file keeps each section
// as the bytes its owner encoded, so compacting and indenting must move tokens
// around and never turn a number or a string into a different spelling. This
// small validating scanner gives the token spans that a DOM parser cannot.
#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/text.h"

namespace korvid {
namespace {

// Deeper nesting is refused rather than risking the stack of a caller.
constexpr size_t kMaxDepth = 10000;

enum class Tok { BeginObject, EndObject, BeginArray, EndArray, Colon, Comma, Key, Value };

std::string charText(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b == '\'') return "'\\''";
  if (b >= 0x20 && b < 0x7F) return std::string("'") + c + "'";
  constexpr char hex[] = "0123456789abcdef";
  return std::string("'\\x") + hex[b >> 4] + hex[b & 0xF] + "'";
}

Error syntax(char c, const char* context) {
  return Error::New("invalid character " + charText(c) + " " + context);
}

Error endOfInput() { return Error::New("unexpected end of JSON input"); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The end of the string literal that starts at s[i] (the opening quote).
Result<size_t> scanString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return syntax(s[i], "in string literal");
    if (c != '\\') continue;
    if (++i >= s.size()) return endOfInput();
    switch (s[i]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u':
        for (int k = 0; k < 4; ++k) {
          if (++i >= s.size()) return endOfInput();
          if (!isHex(s[i])) return syntax(s[i], "in \\u hexadecimal character escape");
        }
        break;
      default:
        return syntax(s[i], "in string escape code");
    }
  }
  return endOfInput();
}

Result<size_t> scanNumber(std::string_view s, size_t i) {
  auto digits = [&](size_t& k) -> Error {
    if (k >= s.size()) return endOfInput();
    if (!isDigit(s[k])) return syntax(s[k], "in numeric literal");
    while (k < s.size() && isDigit(s[k])) ++k;
    return {};
  };
  if (s[i] == '-') ++i;
  if (i >= s.size()) return endOfInput();
  if (s[i] == '0') {
    ++i;
  } else if (Error e = digits(i)) {
    return e;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (Error e = digits(i)) return e;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (Error e = digits(i)) return e;
  }
  return i;
}

Result<size_t> scanLiteral(std::string_view s, size_t i) {
  std::string_view word = s[i] == 't' ? "true" : s[i] == 'f' ? "false" : "null";
  for (size_t k = 1; k < word.size(); ++k) {
    if (i + k >= s.size()) return endOfInput();
    if (s[i + k] != word[k]) return syntax(s[i + k], "in literal");
  }
  return i + word.size();
}

// The end of the string, number or literal that starts at s[i].
Result<size_t> scanScalar(std::string_view s, size_t i) {
  char c = s[i];
  if (c == '"') return scanString(s, i);
  if (c == '-' || isDigit(c)) return scanNumber(s, i);
  if (c == 't' || c == 'f' || c == 'n') return scanLiteral(s, i);
  return syntax(c, "looking for beginning of value");
}

// Walks one JSON text, calling visit(Tok, bytes, depth) for every token; depth is
// the number of containers open around the token (a container's own brackets
// count at the outer depth). Fails on the first syntax error.
template <class Visit>
Error scan(std::string_view s, Visit&& visit) {
  enum class Want { Value, FirstElement, FirstKey, Key, Colon, CommaOrEnd };
  std::vector<bool> objects;  // open containers: true for an object
  Want want = Want::Value;
  bool done = false;
  size_t i = 0;
  auto afterValue = [&] {
    if (objects.empty()) {
      done = true;
    } else {
      want = Want::CommaOrEnd;
    }
  };
  auto close = [&](bool object, size_t at) {
    objects.pop_back();
    visit(object ? Tok::EndObject : Tok::EndArray, s.substr(at, 1), objects.size());
    afterValue();
  };
  for (;;) {
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i == s.size()) return done ? Error() : endOfInput();
    char c = s[i];
    if (done) return syntax(c, "after top-level value");
    switch (want) {
      case Want::FirstKey:
        if (c == '}') {
          close(true, i++);
          continue;
        }
        [[fallthrough]];
      case Want::Key: {
        if (c != '"') return syntax(c, "looking for beginning of object key string");
        Result<size_t> end = scanString(s, i);
        if (!end) return end.error();
        visit(Tok::Key, s.substr(i, *end - i), objects.size());
        i = *end;
        want = Want::Colon;
        continue;
      }
      case Want::Colon:
        if (c != ':') return syntax(c, "after object key");
        visit(Tok::Colon, s.substr(i++, 1), objects.size());
        want = Want::Value;
        continue;
      case Want::CommaOrEnd: {
        bool object = objects.back();
        if (c == ',') {
          visit(Tok::Comma, s.substr(i++, 1), objects.size());
          want = object ? Want::Key : Want::Value;
        } else if (c == (object ? '}' : ']')) {
          close(object, i++);
        } else {
          return syntax(c, object ? "after object key:value pair" : "after array element");
        }
        continue;
      }
      case Want::FirstElement:
        if (c == ']') {
          close(false, i++);
          continue;
        }
        [[fallthrough]];
      case Want::Value:
        break;
    }
    // A value starts here.
    if (c == '{' || c == '[') {
      if (objects.size() >= kMaxDepth) return Error::New("exceeded max depth");
      visit(c == '{' ? Tok::BeginObject : Tok::BeginArray, s.substr(i++, 1), objects.size());
      objects.push_back(c == '{');
      want = c == '{' ? Want::FirstKey : Want::FirstElement;
      continue;
    }
    Result<size_t> end = scanScalar(s, i);
    if (!end) return end.error();
    visit(Tok::Value, s.substr(i, *end - i), objects.size());
    i = *end;
    afterValue();
  }
}

uint32_t hex4(std::string_view s) {
  uint32_t v = 0;
  for (char c : s.substr(0, 4))
    v = v * 16 + static_cast<uint32_t>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  return v;
}

// The text of a string literal that the scanner accepted; lone surrogates become
// U+FFFD.
std::string unquote(std::string_view lit) {
  std::string out;
  std::string_view s = lit.substr(1, lit.size() - 2);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp = hex4(s.substr(i + 1));
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < s.size() && s[i + 1] == '\\' &&
            s[i + 2] == 'u') {
          uint32_t lo = hex4(s.substr(i + 3));
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        appendRune(out, static_cast<int32_t>(cp));
        break;
      }
      default: out += e;  // " \ /
    }
  }
  return out;
}

}  // namespace

bool validJson(std::string_view text) {
  return !scan(text, [](Tok, std::string_view, size_t) {});
}

Result<std::string> compactJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (Error e = scan(text, [&](Tok, std::string_view b, size_t) { out.append(b); })) return e;
  return out;
}

Result<std::string> indentJson(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  bool pendingBreak = false;  // a container was just opened
  auto newline = [&](size_t depth) {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  Error e = scan(text, [&](Tok t, std::string_view b, size_t depth) {
    bool closing = t == Tok::EndObject || t == Tok::EndArray;
    if (pendingBreak) {
      pendingBreak = false;
      // An empty container stays on one line: "{}" and "[]".
      if (!closing) newline(depth);
    } else if (closing) {
      newline(depth);
    }
    switch (t) {
      case Tok::BeginObject:
      case Tok::BeginArray:
        out.append(b);
        pendingBreak = true;
        break;
      case Tok::Comma:
        out += ',';
        newline(depth);
        break;
      case Tok::Colon: out += ": "; break;
      default: out.append(b);
    }
  });
  if (e) return e;
  return out;
}

Result<std::map<std::string, std::string>> rawMembers(std::string_view text) {
  std::map<std::string, std::string> members;
  std::optional<Tok> first;  // the top-level value's first token
  std::string_view firstBytes;
  std::string key;
  const char* valueStart = nullptr;
  Error e = scan(text, [&](Tok t, std::string_view b, size_t depth) {
    if (!first) {
      first = t;
      firstBytes = b;
    }
    // Members of the top-level object, and the brackets of their own values,
    // are the tokens at depth 1.
    if (depth != 1) return;
    switch (t) {
      case Tok::Key: key = unquote(b); break;
      case Tok::BeginObject:
      case Tok::BeginArray: valueStart = b.data(); break;
      case Tok::EndObject:
      case Tok::EndArray: members[key] = std::string(valueStart, b.data() + 1); break;
      case Tok::Value: members[key] = std::string(b); break;
      default: break;
    }
  });
  if (e) return e;
  if (first == Tok::BeginObject) return members;
  if (first == Tok::Value && firstBytes == "null") return std::map<std::string, std::string>{};
  std::string kind = first == Tok::BeginArray ? "array"
                     : firstBytes.front() == '"' ? "string"
                     : firstBytes == "true" || firstBytes == "false" ? "boolean"
                                                                      : "number";
  return Error::New("json: cannot read " + kind + " into object");
}

}  // namespace korvid
