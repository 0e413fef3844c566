// The read-only inspection endpoints that tests use to see what the control
// plane stored. They answer only to the admin token, and not at all without one.
#include <sodium.h>

#include "auth.h"
#include "base/json.h"
#include "handlers.h"

namespace korvid::cp {

namespace {

// The length macro counts the terminating zero, so 32 key bytes take 44 characters plus one, and
// the array converts to a string as it stands.
std::string base64(const PublicKey& key) {
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  return out;
}

// The writer's outcome is looked at once, at finish(), so the listings add members without
// checking each one; a failure is answered as a plain-text 500.
void sendJson(httplib::Response& res, const JsonWriter& w) {
  auto text = w.finish();
  if (!text) {
    res.status = 500;
    res.set_content(text.error().text(), "text/plain; charset=utf-8");
    return;
  }
  res.set_content(*text, "application/json");
}

}  // namespace

// Both listings call this first and return at once on false. With no admin token configured the
// answer is 404, as for a path that does not exist; a missing or wrong token gets 401.
bool ControlPlane::admitted(const httplib::Request& req, httplib::Response& res) {
  if (settings_.adminTokens.empty()) {
    res.status = 404;  // the error handler adds the text
    return false;
  }
  auto token = bearerToken(req.get_header_value("Authorization"));
  // Asked before the token is looked up, so a throttled request does not learn whether its token
  // is good and is not counted again below.
  if (token && throttled(req, res, kAdminTokenCredential)) return false;
  const bool good = token && settings_.adminTokens.nameOf(*token);
  // Told of good and bad tokens alike; a request that carried no bearer token is not counted and
  // goes straight to the 401.
  if (token) credentialChecked(req, kAdminTokenCredential, good);
  if (!good) {
    res.status = 401;
    res.set_content("admin token required", "text/plain; charset=utf-8");
    return false;
  }
  return true;
}

void ControlPlane::listMachines(const httplib::Request& req, httplib::Response& res) {
  if (!admitted(req, res)) return;
  auto rows = storage_.machines();
  if (!rows) {
    // The cause goes to the log; the response gets the status alone.
    log_.error("machines not listed", {{"err", rows.error()}});
    res.status = 500;
    return;
  }
  JsonWriter w;
  w.beginObject();
  w.key("machines");
  w.beginArray();
  for (const auto& m : *rows) {
    w.beginObject();
    w.key("machine_id");
    w.string(m.id);
    w.key("fleet");
    w.string(m.fleet);
    w.key("host");
    w.string(m.host);
    w.key("public_key");
    w.string(base64(m.publicKey));
    w.key("enrolled_at");
    w.string(m.enrolledAt);
    // An empty time means the machine is not retired; the member is then left out, so readers test
    // for its presence.
    if (!m.retiredAt.empty()) {
      w.key("retired_at");
      w.string(m.retiredAt);
    }
    w.endObject();
  }
  w.endArray();
  w.endObject();
  sendJson(res, w);
}

void ControlPlane::listReports(const httplib::Request& req, httplib::Response& res) {
  if (!admitted(req, res)) return;
  // No machine (or an empty one) lists the reports sent with a fleet key.
  auto rows = storage_.reports(req.get_param_value("machine"));
  if (!rows) {
    log_.error("reports not listed", {{"err", rows.error()}});
    res.status = 500;
    return;
  }
  JsonWriter w;
  w.beginObject();
  w.key("reports");
  w.beginArray();
  for (const auto& r : *rows) {
    w.beginObject();
    w.key("id");
    w.integer(r.id);
    w.key("received_at");
    w.string(r.receivedAt);
    w.key("machine_id");
    w.string(r.machine);
    w.key("fleet");
    w.string(r.fleet);
    w.key("auth");
    w.string(r.auth);
    w.key("status");
    w.integer(r.status);
    w.key("body");  // the bytes received, as text
    w.string(r.body);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  sendJson(res, w);
}

}  // namespace korvid::cp
