#include "state/atomic_write.h"

#include "platform/files/files.h"
#include "platform/files/path.h"

namespace korvid::state {

Error writeAtomic(const std::string& path, std::string_view data) {
  if (Error e = platform::secureDir(platform::dirName(path))) return e;
  // A fresh name, created exclusively: a link planted beside the file cannot
  // send the content (a private key among it) anywhere else.
  Result<platform::File> file = platform::File::createUnique(path + ".tmp-");
  if (!file) return file.error();
  const std::string tmp = file->path();
  Error err = file->write(data);
  if (!err) err = file->sync();
  if (!err) err = file->close();
  if (err) {
    file->close();  // still open when the write or the sync failed
    platform::removeFile(tmp);
    return err;
  }
  if (Error e = platform::renameReplacing(tmp, path)) {
    platform::removeFile(tmp);
    return e;
  }
  return {};
}

}  // namespace korvid::state
