#include "inventory/scan.h"

#include <filesystem>
#include <optional>
#include <span>

#include "base/text.h"
#include "inventory/directive_reader.h"
#include "inventory/fs_path.h"
#include "inventory/merge.h"
#include "inventory/path_glob.h"
#include "platform/files/files.h"
#include "platform/files/path.h"

namespace korvid::inventory {
namespace {

void includeAt(apacheScan& scan, std::string_view pattern, int depth, int folderDepth);
void examinedFile(apacheScan& scan, const std::string& path, int depth,
                  const Result<platform::PathFacts>& facts);

// The entries of a folder an Include names, as if listed one by one: each
// folder once, however many links lead to it, and only so deep.
void expandFolder(apacheScan& scan, const std::string& dir, const platform::FileKey& key,
                  int depth, int folderDepth) {
  if (folderDepth >= kMaxFolderDepth || !scan.folders.insert(key).second) return;
  includeAt(scan, joinClean(dir, "*"), depth, folderDepth + 1);
}

void includeAt(apacheScan& scan, std::string_view pattern, int depth, int folderDepth) {
  const std::string joined =
      fsPath(pattern).is_absolute() ? platform::cleanPath(pattern) : joinClean(scan.root, pattern);
  GlobBounds bounds;
  // Nothing past the file limit could be read, so nothing past it is listed.
  bounds.maxPaths = static_cast<size_t>(std::max(kMaxFiles - scan.files, 0));
  bounds.stop = [&scan] { return scan.files >= kMaxFiles || scan.halted(); };
  auto matches = globPaths(*scan.tree, joined, bounds);
  if (!matches) {
    errorf(scan, "Include " + joined + " : " + matches.error().text());
    return;
  }
  for (const std::string& match : *matches) {
    if (scan.files >= kMaxFiles || scan.halted()) return;
    Result<platform::PathFacts> facts = scan.tree->examine(match);
    if (!facts) continue;  // a dangling link or a vanished entry
    if (facts->directory) {
      expandFolder(scan, match, facts->key, depth, folderDepth);
    } else {
      examinedFile(scan, match, depth, facts);
    }
  }
}

// The words of a directive's name in lower case, into a string kept from line
// to line.
void lowerInto(std::string& out, std::string_view word) {
  out.assign(word);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

bool apacheScan::halted() {
  if (halt) return true;
  if (ctx && ctx->done()) {
    halt = ctx->err();
  } else if (deadline != SteadyTime::max() && std::chrono::steady_clock::now() >= deadline) {
    halt = Error::New("lecture de la configuration interrompue : plus de " +
                      formatDuration(budget));
  }
  return static_cast<bool>(halt);
}

void errorf(apacheScan& scan, std::string text) {
  if (scan.errors.size() < kMaxProblems) scan.errors.push_back(std::move(text));
}

void include(apacheScan& scan, std::string_view pattern, int depth) {
  includeAt(scan, pattern, depth, 0);
}

void file(apacheScan& scan, const std::string& path, int depth) {
  if (depth > kMaxIncludeDepth || scan.files >= kMaxFiles || scan.halted()) return;
  examinedFile(scan, path, depth, scan.tree->examine(path));
}

namespace {

// file() once the path has been examined, so that the caller's own look at it
// is the only one before the opening.
void examinedFile(apacheScan& scan, const std::string& path, int depth,
                  const Result<platform::PathFacts>& facts) {
  if (depth > kMaxIncludeDepth || scan.files >= kMaxFiles || scan.halted()) return;
  // One file reached through several links or patterns is taken up once,
  // read or refused.
  if (facts && !scan.visited.insert(facts->key).second) return;
  ++scan.files;
  Result<std::unique_ptr<ByteSource>> in =
      !facts            ? Result<std::unique_ptr<ByteSource>>(facts.error())
      : !facts->regular ? Result<std::unique_ptr<ByteSource>>(platform::ErrNotRegular())
                        : scan.tree->openExamined(path, *facts);
  if (!in) {
    errorf(scan, path + " : " + in.error().text());
    return;
  }

  DirectiveReader reader(**in, kMaxLineBytes, [&scan] { return scan.halted(); });
  // The open block belongs to this file: an Include inside it reads the other
  // file with no block open.
  std::optional<vhost> open;
  std::string name;
  for (std::span<const std::string> words; !(words = reader.nextWords()).empty();) {
    lowerInto(name, words[0]);
    const std::span<const std::string> args = words.subspan(1);
    if (name == "include" || name == "includeoptional") {
      for (const std::string& arg : args) include(scan, arg, depth + 1);
      if (scan.halted()) return;
    } else if (name == "<virtualhost") {
      open.emplace();  // a block never closed before this one is dropped
      open->file = path;
      for (std::string_view arg : args) {
        if (arg.ends_with('>')) arg.remove_suffix(1);
        open->ports.push_back(vhostPort(arg));
      }
    } else if (name == "</virtualhost>") {
      if (open && scan.closed) scan.closed(std::move(*open));
      open.reset();
    } else if (open) {
      directive(*open, name, args);
    }
  }
  if (reader.error()) errorf(scan, path + " : " + reader.error().text());
}

}  // namespace

ApacheRoot apacheRoot(const std::string& root) {
  // Include patterns and document roots are joined to the root: a relative one
  // would be joined twice.
  std::string base = root;
  if (!base.empty() && !fsPath(base).is_absolute()) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(fsPath(base), ec);
    if (!ec) base = utf8Path(abs);
  }
  base = platform::cleanPath(base);
  std::string main = joinClean(base, "apache2.conf");
  return {std::move(base), std::move(main)};
}

Result<Inventory> ScanApache(const ContextPtr& ctx, const std::string& root, const Instant& at,
                             const std::function<std::vector<std::string>()>& addresses,
                             ConfigTree& tree, Duration budget) {
  return ScanApache(ctx, apacheRoot(root), at, addresses, tree, budget);
}

Result<Inventory> ScanApache(const ContextPtr& ctx, const ApacheRoot& root, const Instant& at,
                             const std::function<std::vector<std::string>()>& addresses,
                             ConfigTree& tree, Duration budget) {
  const std::string& base = root.base;
  const std::string& main = root.main;
  const Result<platform::PathFacts> facts = tree.examine(main);
  if (!facts) return wrapf("stat " + main + " : ", facts.error());

  SiteMerger merger(base);
  apacheScan scan;
  scan.root = base;
  scan.tree = &tree;
  scan.ctx = ctx;
  scan.deadline = deadlineAfter(budget);  // a huge budget is "never", not an overflow
  scan.budget = budget;
  scan.closed = [&merger](vhost&& v) { merger.add(v); };
  examinedFile(scan, main, 0, facts);
  if (scan.halt) return scan.halt;

  Inventory inv;
  inv.Source = "apache";
  inv.Sites = merger.take();
  inv.Addresses = addresses ? addresses() : std::vector<std::string>();
  inv.Version = inventoryVersion(inv.Sites, inv.Addresses);
  inv.ScannedAt = at;
  inv.Errors = std::move(scan.errors);
  return inv;
}

}  // namespace korvid::inventory
