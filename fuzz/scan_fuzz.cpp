// Arbitrary bytes as an Apache configuration tree, through the real scan:
// directive reading, Include expansion over folders and links, blocks, the
// merge into sites, the JSON and the version. None may crash, hang or trip a
// sanitizer, and the result must hold its invariants.
//
// The input is one or more files: the first is apache2.conf; each line
// "#== <path>" starts the next file at that path under the root (folders are
// made as needed), and a file whose text starts with "#-> <path>" is a link
// to that path instead (links to folders, to ancestors and in loops included).
// Redirect targets are also checked against the standard regex engine, which
// the server-variable scanner stands in for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "inventory/config_tree.h"
#include "inventory/directive_reader.h"
#include "inventory/records.h"
#include "inventory/scan.h"
#include "inventory/vhost.h"
#include "platform/files/files.h"

namespace {

using namespace korvid;
using namespace korvid::inventory;

constexpr const char* kRoot = "/fz";
// The regex engine recurses per character; beyond this it is no oracle.
constexpr size_t kRegexCheckMax = 256;
constexpr int kMaxHops = 16;

void checkStripAgainstRegex(const std::string& target) {
  if (target.size() > kRegexCheckMax) return;
  static const std::regex pattern(R"(%\{[^}]*\}|[$%][0-9])");
  if (stripVariableRefs(target) != std::regex_replace(target, pattern, "")) __builtin_trap();
}

// A tree held in memory: folders, files and links, each with its own key.
class MemoryTree : public ConfigTree {
 public:
  struct Node {
    enum Kind { Dir, File, Link } kind;
    std::string text;  // a file's bytes or a link's target
    uint64_t key;
  };

  MemoryTree() { add(kRoot, Node::Dir, ""); }

  void put(const std::string& rel, std::string text) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= rel.size();) {
      size_t j = rel.find('/', i);
      if (j == std::string::npos) j = rel.size();
      std::string part = rel.substr(i, j - i);
      if (part.empty() || part == "." || part == "..") return;  // names only
      parts.push_back(part);
      i = j + 1;
    }
    std::string path = kRoot;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      path += "/" + parts[k];
      if (!nodes_.count(path)) add(path, Node::Dir, "");
      else if (nodes_[path].kind != Node::Dir) return;
    }
    path += "/" + parts.back();
    if (nodes_.count(path)) return;
    if (text.rfind("#-> ", 0) == 0) {
      std::string target = text.substr(4, text.find('\n') == std::string::npos ? std::string::npos
                                                                                : text.find('\n') - 4);
      add(path, Node::Link, target.starts_with('/') ? target : kRoot + ("/" + target));
    } else {
      add(path, Node::File, std::move(text));
    }
  }

  Result<platform::PathFacts> examine(const std::string& path) override {
    const Node* n = resolve(path);
    if (!n) return Error::Wrap("no such file or directory", platform::ErrNotExist());
    platform::PathFacts f;
    f.directory = n->kind == Node::Dir;
    f.regular = n->kind == Node::File;
    f.key = {1, n->key};
    return f;
  }
  bool exists(const std::string& path) override { return resolve(path, /*followLast=*/false); }
  void list(const std::string& dir, const std::function<bool(const std::string&)>& each) override {
    const std::optional<std::string> real = resolvedPath(dir, true);
    if (!real || nodes_.at(*real).kind != Node::Dir) return;
    const std::string prefix = *real + "/";
    for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
      const std::string name = it->first.substr(prefix.size());
      if (name.find('/') == std::string::npos && !each(name)) return;
    }
  }
  Result<std::unique_ptr<ByteSource>> open(const std::string& path) override {
    const Node* n = resolve(path);
    if (!n) return Error::Wrap("no such file or directory", platform::ErrNotExist());
    if (n->kind != Node::File) return platform::ErrNotRegular();
    return std::unique_ptr<ByteSource>(std::make_unique<TextSource>(n->text));
  }

 private:
  void add(const std::string& path, Node::Kind kind, std::string text) {
    nodes_[path] = Node{kind, std::move(text), nextKey_++};
  }
  // The path with every link on the way replaced by its target.
  std::optional<std::string> resolvedPath(const std::string& path, bool followLast, int hops = 0) {
    if (hops > kMaxHops || !path.starts_with(kRoot)) return std::nullopt;
    std::string cur = kRoot;
    std::string rest = path.substr(std::string(kRoot).size());
    size_t i = 0;
    while (i < rest.size()) {
      if (rest[i] == '/') {
        ++i;
        continue;
      }
      size_t j = rest.find('/', i);
      if (j == std::string::npos) j = rest.size();
      const std::string part = rest.substr(i, j - i);
      const bool last = rest.find_first_not_of('/', j) == std::string::npos;
      i = j;
      if (part == ".") continue;
      if (part == "..") {
        if (cur != kRoot) cur.resize(cur.rfind('/'));
        continue;
      }
      auto it = nodes_.find(cur + "/" + part);
      if (it == nodes_.end()) return std::nullopt;
      if (it->second.kind == Node::Link && (!last || followLast)) {
        auto target = resolvedPath(it->second.text, true, hops + 1);
        if (!target) return std::nullopt;
        cur = *target;
      } else {
        cur = it->first;
      }
    }
    return cur;
  }
  const Node* resolve(const std::string& path, bool followLast = true) {
    auto real = resolvedPath(path, followLast);
    if (!real) return nullptr;
    auto it = nodes_.find(*real);
    return it == nodes_.end() ? nullptr : &it->second;
  }

  std::map<std::string, Node> nodes_;
  uint64_t nextKey_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  MemoryTree tree;
  std::string name = "apache2.conf";
  size_t start = 0;
  for (;;) {
    size_t mark = text.find("\n#== ", start);
    tree.put(name, text.substr(start, mark == std::string::npos ? std::string::npos : mark + 1 - start));
    if (mark == std::string::npos) break;
    const size_t nameEnd = text.find('\n', mark + 5);
    name = text.substr(mark + 5, nameEnd == std::string::npos ? std::string::npos : nameEnd - mark - 5);
    if (nameEnd == std::string::npos) break;
    start = nameEnd + 1;
  }

  const Instant at = Instant::fromUnixNanos(1741385700'000000000);
  auto inv = ScanApache(Context::background(), kRoot, at, [] { return std::vector<std::string>{}; },
                        tree, std::chrono::seconds(5));
  if (!inv) return 0;  // only a missing main file (the put refused its name) or the budget
  if (inv->Errors.size() > kMaxProblems) __builtin_trap();
  if (inv->Version != inventoryVersion(inv->Sites, inv->Addresses)) __builtin_trap();
  for (size_t i = 0; i < inv->Sites.size(); ++i) {
    const Site& s = inv->Sites[i];
    if (s.Name.empty() || (i > 0 && !(inv->Sites[i - 1].Name < s.Name))) __builtin_trap();
    if (!std::is_sorted(s.Aliases.begin(), s.Aliases.end()) ||
        std::adjacent_find(s.Aliases.begin(), s.Aliases.end()) != s.Aliases.end() ||
        std::count(s.Aliases.begin(), s.Aliases.end(), s.Name))
      __builtin_trap();
    if (s.Files.empty()) __builtin_trap();
  }
  if (!encodeJson(*inv)) __builtin_trap();

  TextSource source(text);
  DirectiveReader reader(source, kMaxLineBytes);
  while (auto words = reader.next())
    for (const std::string& w : *words) checkStripAgainstRegex(w);
  return 0;
}
