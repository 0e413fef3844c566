// Arbitrary bytes as an Apache configuration file: the directive reader, the
// word splitter and every virtual host directive must take them without a crash,
// a hang or a sanitizer report. Short redirect targets are also checked against
// the standard regex engine, which the server-variable scanner stands in for.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "inventory/directive_reader.h"
#include "inventory/vhost.h"

namespace {

using namespace korvid::inventory;

// Long enough for real lines, short enough that the long-line path is reached.
constexpr size_t kFuzzMaxLine = 4096;
// The regex engine recurses per character; beyond this it is no oracle.
constexpr size_t kRegexCheckMax = 256;

void checkStripAgainstRegex(const std::string& target) {
  if (target.size() > kRegexCheckMax) return;
  static const std::regex pattern(R"(%\{[^}]*\}|[$%][0-9])");
  if (stripVariableRefs(target) != std::regex_replace(target, pattern, "")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  splitDirective(text);

  std::istringstream in(text);
  DirectiveReader reader(in, kFuzzMaxLine);
  vhost v;
  while (auto words = reader.next()) {
    if (words->empty() || (*words)[0].starts_with('#')) __builtin_trap();
    const std::string name = korvid::asciiLower((*words)[0]);
    const std::vector<std::string> args(words->begin() + 1, words->end());
    if (name == "<virtualhost") {
      v = vhost{};
      for (const std::string& a : args) v.ports.push_back(vhostPort(a));
      continue;
    }
    directive(v, name, args);
    for (const std::string& a : args) {
      checkStripAgainstRegex(a);
      hostOnly(a);
      fcgiBackend(a);
      redirectFlag(a);
      redirect(v, a, false);
    }
  }
  return 0;
}
