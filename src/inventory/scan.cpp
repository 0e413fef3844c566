#include "inventory/scan.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "inventory/directive_reader.h"
#include "inventory/fs_path.h"
#include "inventory/merge.h"
#include "inventory/path_glob.h"
#include "platform/files.h"

namespace korvid::inventory {
namespace fs = std::filesystem;

void errorf(apacheScan& scan, std::string text) {
  if (scan.errors.size() < kMaxProblems) scan.errors.push_back(std::move(text));
}

void include(apacheScan& scan, std::string_view pattern, int depth) {
  const std::string joined =
      fsPath(pattern).is_absolute() ? cleanPath(pattern) : joinClean(scan.root, pattern);
  auto matches = globPaths(joined);
  if (!matches) {
    errorf(scan, "Include " + joined + " : " + matches.error().text());
    return;
  }
  for (const std::string& match : *matches) {
    std::error_code ec;
    const fs::file_status st = fs::status(fsPath(match), ec);
    if (ec) continue;  // a dangling link or a vanished entry
    if (fs::is_directory(st)) {
      include(scan, joinClean(match, "*"), depth);
    } else {
      file(scan, match, depth);
    }
  }
}

void file(apacheScan& scan, const std::string& path, int depth) {
  if (depth > kMaxIncludeDepth || scan.visited.count(path) || scan.files >= kMaxFiles) return;
  scan.visited.insert(path);
  ++scan.files;

  errno = 0;
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) {
    const int err = errno;
    errorf(scan, path + " : " +
                     (err ? std::generic_category().message(err) : std::string("ouverture impossible")));
    return;
  }
  DirectiveReader reader(in);
  // The open block belongs to this file: an Include inside it reads the other
  // file with no block open.
  std::optional<vhost> open;
  while (auto words = reader.next()) {
    const std::string name = asciiLower((*words)[0]);
    const std::vector<std::string> args(words->begin() + 1, words->end());
    if (name == "include" || name == "includeoptional") {
      for (const std::string& arg : args) include(scan, arg, depth + 1);
    } else if (name == "<virtualhost") {
      open.emplace();  // a block never closed before this one is dropped
      open->file = path;
      for (std::string_view arg : args) {
        if (arg.ends_with('>')) arg.remove_suffix(1);
        open->ports.push_back(vhostPort(arg));
      }
    } else if (name == "</virtualhost>") {
      if (open) scan.vhosts.push_back(std::move(*open));
      open.reset();
    } else if (open) {
      directive(*open, name, args);
    }
  }
  if (reader.error()) errorf(scan, path + " : " + reader.error().text());
}

Result<Inventory> ScanApache(const std::string& root, const Instant& at,
                             const std::function<std::vector<std::string>()>& addresses) {
  const std::string main = joinClean(root, "apache2.conf");
  std::error_code ec;
  static_cast<void>(fs::status(fsPath(main), ec));  // only whether it can be examined
  if (ec) {
    std::string text = "stat " + main + " : " + ec.message();
    if (ec == std::errc::no_such_file_or_directory)
      return Error::Wrap(std::move(text), platform::ErrNotExist());
    return Error::New(std::move(text));
  }

  apacheScan scan;
  scan.root = root;
  file(scan, main, 0);

  Inventory inv;
  inv.Source = "apache";
  inv.Sites = mergeVhosts(scan.vhosts);
  inv.Addresses = addresses ? addresses() : std::vector<std::string>();
  inv.Version = inventoryVersion(inv.Sites, inv.Addresses);
  inv.ScannedAt = at;
  inv.Errors = std::move(scan.errors);
  return inv;
}

}  // namespace korvid::inventory
