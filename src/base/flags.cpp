/*
 * Reads command-line arguments into variables registered beforehand and prints the usage listing
 * for them. Defining a value flag writes its default to the caller's variable and keeps a pointer
 * to it, so the variable must outlive parsing. Parsing then handles one flag at a time, moving a
 * shared index past what it consumed, until an error, a plain argument or the end. The dialect
 * decides the wording of errors and whether plain arguments, "--" and help requests are accepted.
 * Flags read before a failure keep their new values.
 */
#include "base/flags.h"

#include <limits>
#include <optional>

#include "base/text.h"

namespace korvid {

namespace {

// Why a value was refused, in the words operators see after "for flag -x: ".
constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Sets bit 0x20, which turns 'X' into 'x'. It alters some other characters too ('_' becomes 0x7f),
// but none of them lands in a to z, so comparing the result with a letter is sound.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only separate digits (or follow a base prefix): "1_000" and
// "0x_1f" pass, "_1", "1__0" and "1_" do not.
bool underscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// A 64-bit integer written in decimal, or with a base prefix (0x, 0o, 0b, or a
// leading 0 for octal), underscores allowed between digits. On failure, the reason.
std::variant<int64_t, std::string_view> parseInt(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return kParseError;
  unsigned base = 10;
  // A base prefix needs at least one character after it. "0x" therefore falls through to octal,
  // where 'x' counts as 33 and is refused, while "0" leaves no digits and gives 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  // The largest magnitude allowed: a negative number may go one further than a positive one.
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return kParseError;
    }
    if (d >= base) return kParseError;
    // Tested before multiplying, so n never wraps. For a positive decimal, 922337203685477580
    // followed by 7 still fits; followed by 8 the quotient drops to 922337203685477579 and the
    // value is out of range.
    if (n > (limit - d) / base) return kRangeError;
    n = n * base + d;
  }
  // Takes the whole text, since the sign and prefix already removed from s decide where an
  // underscore may stand.
  if (underscores && !underscoresOK(text)) return kParseError;
  // Negating while unsigned lets -9223372036854775808 through, whose magnitude has no int64_t
  // form.
  return neg ? static_cast<int64_t>(uint64_t(0) - n) : static_cast<int64_t>(n);
}

std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

// The type word of the usage listing; booleans have none.
template <class Target>
std::string_view typeWord(const Target& t) {
  // The cases are positions in the Target variant, so reordering its alternatives means changing
  // them here.
  switch (t.index()) {
    case 0: return "string";
    case 2: return "int";
    case 3: return "duration";
    case 4: return "value";
    default: return "";
  }
}

}  // namespace

void FlagSet::define(std::string name, Target target, std::string usage, std::string defText,
                     bool defIsZero) {
  // Defining a name again replaces the earlier flag.
  flags_[std::move(name)] = Flag{target, std::move(usage), std::move(defText), defIsZero};
}

void FlagSet::stringFlag(std::string* target, std::string name, std::string def,
                         std::string usage) {
  *target = def;
  // def is copied rather than moved because arguments are evaluated in no fixed order, and
  // def.empty() could otherwise see a moved-from string.
  define(std::move(name), target, std::move(usage), def, def.empty());
}

void FlagSet::boolFlag(bool* target, std::string name, bool def, std::string usage) {
  *target = def;
  define(std::move(name), target, std::move(usage), def ? "true" : "false", !def);
}

void FlagSet::intFlag(int64_t* target, std::string name, int64_t def, std::string usage) {
  *target = def;
  define(std::move(name), target, std::move(usage), std::to_string(def), def == 0);
}

void FlagSet::durationFlag(Duration* target, std::string name, Duration def, std::string usage) {
  *target = def;
  define(std::move(name), target, std::move(usage), formatDuration(def), def == Duration(0));
}

void FlagSet::funcFlag(std::string name, std::string usage,
                       std::function<Error(const std::string& value)> set) {
  // Marked as zero so that the listing shows no default for a callback.
  define(std::move(name), Setter(std::move(set)), std::move(usage), "", true);
}

const Error& FlagSet::ErrHelp() {
  static const Error err = Error::New("flag: help requested");
  return err;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args, std::ostream& out) {
  const Error err = read(args);
  if (!err) return Outcome::Parsed;
  // Compared by identity, so only the help sentinel itself counts as a request for help; it prints
  // the listing without an error line.
  if (err == ErrHelp()) {
    printUsage(out);
    return Outcome::Help;
  }
  out << err.text() << "\n";
  printUsage(out);
  return Outcome::Failed;
}

Error FlagSet::read(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  Error err;
  // Ends because parseOne moves i forward whenever it returns true.
  while (i < args.size() && parseOne(args, i, err)) {
  }
  // On an error rest_ stays empty; otherwise it holds whatever followed the flags.
  if (!err) rest_.assign(args.begin() + static_cast<ptrdiff_t>(i), args.end());
  return err;
}

// Returns true to go on to the next argument. False means stop: with err set on a failure or help
// request, and with err empty where the flags simply end and i marks the first remaining argument.
bool FlagSet::parseOne(const std::vector<std::string>& args, size_t& i, Error& err) {
  const bool strict = dialect_ == Dialect::Strict;
  const std::string& arg = args[i];
  if (arg.size() < 2 || arg[0] != '-') {  // "-" alone is an argument too
    if (strict) err = Error::New("unexpected argument " + arg);
    return false;
  }
  const size_t dashes = arg[1] == '-' ? 2 : 1;
  if (!strict && arg == "--") {  // "--" ends the flags and is consumed
    ++i;
    return false;
  }
  std::string name = arg.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    // Strict names what stands before any "=": "--" and "-=v" are flag "-".
    err = strict ? Error::New("unknown flag -" + name.substr(0, name.find('=')))
                 : Error::New("bad flag syntax: " + arg);
    return false;
  }
  ++i;
  std::optional<std::string> value;
  // Splits at the first "=" only, so "-x=a=b" gives x the value "a=b". "-x=" gives an empty value,
  // which is not the same as having none.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }

  auto found = flags_.find(name);
  if (found == flags_.end()) {
    // Reached only for undefined names, so a program may define its own -h or -help.
    if (!strict && (name == "help" || name == "h"))
      err = ErrHelp();
    else if (strict)
      err = Error::New("unknown flag -" + name);
    else
      err = Error::New("flag provided but not defined: -" + name);
    return false;
  }
  const Target& target = found->second.target;

  // A boolean never takes the next argument: "-v false" sets v to true and leaves "false" to be
  // read as a plain argument.
  if (bool* const* b = std::get_if<bool*>(&target)) {
    if (!value) {
      **b = true;
      return true;
    }
    if (strict) {
      err = Error::New("flag -" + name + " takes no value");
      return false;
    }
    std::optional<bool> v = parseBool(*value);
    if (!v) {
      err = Error::New("invalid boolean value " + quote(*value) + " for -" + name + ": " +
                       std::string(kParseError));
      return false;
    }
    **b = *v;
    return true;
  }

  // Other kinds take their value from the next argument when no "=" gave one,
  // even when that argument looks like a flag.
  if (!value && i < args.size()) value = args[i++];
  if (!value) {
    err = Error::New(strict ? "flag -" + name + " needs a value" : "flag needs an argument: -" + name);
    return false;
  }
  // Stays empty on success. The string, integer and duration targets are written only once the
  // value has been read, so a refused value leaves them as they were.
  std::string why;
  if (std::string* const* s = std::get_if<std::string*>(&target)) {
    **s = *value;
  } else if (int64_t* const* n = std::get_if<int64_t*>(&target)) {
    auto r = parseInt(*value);
    if (const int64_t* v = std::get_if<int64_t>(&r))
      **n = *v;
    else
      why = std::get<std::string_view>(r);
  } else if (Duration* const* d = std::get_if<Duration*>(&target)) {
    // parseDuration gives no reason, so an overflowing duration is reported as a parse error too.
    if (auto v = parseDuration(*value))
      **d = *v;
    else
      why = kParseError;
  } else if (const Setter* set = std::get_if<Setter>(&target)) {
    if (Error e = (*set)(*value)) {
      // Strict hands back the callback's own error, which keeps its causes and code; the other
      // dialect keeps only its text, inside the common message.
      if (strict) {
        err = e;
        return false;
      }
      why = e.text();
    }
  }
  if (!why.empty()) {
    err = Error::New("invalid value " + quote(*value) + " for flag -" + name + ": " + why);
    return false;
  }
  return true;
}

void FlagSet::printUsage(std::ostream& out) const {
  out << "Usage of " << name_ << ":\n";
  for (const auto& [name, flag] : flags_) {
    // The length of this line picks the layout: "  -v" has 4 characters and is followed by a tab,
    // while "  -n int" has 8 and puts its usage on the next line.
    std::string line = "  -" + name;
    std::string_view word = typeWord(flag.target);
    if (!word.empty()) {
      line += ' ';
      line += word;
    }
    // A one-letter boolean keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    // Line breaks inside the usage text get the same indent, which keeps the column aligned.
    for (char c : flag.usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (!flag.defIsZero) {
      if (std::holds_alternative<std::string*>(flag.target))
        line += " (default " + quote(flag.defText) + ")";
      else
        line += " (default " + flag.defText + ")";
    }
    out << line << "\n";
  }
}

}  // namespace korvid
