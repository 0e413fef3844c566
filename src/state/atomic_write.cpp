#include "state/atomic_write.h"

#include "platform/files/path.h"

namespace korvid::state {

Error replaceFile(const std::string& path, const std::string& tempPrefix,
                  const std::function<Error(platform::File&)>& fill) {
  // A fresh name, created exclusively: a link planted beside the file cannot
  // send the content (a private key among it) anywhere else.
  Result<platform::File> file = platform::File::createUnique(tempPrefix);
  if (!file) return file.error();
  const std::string tmp = file->path();
  Error err = fill(*file);
  if (!err) err = file->sync();
  if (!err) err = file->close();
  if (err) {
    ignoreError(file->close());  // still open when the write or the sync failed
    ignoreError(platform::removeFile(tmp));  // err is the failure to report
    return err;
  }
  if (Error e = platform::renameReplacing(tmp, path)) {
    ignoreError(platform::removeFile(tmp));  // e is the failure to report
    return e;
  }
  return {};
}

Error writeAtomic(const std::string& path, std::string_view data) {
  if (Error e = platform::secureDir(platform::dirName(path))) return e;
  return replaceFile(path, path + ".tmp-", [&](platform::File& f) { return f.write(data); });
}

}  // namespace korvid::state
