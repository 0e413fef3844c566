/*
 * Expands a wildcard path one element at a time: globPaths splits the pattern at the separators
 * after its root, compiles each element into tokens, and carries a list of candidate paths from
 * element to element. An element without special characters is joined unchecked; for the others
 * each candidate folder is listed and the matching names are kept. Pattern and name are decoded by
 * the same function, so both sides agree on what one character is.
 */
#include "inventory/path_glob.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "base/text.h"
#include "inventory/fs_path.h"
#include "platform/files/path.h"

namespace korvid::inventory {
namespace {

// Invalid bytes get code points of their own above Unicode, so that a byte
// matches only itself and "?" still takes it as one character.
char32_t runeAt(std::string_view s, size_t& i) {
  Rune r = decodeRune(s, i);
  // A stray byte 0xE9 becomes 0x1100E9, which no decoded character can equal.
  if (r.cp < 0) return 0x110000u + static_cast<unsigned char>(s[i++]);
  i += r.len;
  return static_cast<char32_t>(r.cp);
}

std::vector<char32_t> runesOf(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) out.push_back(runeAt(s, i));
  return out;
}

Error badPattern(const std::string& why) { return Error::New("motif invalide : " + why); }

}  // namespace

bool backslashSeparates() { return platform::pathSeparator() == '\\'; }

Result<NamePattern> NamePattern::compile(std::string_view p, bool escapes) {
  NamePattern np;
  // Called with i on the backslash; on success i is left just past the escaped character.
  auto escaped = [&](size_t& i) -> Result<char32_t> {
    if (++i >= p.size()) return badPattern("barre oblique inverse finale");
    return runeAt(p, i);
  };
  for (size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '*') {
      np.meta_ = true;
      // A run of stars means the same as one, so "a**b" stores a single Star.
      if (np.tokens_.empty() || np.tokens_.back().kind != Token::Star)
        np.tokens_.emplace_back(Token::Star);
      ++i;
    } else if (c == '?') {
      np.meta_ = true;
      np.tokens_.emplace_back(Token::Any);
      ++i;
    } else if (c == '\\' && escapes) {
      // An escape counts as meta although it matches one fixed character: otherwise literal()
      // would return the name with its backslash still in it.
      np.meta_ = true;
      auto r = escaped(i);
      if (!r) return r.error();
      np.tokens_.emplace_back(Token::Rune, *r);
    } else if (c == '[') {
      np.meta_ = true;
      Token t(Token::Class);
      ++i;
      if (i < p.size() && (p[i] == '^' || p[i] == '!')) t.negated = true, ++i;
      bool closed = false;
      // first makes a leading "]" a member of the class, also after a negation sign: "[]a]" holds
      // "]" and "a".
      for (bool first = true; i < p.size(); first = false) {
        if (p[i] == ']' && !first) {
          closed = true;
          ++i;
          break;
        }
        char32_t lo;
        if (p[i] == '\\' && escapes) {
          auto r = escaped(i);
          if (!r) return r.error();
          lo = *r;
        } else {
          lo = runeAt(p, i);
        }
        char32_t hi = lo;
        // A "-" forms a range only when a character other than "]" follows it: "[a-c]" stores (a,
        // c), while "[a-]" stores (a, a) and (-, -). A reversed range such as "[c-a]" compiles but
        // contains nothing.
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
          ++i;
          if (p[i] == '\\' && escapes) {
            auto r = escaped(i);
            if (!r) return r.error();
            hi = *r;
          } else {
            hi = runeAt(p, i);
          }
        }
        t.ranges.emplace_back(lo, hi);
      }
      if (!closed) return badPattern("« [ » sans « ] »");
      np.tokens_.push_back(std::move(t));
    } else {
      np.tokens_.emplace_back(Token::Rune, runeAt(p, i));
    }
  }
  if (!np.meta_) np.literal_ = std::string(p);
  return np;
}

// Compares a single character; matches() deals with Star before it calls this, so that case just
// answers false.
bool NamePattern::matchOne(const Token& t, char32_t r) const {
  switch (t.kind) {
    case Token::Rune:
      return t.rune == r;
    case Token::Any:
      return true;
    case Token::Class: {
      bool in = std::any_of(t.ranges.begin(), t.ranges.end(),
                            [r](const auto& range) { return range.first <= r && r <= range.second; });
      return in != t.negated;
    }
    case Token::Star:
      break;
  }
  return false;
}

// The whole name must be used up along with the whole pattern. For "*ab" against "aab" the star
// first takes nothing, "a" matches and "b" fails on the second "a"; the star then takes one
// character and "ab" fits the rest. A leading dot has no special role, so "*" accepts ".x".
bool NamePattern::matches(std::string_view name) const {
  const std::vector<char32_t> runes = runesOf(name);
  // Greedy with one backtrack point: the last star takes one more character
  // whenever what follows it fails.
  size_t t = 0, n = 0, starT = tokens_.size(), starN = 0;
  while (n < runes.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Star) {
      starT = t++;
      starN = n;
    } else if (t < tokens_.size() && matchOne(tokens_[t], runes[n])) {
      ++t, ++n;
    } else if (starT < tokens_.size()) {
      t = starT + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Star) ++t;
  return t == tokens_.size();
}

Result<std::vector<std::string>> globPaths(ConfigTree& tree, std::string_view pattern,
                                           const GlobBounds& bounds, bool backslashIsSeparator) {
  auto isSep = [&](char c) { return c == '/' || (backslashIsSeparator && c == '\\'); };
  // The root part ("/", "C:\", "\\server\share\") is taken as it is written.
  std::string prefix = utf8Path(fsPath(pattern).root_path());
  // The prefix length is used to cut pattern, so a root whose text differs from the pattern's own
  // start must not be used.
  if (!pattern.starts_with(prefix)) prefix.clear();
  std::string_view rest = pattern.substr(prefix.size());

  std::vector<NamePattern> elements;
  // Empty elements are skipped, so "a//b/" gives just "a" and "b".
  for (size_t i = 0; i < rest.size();) {
    if (isSep(rest[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < rest.size() && !isSep(rest[j])) ++j;
    auto np = NamePattern::compile(rest.substr(i, j - i), !backslashIsSeparator);
    if (!np) return np.error();
    elements.push_back(std::move(*np));
    i = j;
  }

  const char sep = platform::pathSeparator();
  auto join = [&](const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (isSep(dir.back())) return dir + name;
    return dir + sep + name;
  };
  auto stopped = [&] { return bounds.stop && bounds.stop(); };
  // A relative pattern starts from the empty text: its folder is listed as ".", but no "./" gets
  // into the results.
  std::vector<std::string> current{prefix};
  for (const NamePattern& el : elements) {
    std::vector<std::string> next;
    for (const std::string& dir : current) {
      if (next.size() >= bounds.maxPaths || stopped()) break;
      if (!el.hasMeta()) {
        next.push_back(join(dir, el.literal()));
        continue;
      }
      // The first names in sorted order, however many the folder holds: at
      // most the room left, so a huge folder costs time, never memory.
      const size_t room = bounds.maxPaths - next.size();
      // The largest name is dropped as soon as the set exceeds room: with room 2, the names c, a,
      // b leave a and b.
      std::set<std::string> names;
      tree.list(dir.empty() ? "." : dir, [&](const std::string& name) {
        if (el.matches(name)) {
          names.insert(name);
          if (names.size() > room) names.erase(std::prev(names.end()));
        }
        return !stopped();
      });
      for (const std::string& name : names) next.push_back(join(dir, name));
    }
    current = std::move(next);
  }
  // Literal elements were taken on trust: keep what exists (a dangling link
  // counts). Names that the last listing gave are there already.
  const bool listed = !elements.empty() && elements.back().hasMeta();
  std::vector<std::string> out;
  for (std::string& path : current)
    if (listed || tree.exists(path)) out.push_back(std::move(path));
  // Sorted folders do not give sorted paths: "a" comes before "a-b", yet "a-b/x" comes before
  // "a/x", because "-" is a smaller byte than "/".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace korvid::inventory
