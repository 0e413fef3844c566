// The flag set of both programs, with the conventions operators already type:
// "-name value", "-name=value", a doubled dash, booleans given alone. Each
// program keeps its own wording and strictness (see Dialect).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace korvid {

class FlagSet {
 public:
  enum class Outcome {
    Parsed,  // every flag read; the rest of the arguments is in rest()
    Help,    // -h or -help asked for the usage listing, which was written
    Failed,  // an unknown flag or bad value: the error and the usage were written
  };

  enum class Dialect {
    // The agent: parsing stops at the first argument that is not a flag (or
    // after "--"); booleans take "=false"; -h and -help ask for the listing;
    // "flag provided but not defined: -x" and the other familiar texts.
    Listing,
    // korvid-cp: every argument is a flag; booleans take no value; -h and -help
    // are flags like any other; "unknown flag -x", "flag -x needs a value",
    // "flag -x takes no value", "unexpected argument x".
    Strict,
  };

  explicit FlagSet(std::string name, Dialect dialect = Dialect::Listing)
      : name_(std::move(name)), dialect_(dialect) {}

  // Each flag writes its default into target at once and its parsed value later;
  // target must outlive the set.
  void stringFlag(std::string* target, std::string name, std::string def, std::string usage);
  void boolFlag(bool* target, std::string name, bool def, std::string usage);
  void intFlag(int64_t* target, std::string name, int64_t def, std::string usage);
  void durationFlag(Duration* target, std::string name, Duration def, std::string usage);
  // A flag whose every occurrence hands its value to set; what set refuses is
  // the usage error (the Strict dialect words it itself, word for word).
  void funcFlag(std::string name, std::string usage,
                std::function<Error(const std::string& value)> set);

  // Messages and the usage listing go to out.
  Outcome parse(const std::vector<std::string>& args, std::ostream& out);
  // The first usage error, nothing written; a Listing set's -h or -help gives
  // ErrHelp().
  Error read(const std::vector<std::string>& args);
  // The arguments left after the flags.
  const std::vector<std::string>& rest() const { return rest_; }

  // "Usage of NAME:" and every flag in name order.
  void printUsage(std::ostream& out) const;

  // -h or -help in a Listing set that does not define them.
  static const Error& ErrHelp();

 private:
  using Setter = std::function<Error(const std::string&)>;
  using Target = std::variant<std::string*, bool*, int64_t*, Duration*, Setter>;
  struct Flag {
    Target target;
    std::string usage;
    std::string defText;  // the default as the value's own text
    bool defIsZero;
  };

  void define(std::string name, Target target, std::string usage, std::string defText,
              bool defIsZero);
  // Reads the flag at args[i] (and maybe its value), advancing i; false when
  // parsing ends there, with err set when it ends on a usage error.
  bool parseOne(const std::vector<std::string>& args, size_t& i, Error& err);

  std::string name_;
  Dialect dialect_;
  std::map<std::string, Flag> flags_;  // byte order, which is the listing's order
  std::vector<std::string> rest_;
};

}  // namespace korvid
