// What the fleet page tests feed korvid-cp: a machine enrolled and reporting
// checks chosen by the test, a host name and texts that try to become markup.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/krv1_signer.h"

namespace korvid::e2e {

// Text a machine may send that must reach the page as text.
inline const std::string kScriptMessage = "<script>document.title='pwned'</script> service arrêté";
inline const std::string kHostileHost = "web<b>01</b>";

// A report with one check of each status, a crit one whose message holds a
// script element, and a site inventory whose texts hold markup.
inline nlohmann::json hostileReport() {
  using nlohmann::json;
  auto check = [](const char* id, const char* status, const std::string& msg) {
    return json{{"id", id}, {"type", "test"}, {"status", status}, {"msg", msg}, {"value", 42.5}, {"unit", "%"},
                {"ts", "2026-12-15T10:00:00Z"}, {"detail", {{"note", "<i>detail</i>"}}}};
  };
  json site = {{"name", "shop.example<img src=x>"}, {"ports", {443, 80}}, {"https", true}, {"https_redirect", true},
               {"document_root", "/var/www/shop"}};
  return json{{"agent", "korvid"},
              {"version", "0.6.0"},
              {"host", kHostileHost},
              {"os", "windows"},
              {"elevated", false},
              {"ts", "2026-12-15T10:00:00Z"},
              {"checks",
               {check("svc:spooler", "crit", kScriptMessage), check("disk:C:", "warn", "C: presque plein"),
                check("smart:0", "unknown", "état inconnu"), check("cpu", "ok", "CPU : 3 % occupé")}},
              {"inventory",
               {{"source", "apache"}, {"version", "0123456789abcdef"}, {"scanned_at", "2026-12-15T10:00:00Z"},
                {"sites", {site}}, {"addresses", {"192.0.2.10"}}}}};
}

// Enrols m under the fleet key and sends one signed report; false with the
// reason in why when either step is refused.
inline bool enrollAndReport(httplib::Client& client, const std::string& fleetKey, TestMachine& m,
                            const std::string& host, const std::string& body, std::string& why) {
  const std::string enroll = nlohmann::json{{"host", host}, {"public_key", m.publicKey()}}.dump();
  auto r = client.Post("/api/v1/enroll", httplib::Headers{{"Authorization", "Bearer " + fleetKey}}, enroll,
                       "application/json");
  if (!r || r->status != 200) return why = "enrolment refused: " + (r ? r->body : httplib::to_string(r.error())), false;
  m.id = nlohmann::json::parse(r->body).at("machine_id").get<std::string>();
  auto rep = client.Post("/api/v1/report", httplib::Headers{{"Authorization", m.sign(body)}}, body, "application/json");
  if (!rep || rep->status >= 300)
    return why = "report refused: " + (rep ? std::to_string(rep->status) : httplib::to_string(rep.error())), false;
  return true;
}

}  // namespace korvid::e2e
