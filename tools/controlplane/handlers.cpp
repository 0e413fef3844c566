#include "handlers.h"

#include <charconv>
#include <exception>
#include <optional>

#include "base/instant.h"
#include "base/json_read.h"
#include "base/json.h"
#include "host_name.h"
#include "inventory_part.h"
#include "krv1.h"
#include "report_summary.h"
#include "link/push.h"

namespace korvid::cp {

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
// Set on answers so that the exchange log can name who was served; the log runs
// after the handler, with only the request and the response at hand.
constexpr const char* kMachineHeader = "X-Korvid-Machine";
constexpr const char* kFleetHeader = "X-Korvid-Fleet";

void fail(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, kText);
}

// A request body that is one JSON object, or the short reason it is not.
Result<Json> jsonObject(const std::string& body) {
  auto j = parseJson(body);
  if (!j) return Error::New("invalid JSON: " + j.error().text());
  if (!j->is_object()) return Error::New("invalid JSON: want an object");
  return j;
}

std::string statusDefaultText(int status, size_t maxBody) {
  switch (status) {
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "request body too large (limit " + std::to_string(maxBody) + " bytes)";
    case 500: return "internal error";
    default: return "HTTP " + std::to_string(status);
  }
}

}  // namespace

std::string newMachineId() { return randomHex(16); }

namespace {

// Nodes sharing the database give pages seen without a session the same form
// token, so that a form shown by one is taken by another.
std::string sharedFormSecret(Storage& storage) {
  auto shared = storage.sharedSecret("open form tokens");
  return shared ? *shared : newSessionId();
}

}  // namespace

ControlPlane::ControlPlane(Storage& storage, const FleetKeys& keys, AnswerSource& answers,
                           ControlPlaneSettings settings, Logger log, std::function<int64_t()> nowMs)
    : storage_(storage),
      keys_(keys),
      answers_(answers),
      settings_(std::move(settings)),
      log_(std::move(log)),
      nowMs_(std::move(nowMs)),
      replays_(settings_.maxSkew),
      openFormSecret_(sharedFormSecret(storage)),
      throttle_(settings_.throttle) {}

bool ControlPlane::throttled(const httplib::Request& req, httplib::Response& res, const char* credential) {
  const int64_t wait = throttle_.waitSeconds(req.remote_addr, credential, FailureThrottle::Clock::now());
  if (wait == 0) return false;
  res.set_header("Retry-After", std::to_string(wait));
  fail(res, 429, "too many failed attempts: retry in " + std::to_string(wait) + " s");
  return true;
}

void ControlPlane::credentialChecked(const httplib::Request& req, const char* credential, bool good) {
  if (good) return throttle_.succeeded(req.remote_addr, credential);
  if (throttle_.failed(req.remote_addr, credential, FailureThrottle::Clock::now()))
    log_.warn("credential failures slowed down", {{"from", req.remote_addr}, {"credential", std::string(credential)}});
}

std::optional<std::string> ControlPlane::fleetKeyFleet(const httplib::Request& req, httplib::Response& res,
                                                       std::optional<std::string> key) {
  if (throttled(req, res, kFleetKeyCredential)) return std::nullopt;
  auto fleet = keys_.fleetOf(*key);
  credentialChecked(req, kFleetKeyCredential, fleet.has_value());
  if (!fleet) fail(res, 401, "unknown fleet key");
  return fleet;
}

Handler ControlPlane::guarded(void (ControlPlane::*handler)(const httplib::Request&, httplib::Response&)) {
  return guarded([this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); });
}

Handler ControlPlane::guarded(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      log_.error("handler failed", {{"path", req.path}, {"err", std::string(e.what())}});
      res = httplib::Response();
      fail(res, 500, "internal error");
    }
  };
}

void ControlPlane::install(Server& srv) {
  // A load balancer's health check: no credentials, nothing but whether the database answers.
  srv.route("GET", "/health", guarded(&ControlPlane::health));
  srv.route("POST", "/api/v1/enroll", guarded(&ControlPlane::enroll),
            [this](const httplib::Request& req, httplib::Response& res) { return enrollGate(req, res); });
  srv.route("POST", "/api/v1/report", guarded(&ControlPlane::report),
            [this](const httplib::Request& req, httplib::Response& res) { return reportGate(req, res); });
  auto admin = [this](const httplib::Request& req, httplib::Response& res) { return admitted(req, res); };
  srv.route("GET", "/api/v1/machines", guarded(&ControlPlane::listMachines), admin);
  srv.route("GET", "/api/v1/reports", guarded(&ControlPlane::listReports), admin);
  auto page = [this](const httplib::Request& req, httplib::Response& res) { return pageAdmitted(req, res); };
  srv.route("GET", "/", guarded(&ControlPlane::home), page);
  srv.route("GET", "/fleet", guarded(&ControlPlane::fleetPage), page);
  srv.route("GET", "/fleet/machine", guarded(&ControlPlane::machinePage), page);
  // Anyone may try a token; the form is small, and refused unread when it is not.
  srv.route("POST", "/fleet/login", guarded(&ControlPlane::login),
            [this](const httplib::Request& req, httplib::Response& res) { return loginGate(req, res); });
  formRoute(srv, "/fleet/logout", &ControlPlane::logout);
  srv.route("GET", "/fleet/audit", guarded(&ControlPlane::auditPage), page);
  formRoute(srv, "/fleet/reenrolment/approve", &ControlPlane::approveEnrolment);
  formRoute(srv, "/fleet/reenrolment/refuse", &ControlPlane::refuseEnrolment);
  formRoute(srv, "/fleet/retire", &ControlPlane::retireMachine);
  srv.route("GET", "/fleet/webhooks", guarded(&ControlPlane::webhookPage), page);
  formRoute(srv, "/fleet/webhooks/test", &ControlPlane::sendTestEvent);
  // Statuses the server sets itself (404, 413, …) come without a body otherwise.
  srv.setErrorHandler([this](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && res.status != 204) res.set_content(statusDefaultText(res.status, settings_.maxBody), kText);
  });
  srv.setLogger([this](const httplib::Request& req, const httplib::Response& res) { logExchange(req, res); });
}

bool ControlPlane::enrollGate(const httplib::Request& req, httplib::Response& res) {
  auto key = bearerToken(req.get_header_value("Authorization"));
  if (!key) return fail(res, 401, "fleet key required"), false;
  if (!fleetKeyFleet(req, res, key)) return false;
  // Reports may be large; an enrolment never is.
  const std::string length = req.get_header_value("Content-Length");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  if ((ec == std::errc::result_out_of_range || (ec == std::errc() && n > kMaxEnrollBody)))
    return fail(res, 413, statusDefaultText(413, kMaxEnrollBody)), false;
  return true;
}

bool ControlPlane::reportGate(const httplib::Request& req, httplib::Response& res) {
  const std::string authorization = req.get_header_value("Authorization");
  if (isKrv1(authorization)) {
    auto h = parseKrv1(authorization);
    if (!h) return fail(res, 401, h.error().text()), false;
    auto m = storage_.machine(h->machine);
    if (!m) {
      log_.error("machine lookup failed", {{"err", m.error()}});
      return fail(res, 500, "storage failure"), false;
    }
    if (!*m) return fail(res, 401, "unknown machine"), false;
    if (!(*m)->retiredAt.empty()) return fail(res, 401, "machine retired"), false;
    return true;
  }
  if (auto key = bearerToken(authorization)) return fleetKeyFleet(req, res, key).has_value();
  return fail(res, 401, "KRV1 signature or fleet key required"), false;
}

void ControlPlane::enroll(const httplib::Request& req, httplib::Response& res) {
  auto key = bearerToken(req.get_header_value("Authorization"));
  if (!key) return fail(res, 401, "fleet key required");
  auto fleet = keys_.fleetOf(*key);
  if (!fleet) return fail(res, 401, "unknown fleet key");
  res.set_header(kFleetHeader, *fleet);

  auto body = jsonObject(req.body);
  if (!body) return fail(res, 400, body.error().text());
  link::EnrollRequest request;
  if (Error e = readJson(*body, request)) return fail(res, 400, "invalid enrolment: " + e.text());
  if (request.PublicKey.size() != PublicKey().size())
    return fail(res, 400, "invalid enrolment: public_key must be 32 bytes of standard base64");

  // Names compared as a reader of the fleet page would; one that cannot be
  // shown as it is gets no place there.
  if (auto key = hostKey(request.Host); !key) return fail(res, 400, "invalid enrolment: " + key.error().text());
  MachineRow m{newMachineId(), *fleet, request.Host, {}, Instant::now().utc().rfc3339()};
  std::copy(request.PublicKey.begin(), request.PublicKey.end(), m.publicKey.begin());
  Result<std::string> id = storage_.enrolMachine(m, EnrolmentSource{req.remote_addr, nowMs_()});
  if (!id) {
    if (is(id.error(), ErrHostEnrolled())) return fail(res, 409, ErrHostEnrolled().text());
    log_.error("enrolment not stored", {{"err", id.error()}});
    return fail(res, 500, "storage failure");
  }
  m.id = *id;
  res.set_header(kMachineHeader, m.id);
  auto answer = encodeJson(link::EnrollResponse{m.id});
  if (!answer) return fail(res, 500, answer.error().text());
  res.set_content(*answer, "application/json");
}

void ControlPlane::report(const httplib::Request& req, httplib::Response& res) {
  const std::string authorization = req.get_header_value("Authorization");
  ReportRow row;
  std::optional<SignatureUse> signature;
  if (isKrv1(authorization)) {
    auto h = parseKrv1(authorization);
    if (!h) return fail(res, 401, h.error().text());
    auto m = storage_.machine(h->machine);
    if (!m) {
      log_.error("machine lookup failed", {{"err", m.error()}});
      return fail(res, 500, "storage failure");
    }
    if (!*m) return fail(res, 401, "unknown machine");
    if (!(*m)->retiredAt.empty()) return fail(res, 401, "machine retired");
    const int64_t now = nowMs_();
    if (Error e = verifyKrv1(*h, req.body, (*m)->publicKey, now, settings_.maxSkew))
      return fail(res, 401, e.text());
    // A signed report captured on the way must not be stored twice: the
    // signature is recorded with the report.
    signature = replays_.use(*h, now);
    row.machine = (*m)->id;
    row.fleet = (*m)->fleet;
    row.auth = "krv1";
    res.set_header(kMachineHeader, row.machine);
  } else if (auto key = bearerToken(authorization)) {
    auto fleet = keys_.fleetOf(*key);
    if (!fleet) return fail(res, 401, "unknown fleet key");
    row.fleet = *fleet;
    row.auth = "bearer";
  } else {
    return fail(res, 401, "KRV1 signature or fleet key required");
  }
  res.set_header(kFleetHeader, row.fleet);

  auto body = jsonObject(req.body);
  if (!body) return fail(res, 400, body.error().text());
  row.inventory = inventoryPart(req.body, *body);

  const Answer answer = answers_.answerFor(row.machine, row.fleet);
  row.receivedAt = Instant::now().utc().rfc3339();
  row.status = answer.status;
  row.body = req.body;
  // Only enrolled machines have a place on the fleet pages.
  std::optional<ReportSummary> summary;
  if (!row.machine.empty()) summary = summarizeReport(row.body, answer, nowMs_());
  if (auto id = storage_.addReport(row, summary ? &*summary : nullptr, signature ? &*signature : nullptr); !id) {
    if (is(id.error(), ErrSignatureUsed())) return fail(res, 401, ErrSignatureUsed().text());
    log_.error("report not stored", {{"err", id.error()}});
    return fail(res, 500, "storage failure");
  }
  res.status = answer.status;
  // 204 and 304 carry no body by definition.
  if (answer.status != 204 && answer.status != 304) res.set_content(answer.body, answer.contentType);
}

void ControlPlane::health(const httplib::Request&, httplib::Response& res) {
  if (Error e = storage_.ping()) {
    log_.error("health check: the database does not answer", {{"err", e}});
    return fail(res, 503, "database unavailable");
  }
  res.set_content("ok\n", kText);
}

void ControlPlane::logExchange(const httplib::Request& req, const httplib::Response& res) const {
  // A load balancer asks every second or so: only a failing answer is news.
  if (req.path == "/health" && res.status == 200) return;
  // A body refused for its size was never read: its announced length tells more.
  std::string in = req.body.empty() && req.has_header("Content-Length") ? req.get_header_value("Content-Length")
                                                                         : std::to_string(req.body.size());
  auto orDash = [](std::string v) { return v.empty() ? std::string("-") : v; };
  log_.info("exchange", {{"method", req.method},
                         {"path", req.path},
                         {"status", res.status},
                         {"machine", orDash(res.get_header_value(kMachineHeader))},
                         {"fleet", orDash(res.get_header_value(kFleetHeader))},
                         {"remote", req.remote_addr},
                         {"in", in},
                         {"out", std::to_string(res.body.size())}});
}

}  // namespace korvid::cp
