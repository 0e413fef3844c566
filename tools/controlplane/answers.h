// What the control plane says back to a report. Answer files are looked at
// each report, so a test can change them between two reports; a file is read
// and checked again only when it changed. A file that does not hold is refused
// with its error (logged once, listed on the fleet page) and the last good
// answer it gave keeps being served: one typo must not fail a whole fleet, and
// no error of the server's own files ever reaches an agent.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace korvid::cp {

struct Answer {
  int status = 204;
  std::string body;
  std::string contentType;
};

// Largest answer file read; an agent reads far less of an answer.
inline constexpr size_t kMaxAnswerFile = 256 * 1024;
// Most answer files looked at when the fleet page lists their problems.
inline constexpr size_t kMaxAnswerFilesListed = 10000;

// An answer file refused: its name in the answers folder and why.
struct AnswerProblem {
  std::string file;
  std::string error;
};

class AnswerSource {
 public:
  // dir empty: no answer files. failStatus above 0 overrides every file.
  AnswerSource(std::string dir, int failStatus, size_t failBodyBytes, Logger log = defaultLogger())
      : dir_(std::move(dir)), failStatus_(failStatus), failBodyBytes_(failBodyBytes), log_(std::move(log)) {}

  // The answer to a report of this machine (empty for a fleet-key report) in this
  // fleet: the first of <machine>.json, fleet-<fleet>.json, default.json that
  // holds, or held when last good; 204 with no body when there is none.
  Answer answerFor(const std::string& machine, const std::string& fleet);

  // Every answer file of the folder checked now; those refused, by name.
  std::vector<AnswerProblem> problems();

 private:
  // What one file gave when last read, and the file's identity then.
  struct Cached {
    int64_t mtimeNs = 0;
    off_t size = 0;
    ino_t inode = 0;
    std::optional<Answer> good;  // the last answer it held, if ever
    std::string error;           // empty when the file as it is now holds
  };
  // The file's answer as it is now or was when last good; nothing when it is
  // absent or never held. Call with mu_ held.
  std::optional<Answer> fileAnswer(const std::string& name);

  std::string dir_;
  int failStatus_;
  size_t failBodyBytes_;
  Logger log_;
  std::mutex mu_;
  std::map<std::string, Cached> files_;
};

// A readable text body of exactly n bytes, for simulated failures.
std::string fillerText(size_t n);

}  // namespace korvid::cp
