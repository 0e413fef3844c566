/*
 * Reads the rendered XML of the event log tool into job events. parseEvents strips the schema
 * declaration, wraps the sequence in one root element and walks it, taking the job name from the
 * message or, failing that, from the event's data. One bad Level rejects the whole output, while a
 * missing element or an unreadable time only leaves its field at the default.
 */
#include "probes/veeam/veeam_events.h"

#include <charconv>

#include <pugixml.hpp>

#include "base/text.h"
#include "probes/veeam/veeam_text.h"

namespace korvid::probes {
namespace {

// The tool declares the event schema as default namespace on every event;
// without it the elements are matched by their plain names.
constexpr std::string_view kEventNamespace =
    "xmlns='http://schemas.microsoft.com/win/2004/08/events/event'";

// Copies the stretches between the declarations; nothing is put in their place.
std::string withoutNamespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (;;) {
    size_t at = s.find(kEventNamespace, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    start = at + kEventNamespace.size();
  }
  out.append(s.substr(start));
  return out;
}

// Blank text reads as 0, as a missing Level does.
Result<int64_t> parseLevel(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (t.empty()) return int64_t{0};
  std::string_view digits = t;
  // std::from_chars accepts a minus sign but no plus, so one leading "+" is taken off by hand:
  // "+4" reads as 4.
  if (digits[0] == '+') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The end must be reached as well, or "4x" would pass as 4. A number too large for 64 bits fails
  // through ec.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      digits[0] == '+')
    return Error::New("Level non entier : " + quote(t));
  return v;
}

}  // namespace

// "Job 'Daily' ended" gives "Daily". In "''a'" the first pair is empty, so the search restarts at
// its second quote and finds "a". An opening quote that is never closed gives an empty text.
std::string firstQuoted(std::string_view s) {
  size_t i = s.find('\'');
  while (i != std::string_view::npos && i + 1 < s.size()) {
    if (s[i + 1] == '\'') {
      i = i + 1;  // an empty pair: the closing quote may open the match
      continue;
    }
    size_t close = s.find('\'', i + 1);
    if (close == std::string_view::npos) return {};
    return std::string(s.substr(i + 1, close - i - 1));
  }
  return {};
}

Result<std::vector<veeamEvent>> parseEvents(std::string_view output) {
  // The added root also makes empty output a valid document with no events, thus an empty list and
  // not an error.
  std::string doc = "<Events>" + withoutNamespace(output) + "</Events>";
  pugi::xml_document xml;
  auto parsed = xml.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    // The offset counts from the start of the wrapped text with the declarations removed, not from
    // the tool's raw output.
    return Error::New("XML illisible : " + std::string(parsed.description()) + " (octet " +
                      std::to_string(parsed.offset) + ")");
  }
  std::vector<veeamEvent> events;
  for (auto e : xml.child("Events").children("Event")) {
    veeamEvent ev;
    auto system = e.child("System");
    // pugixml answers a missing child or attribute with an empty handle whose text is "", so these
    // chains need no checks.
    ev.Provider = system.child("Provider").attribute("Name").value();
    auto level = parseLevel(system.child("Level").text().get());
    if (!level) return level.error();
    ev.Level = *level;
    if (auto t = Instant::parseRFC3339(system.child("TimeCreated").attribute("SystemTime").value()))
      ev.Time = t->local();
    ev.Message = compactMessage(e.child("RenderingInfo").child("Message").text().get());
    // The name is sought in the compacted message, so a quoted name beyond its 300-byte cut is not
    // found and the event data is used.
    ev.Job = firstQuoted(ev.Message);
    if (ev.Job.empty()) {
      if (auto data = e.child("EventData").child("Data")) ev.Job = firstLine(data.text().get());
    }
    events.push_back(std::move(ev));
  }
  return events;
}

}  // namespace korvid::probes
