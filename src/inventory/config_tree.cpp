/*
 * Implements the ConfigTree interface on the real file system, through std::filesystem for names
 * and the platform layer for facts and file contents. Both ways of opening end in source(), which
 * wraps the open file in a FileSource that owns it.
 */
#include "inventory/config_tree.h"

#include <filesystem>

#include "inventory/fs_path.h"

namespace korvid::inventory {
namespace fs = std::filesystem;
namespace {

class FileSource : public ByteSource {
 public:
  explicit FileSource(platform::RegularFile f) : file_(std::move(f)) {}
  Result<size_t> read(char* buf, size_t n) override { return file_.read(buf, n); }

 private:
  platform::RegularFile file_;
};

class MachineTree : public ConfigTree {
 public:
  Result<platform::PathFacts> examine(const std::string& path) override {
    return platform::examinePath(path);
  }
  bool exists(const std::string& path) override {
    std::error_code ec;
    // Looks at the link itself, not its target, so a dangling link is found.
    return fs::exists(fs::symlink_status(fsPath(path), ec));
  }
  void list(const std::string& dir, const std::function<bool(const std::string&)>& each) override {
    std::error_code ec;
    // An empty dir means the current folder. A failure to open or advance ends the loop without
    // throwing; names already handed out stand.
    fs::directory_iterator it(fsPath(dir.empty() ? "." : dir), ec), end;
    for (; !ec && it != end; it.increment(ec))
      if (!each(utf8Path(it->path().filename()))) return;
  }
  Result<std::unique_ptr<ByteSource>> open(const std::string& path) override {
    return source(platform::RegularFile::open(path));
  }
  Result<std::unique_ptr<ByteSource>> openExamined(const std::string& path,
                                                   const platform::PathFacts& file) override {
    // The key from examine() ties the open to that file, not just to the path.
    return source(platform::RegularFile::open(path, file.key));
  }

 private:
  static Result<std::unique_ptr<ByteSource>> source(Result<platform::RegularFile> f) {
    if (!f) return f.error();
    return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(std::move(*f)));
  }
};

}  // namespace

ConfigTree& machineTree() {
  static MachineTree tree;  // holds nothing: shared by every scan
  return tree;
}

}  // namespace korvid::inventory
