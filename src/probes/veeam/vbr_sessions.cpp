/*
 * Turns the two output streams of the backup server's script into values: standard output into
 * sessions, the error stream into a one-line diagnostic. Parsing is strict about shape, so a root
 * or an element of the wrong kind fails the whole output. It is lenient about times, where
 * unreadable text becomes the zero instant.
 */
#include "probes/veeam/vbr_sessions.h"

#include "base/json_read.h"
#include "base/text.h"
#include "probes/veeam/veeam_text.h"

namespace korvid::probes {
namespace {

// The script's last words, which PowerShell echoes with the failing line.
constexpr std::string_view kScriptTail = "ConvertTo-Json -Compress";

// Removes ESC "[" digits-and-semicolons one-letter sequences.
std::string withoutTerminalSequences(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      // Only a complete sequence is skipped: ESC "[31mX" leaves "X". One without its final letter
      // falls through, and its ESC is copied like an ordinary character.
      if (j < s.size() && ((s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= 'a' && s[j] <= 'z'))) {
        i = j + 1;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

Instant readInstant(const std::string& text) {
  auto t = Instant::parseRFC3339(text);
  return t ? *t : Instant();
}

}  // namespace

Result<std::vector<vbrSession>> parseVBRSessions(std::string_view output) {
  std::string text(trimSpace(output));
  if (text.empty()) return std::vector<vbrSession>{};
  // A single job arrives without brackets, so {"Job":"A"} becomes [{"Job":"A"}] and the loop below
  // handles one form only.
  if (text[0] == '{') text = "[" + text + "]";
  auto json = parseJson(text);
  if (!json) return json.error();
  if (!json->is_array()) {
    return Error::New("json: cannot read " + std::string(json->type_name()) + " into list");
  }
  std::vector<vbrSession> sessions;
  for (const auto& element : *json) {
    if (element.is_null()) {
      sessions.emplace_back();
      continue;
    }
    if (!element.is_object()) {
      return Error::New("json: cannot read " + std::string(element.type_name()) + " into session");
    }
    vbrSession s;
    std::string start, end;
    struct Field {
      const char* name;
      std::string* into;
    };
    for (auto f : {Field{"Job", &s.Job}, Field{"Result", &s.Result}, Field{"State", &s.State},
                   Field{"Start", &start}, Field{"End", &end}}) {
      // An absent member leaves its field empty; a present one that readJson refuses fails the
      // whole output.
      if (const Json* m = member(element, f.name)) {
        if (Error e = readJson(*m, *f.into)) return wrapf(std::string(f.name) + " : ", e);
      }
    }
    s.Start = readInstant(start);
    s.End = readInstant(end);
    sessions.push_back(std::move(s));
  }
  return sessions;
}

std::string psError(std::string_view stderrText) {
  // The last occurrence counts, because vbrPSCommand repeats these words in a comment at the very
  // end of the script.
  size_t at = stderrText.rfind(kScriptTail);
  if (at != std::string_view::npos) stderrText = stderrText.substr(at + kScriptTail.size());
  // Colour sequences go first, so that they neither use up the 800 bytes nor get cut in half.
  return cutBytes(collapseSpace(withoutTerminalSequences(stderrText)), 800);
}

}  // namespace korvid::probes
