// What the scan asks of the file system, and nothing more: the facts of a path,
// the names in a folder, and the bytes of a regular file. The real tree reads
// the machine; the fuzzer hands the scan a tree held in memory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files/file_read.h"

namespace korvid::inventory {

// The bytes of one open file, in pieces.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes; 0 at the end.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

class ConfigTree {
 public:
  virtual ~ConfigTree() = default;
  // What path names, links followed.
  virtual Result<platform::PathFacts> examine(const std::string& path) = 0;
  // Whether an entry is there at all (a dangling link counts).
  virtual bool exists(const std::string& path) = 0;
  // Hands each name in the folder to each until it answers false. A folder
  // that cannot be listed gives no names.
  virtual void list(const std::string& dir, const std::function<bool(const std::string&)>& each) = 0;
  // A regular file for reading, refused (platform::ErrNotRegular) for anything
  // else; the error's text is the reason alone.
  virtual Result<std::unique_ptr<ByteSource>> open(const std::string& path) = 0;
  // Opens path, which examine() has just found to be the regular file `file`:
  // what is opened must still be that file. The machine's tree spares the
  // second look at the path; others may simply open it again.
  virtual Result<std::unique_ptr<ByteSource>> openExamined(const std::string& path,
                                                           const platform::PathFacts& file) {
    (void)file;
    return open(path);
  }
};

// The machine's own file system.
ConfigTree& machineTree();

}  // namespace korvid::inventory
