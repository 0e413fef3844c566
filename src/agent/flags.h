// A small flag set with the conventions operators already type: "-name value",
// "-name=value", a doubled dash, booleans given alone, parsing that stops at the
// first argument that is not a flag (or after "--"), and the familiar error texts
// and usage listing.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"

namespace korvid::agent {

class FlagSet {
 public:
  enum class Outcome {
    Parsed,  // every flag read; the rest of the arguments is in rest()
    Help,    // -h or -help asked for the usage listing, which was written
    Failed,  // an unknown flag or bad value: the error and the usage were written
  };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Each flag writes its default into target at once and its parsed value later;
  // target must outlive the set.
  void stringFlag(std::string* target, std::string name, std::string def, std::string usage);
  void boolFlag(bool* target, std::string name, bool def, std::string usage);
  void intFlag(int64_t* target, std::string name, int64_t def, std::string usage);
  void durationFlag(Duration* target, std::string name, Duration def, std::string usage);

  // Messages and the usage listing go to out.
  Outcome parse(const std::vector<std::string>& args, std::ostream& out);
  // The arguments left after the flags.
  const std::vector<std::string>& rest() const { return rest_; }

  // "Usage of NAME:" and every flag in name order.
  void printUsage(std::ostream& out) const;

 private:
  using Target = std::variant<std::string*, bool*, int64_t*, Duration*>;
  struct Flag {
    Target target;
    std::string usage;
    std::string defText;  // the default as the value's own text
    bool defIsZero;
  };

  void define(std::string name, Target target, std::string usage, std::string defText,
              bool defIsZero);
  // Reads the flag at args[i] (and maybe its value), advancing i; false when
  // parsing ends there, with outcome telling why.
  bool parseOne(const std::vector<std::string>& args, size_t& i, std::ostream& out,
                Outcome& outcome);
  Outcome fail(std::ostream& out, const std::string& msg) const;

  std::string name_;
  std::map<std::string, Flag> flags_;  // byte order, which is the listing's order
  std::vector<std::string> rest_;
};

}  // namespace korvid::agent
