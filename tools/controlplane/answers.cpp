/*
 * Chooses the HTTP answer to an agent's report: a configured failure, the content of a JSON file,
 * or an empty 204. answerFor tries file names from the most specific to the default, and
 * fileAnswer remembers for each name the last good answer and the file's identity, so an unchanged
 * file costs a stat and no parsing. problems goes through the same cache to list the refused
 * files. Both take mu_ before they call fileAnswer, which relies on it.
 */
#include "answers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "base/json_read.h"
#include "base/json.h"
#include "link/push.h"
#include "pushed_config.h"

namespace korvid::cp {

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain; charset=utf-8";

// The whole file, within its bound.
Result<std::string> readAnswerFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::New("cannot open");
  // One byte more than the bound: a file of 262145 bytes or more fills the buffer and is
  // recognised as too large without being read to its end.
  std::string text(kMaxAnswerFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the usual case here; only
  // badbit stands for a read error.
  if (in.bad()) return Error::New("read failed");
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxAnswerFile)
    return Error::New("larger than " + std::to_string(kMaxAnswerFile) + " bytes");
  return text;
}

bool isAnswerFileName(const std::string& name) {
  // Something must stand before ".json", and names with a leading dot are passed over.
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0 && name.front() != '.';
}

Result<int64_t> integerMember(const Json& v, const char* name) {
  // 9223372036854775808 parses as an unsigned integer and would turn negative in the conversion,
  // so it is refused first.
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX))
    return Error::New(std::string("\"") + name + "\" wants a 64-bit integer");
  return v.get<int64_t>();
}

Result<Answer> answerFromFile(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return parsed.error();
  const Json& file = *parsed;
  if (!file.is_object()) return Error::New("want a JSON object");
  // An unknown member refuses the file, so a misspelt name shows up as a problem instead of having
  // no effect.
  static const std::set<std::string> known = {"next_report", "refresh", "config", "status", "body", "body_bytes"};
  for (auto it = file.begin(); it != file.end(); ++it)
    if (!known.count(it.key())) return Error::New("unknown member \"" + it.key() + "\"");

  Answer a{200, "", kJson};
  if (file.contains("status")) {
    auto s = integerMember(file["status"], "status");
    if (!s) return s.error();
    if (*s < 100 || *s > 599) return Error::New("\"status\" wants an HTTP status from 100 to 599");
    a.status = static_cast<int>(*s);
  }
  // A raw body wins over body_bytes, and either one returns at once: next_report, refresh and
  // config beside it are neither checked nor sent.
  if (file.contains("body")) {
    if (!file["body"].is_string()) return Error::New("\"body\" wants a string");
    a.body = file["body"].get<std::string>();
    a.contentType = kText;
    return a;
  }
  if (file.contains("body_bytes")) {
    auto n = integerMember(file["body_bytes"], "body_bytes");
    if (!n) return n.error();
    if (*n < 0) return Error::New("\"body_bytes\" wants a byte count");
    a.body = fillerText(static_cast<size_t>(*n));
    a.contentType = kText;
    return a;
  }
  // A 204 has no body in HTTP, so the members that would fill one are not looked at.
  if (a.status == 204) return Answer{204, "", ""};

  link::ReportAnswer answer;
  if (file.contains("next_report")) {
    auto n = integerMember(file["next_report"], "next_report");
    if (!n) return n.error();
    answer.NextReport = *n;
  }
  if (file.contains("refresh")) {
    if (Error e = readJson(file["refresh"], answer.Refresh))
      return Error::Wrap("\"refresh\" wants a list of strings", e);
  }
  // A null config counts as none given.
  if (file.contains("config") && !file["config"].is_null()) {
    auto config = pushedConfig(file["config"]);
    if (!config) return Error::Wrap("\"config\": " + config.error().text(), config.error());
    answer.Config = std::move(*config);
  }
  // Written by the agent's own record, so the answer reads back as it was meant.
  auto body = encodeJson(answer);
  if (!body) return body.error();
  a.body = *body;
  return a;
}

}  // namespace

std::string fillerText(size_t n) {
  // The last piece is cut to fit: the line has 29 characters, so n = 40 gives it once and then
  // "korvid-cp s".
  static const std::string line = "korvid-cp simulated failure. ";
  std::string out;
  out.reserve(n);
  while (out.size() < n) out += line.substr(0, n - out.size());
  return out;
}

std::optional<Answer> AnswerSource::fileAnswer(const std::string& name) {
  const auto path = std::filesystem::path(dir_) / name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    files_.erase(name);  // gone: a file of that name later starts afresh
    return std::nullopt;
  }
  const int64_t mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  auto [it, added] = files_.try_emplace(name);
  Cached& c = it->second;
  // A file replaced by a rename has another inode even when its time and size are equal.
  if (added || c.mtimeNs != mtimeNs || c.size != st.st_size || c.inode != st.st_ino) {
    // The identity kept is the one from before the read. A change between stat and read makes the
    // next stat differ, so the file is read again.
    c.mtimeNs = mtimeNs;
    c.size = st.st_size;
    c.inode = st.st_ino;
    Result<Answer> a = Error::New("not a regular file");
    if (S_ISREG(st.st_mode)) {
      auto text = readAnswerFile(path);
      a = text ? answerFromFile(*text) : Result<Answer>(text.error());
    }
    if (a) {
      if (!c.error.empty()) log_.info("answer file good again", {{"file", name}});
      c.good = std::move(*a);
      c.error.clear();
    } else {
      // c.good is left alone, so the earlier answer stays in service while the error stands.
      c.error = a.error().text();
      // Once per change of the file, not once per report.
      log_.error("answer file refused", {{"file", path.string()},
                                         {"err", c.error},
                                         {"serving", c.good ? "its last good answer" : "the next answer file"}});
    }
  }
  return c.good;
}

Answer AnswerSource::answerFor(const std::string& machine, const std::string& fleet) {
  // Read without the lock, as failStatus_, failBodyBytes_ and dir_ are set by the constructor and
  // not changed afterwards.
  if (failStatus_ > 0) return Answer{failStatus_, fillerText(failBodyBytes_), kText};
  if (dir_.empty()) return Answer{};

  std::vector<std::string> names;
  // A fleet-key report has no machine and would otherwise look for a file named ".json".
  if (!machine.empty()) names.push_back(machine + ".json");
  names.push_back("fleet-" + fleet + ".json");
  names.push_back("default.json");
  std::lock_guard lock(mu_);
  for (const auto& name : names)
    if (auto a = fileAnswer(name)) return *a;
  return Answer{};
}

std::vector<AnswerProblem> AnswerSource::problems() {
  std::vector<AnswerProblem> out;
  // Files that are not being used to answer have no problems to report.
  if (dir_.empty() || failStatus_ > 0) return out;
  std::vector<std::string> names;
  std::error_code ec;
  // Errors go to ec and end the walk instead of throwing. Directory order is unspecified, so
  // beyond the bound it is not fixed which names are looked at.
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end && names.size() < kMaxAnswerFilesListed;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isAnswerFileName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::lock_guard lock(mu_);
  for (const auto& name : names) {
    // Called for its effect on files_, not for the answer. A file removed since the listing has
    // lost its entry, hence the find below.
    fileAnswer(name);
    if (auto it = files_.find(name); it != files_.end() && !it->second.error.empty())
      out.push_back({name, it->second.error});
  }
  return out;
}

}  // namespace korvid::cp
