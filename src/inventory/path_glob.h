// Shell-style patterns over the file system, as Include lines write them:
// "*" any run of characters within one path element, "?" one character,
// "[...]" a class ("[a-z]", "[^.]" or "[!.]" negated, "]" first is literal), and
// a backslash that takes the next character literally where it is not a path
// separator. Characters are UTF-8; the comparison counts case.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "inventory/config_tree.h"

namespace korvid::inventory {

// Backslash is a separator on Windows and the escape character elsewhere.
bool backslashSeparates();

// One path element's pattern.
class NamePattern {
 public:
  // Fails on an unclosed class or a final escape.
  static Result<NamePattern> compile(std::string_view element, bool escapes);

  bool hasMeta() const { return meta_; }
  const std::string& literal() const { return literal_; }  // the name, when no meta
  bool matches(std::string_view name) const;

 private:
  struct Token {
    enum Kind { Rune, Any, Star, Class };
    explicit Token(Kind k, char32_t r = 0) : kind(k), rune(r) {}
    Kind kind;
    char32_t rune;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  bool matchOne(const Token& t, char32_t r) const;
  std::vector<Token> tokens_;
  std::string literal_;
  bool meta_ = false;
};

// How far one expansion may go: at most maxPaths candidates at every step (more
// could not be read anyway), and no further listing once stop() answers true.
struct GlobBounds {
  size_t maxPaths = static_cast<size_t>(-1);
  std::function<bool()> stop;
};

// The existing paths that match pattern, sorted by bytes. Directories that cannot
// be listed contribute nothing; only a malformed pattern is an error.
Result<std::vector<std::string>> globPaths(ConfigTree& tree, std::string_view pattern,
                                           const GlobBounds& bounds = {},
                                           bool backslashIsSeparator = backslashSeparates());

}  // namespace korvid::inventory
