/*
 * Builds an HTML fragment from the inventory JSON of one machine. The text is parsed once, then
 * small readers fetch members by name and fall back to empty text or false when a member is
 * missing or has an unexpected type, so an odd member blanks its own cell and the rest still
 * shows. The readers return raw text: html() is applied where that text is joined to markup, and a
 * new column must do the same.
 */
#include "inventory_view.h"

#include "base/json_read.h"
#include "html.h"

namespace korvid::cp {

namespace {

// Missing and null both give empty text. A string comes without its quotes, any other type as its
// JSON text.
std::string textOf(const Json& obj, std::string_view name) {
  const Json* v = member(obj, name);
  if (!v || v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

// Only a JSON true counts; the string "true" or the number 1 gives false.
bool flagOf(const Json& obj, std::string_view name) {
  const Json* v = member(obj, name);
  return v && v->is_boolean() && v->get<bool>();
}

// The members of a list joined by ", ", each as text.
std::string listOf(const Json& obj, std::string_view name) {
  const Json* v = member(obj, name);
  if (!v || !v->is_array()) return "";
  std::string out;
  for (const auto& e : *v) {
    if (!out.empty()) out += ", ";
    // Numbers and strings may be mixed: [80, "443"] gives "80, 443".
    out += e.is_string() ? e.get<std::string>() : e.dump();
  }
  return out;
}

std::string siteRow(const Json& site) {
  if (!site.is_object()) return "";
  std::string redirect;
  if (flagOf(site, "https_redirect")) redirect = "to https";
  // With both kinds of redirect the cell reads "to https; TARGET"; with one of them there is no
  // separator.
  if (std::string to = textOf(site, "redirect_to"); !to.empty()) redirect += (redirect.empty() ? "" : "; ") + to;
  std::string names = html(textOf(site, "name"));
  if (std::string aliases = listOf(site, "aliases"); !aliases.empty())
    names += "<br><span class=\"note\">" + html(aliases) + "</span>";
  return "<tr><td>" + names + "</td><td>" + html(listOf(site, "ports")) + "</td><td>" +
         (flagOf(site, "https") ? "yes" : "no") + "</td><td>" + html(redirect) + "</td><td class=\"mono\">" +
         html(textOf(site, "document_root")) + "</td></tr>\n";
}

}  // namespace

std::string inventoryView(std::string_view inventoryJson) {
  auto parsed = parseJson(inventoryJson);
  if (!parsed || !parsed->is_object()) return "<p class=\"note\">The inventory sent cannot be read.</p>";
  const Json& inv = *parsed;
  std::string out = "<p class=\"note\">Scanned " + html(textOf(inv, "scanned_at")) + ", source " +
                    html(textOf(inv, "source")) + ", version <span class=\"mono\">" + html(textOf(inv, "version")) +
                    "</span>.</p>";
  if (std::string addresses = listOf(inv, "addresses"); !addresses.empty())
    out += "<p>Addresses: " + html(addresses) + "</p>";
  out += "<div class=\"wrap\"><table id=\"sites\"><thead><tr><th>Site</th><th>Ports</th><th>https</th>"
         "<th>Redirect</th><th>Document root</th></tr></thead><tbody>\n";
  size_t n = 0;
  if (const Json* sites = member(inv, "sites"); sites && sites->is_array())
    for (const auto& s : *sites) out += siteRow(s), ++n;
  if (n == 0) out += "<tr><td colspan=\"5\" class=\"note\">no site</td></tr>\n";
  out += "</tbody></table></div>\n";
  if (const Json* errors = member(inv, "errors"); errors && errors->is_array() && !errors->empty()) {
    out += "<p>Problems met by the scan:</p><ul>";
    for (const auto& e : *errors) out += "<li>" + html(e.is_string() ? e.get<std::string>() : e.dump()) + "</li>";
    out += "</ul>\n";
  }
  return out;
}

}  // namespace korvid::cp
