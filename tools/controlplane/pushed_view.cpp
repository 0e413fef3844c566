/*
 * Turns the answer meant for a machine into HTML, and picks the disabled patterns out of the same
 * JSON body. pushedView() stops at the first thing it cannot show and puts a sentence in place of
 * the configuration, while pushedDisabled() makes the same checks on the answer and gives an empty
 * list instead. Error texts, file names and the configuration pass through html() before they
 * enter the markup.
 */
#include "pushed_view.h"

#include "base/json_read.h"
#include "html.h"

namespace korvid::cp {

std::string pushedView(const Result<Answer>& answer) {
  if (!answer) return "<p class=\"error\">" + html(answer.error().text()) + "</p>";
  if (answer->status != 200 || answer->contentType != "application/json")
    return "<p class=\"note\">No configuration: reports are answered with status " +
           std::to_string(answer->status) + ".</p>";
  auto body = parseJson(answer->body);
  if (!body || !body->is_object()) return "<p class=\"note\">The answer is not a JSON object.</p>";
  std::string out;
  if (const Json* next = member(*body, "next_report"); next && next->is_number_integer())
    out += "<p>Next report asked in " + std::to_string(next->get<int64_t>()) + " s.</p>";
  const Json* config = member(*body, "config");
  // A missing config and an explicit null read the same; the next-report line, if there is one,
  // stays in front of the note.
  if (!config || config->is_null()) return out + "<p class=\"note\">No configuration is pushed.</p>";
  out += "<pre id=\"pushed\">" + html(config->dump(2)) + "</pre>";
  return out;
}

std::vector<std::string> pushedDisabled(const Answer& answer) {
  std::vector<std::string> out;
  if (answer.status != 200 || answer.contentType != "application/json") return out;
  auto body = parseJson(answer.body);
  if (!body || !body->is_object()) return out;
  const Json* config = member(*body, "config");
  const Json* disabled = config && config->is_object() ? member(*config, "disabled") : nullptr;
  if (!disabled || !disabled->is_array()) return out;
  // Entries that are not strings are passed over, so ["a", 5, "b"] gives a and b.
  for (const Json& p : *disabled)
    if (p.is_string()) out.push_back(p.get<std::string>());
  return out;
}

std::string answerProblemsView(const std::vector<AnswerProblem>& problems) {
  if (problems.empty()) return "";
  std::string out = "<div class=\"error\" id=\"answer-problems\"><p>Answer files refused (the last good answer of "
                    "each is served meanwhile):</p><ul>";
  for (const auto& p : problems) out += "<li><span class=\"mono\">" + html(p.file) + "</span>: " + html(p.error) + "</li>";
  return out + "</ul></div>\n";
}

}  // namespace korvid::cp
