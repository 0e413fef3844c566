#include "answers.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "base/json.h"
#include "base/json_read.h"
#include "link/push.h"
#include "pushed_config.h"

namespace korvid::cp {

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain; charset=utf-8";

// The whole file, or nothing when it does not exist.
Result<std::optional<std::string>> readIfPresent(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<std::string>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::New("cannot open");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error::New("read failed");
  return std::optional<std::string>(text.str());
}

Result<int64_t> integerMember(const Json& v, const char* name) {
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX))
    return Error::New(std::string("\"") + name + "\" wants a 64-bit integer");
  return v.get<int64_t>();
}

Result<Answer> answerFromFile(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return parsed.error();
  const Json& file = *parsed;
  if (!file.is_object()) return Error::New("want a JSON object");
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
  static const std::string line = "korvid-cp simulated failure. ";
  std::string out;
  out.reserve(n);
  while (out.size() < n) out += line.substr(0, n - out.size());
  return out;
}

Result<Answer> AnswerSource::answerFor(const std::string& machine, const std::string& fleet) const {
  if (failStatus_ > 0) return Answer{failStatus_, fillerText(failBodyBytes_), kText};
  if (dir_.empty()) return Answer{};

  std::vector<std::string> names;
  if (!machine.empty()) names.push_back(machine + ".json");
  names.push_back("fleet-" + fleet + ".json");
  names.push_back("default.json");
  for (const auto& name : names) {
    auto path = std::filesystem::path(dir_) / name;
    auto text = readIfPresent(path);
    if (text && !*text) continue;
    Result<Answer> a = text ? answerFromFile(**text) : Result<Answer>(text.error());
    if (!a) return Error::Wrap("answer file " + path.string() + ": " + a.error().text(), a.error());
    return a;
  }
  return Answer{};
}

}  // namespace korvid::cp
