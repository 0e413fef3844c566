// The fleet pages: read-only HTML over what the control plane stored, behind
// the admin token (header or session cookie) unless korvid-cp was started with
// the development flag that opens them.
#include <chrono>

#include "check_filter.h"
#include "fleet_view.h"
#include "handlers.h"
#include "host_name.h"
#include "html.h"
#include "machine_view.h"
#include "page_layout.h"
#include "query_text.h"
#include "pushed_view.h"
#include "status_chart.h"

namespace korvid::cp {

namespace {

// Machine identifiers are what enrolment hands out: hexadecimal, 32 digits.
constexpr size_t kMaxMachineId = 64;

bool validMachineId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxMachineId && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

int64_t wallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool ControlPlane::pageAdmitted(const httplib::Request& req, httplib::Response& res) {
  if (settings_.fleetOpen) return true;
  if (settings_.adminToken.empty()) {
    res.status = 404;
    return false;
  }
  if (auto token = bearerToken(req.get_header_value("Authorization"))) {
    if (throttled(req, res, kAdminTokenCredential)) return false;
    const bool good = session_.validToken(*token);
    credentialChecked(req, kAdminTokenCredential, good);
    if (good) return true;
  }
  if (session_.validCookieHeader(req.get_header_value("Cookie"))) return true;
  sendPage(res, 401, loginPage(""));
  return false;
}

bool ControlPlane::loginGate(const httplib::Request& req, httplib::Response& res) {
  if (settings_.adminToken.empty()) {
    res.status = 404;
    return false;
  }
  if (!formLengthWithin(req, kMaxLoginBody)) {
    res.status = 413;
    return false;
  }
  return true;
}

void ControlPlane::login(const httplib::Request& req, httplib::Response& res) {
  if (throttled(req, res, kSignInCredential)) return;
  httplib::Params form;
  parseQuery(req.body, form);
  auto it = form.find("token");
  const bool good = it != form.end() && session_.validToken(it->second);
  if (it != form.end()) credentialChecked(req, kSignInCredential, good);
  if (!good) {
    log_.warn("fleet sign-in refused", {{"from", req.remote_addr}});
    return sendPage(res, 401, loginPage("That is not the admin token."));
  }
  std::string cookie = std::string(kSessionCookie) + "=" + session_.value() + "; Path=/; HttpOnly; SameSite=Strict";
  if (settings_.secureCookie) cookie += "; Secure";
  res.set_header("Set-Cookie", cookie);
  res.set_redirect("/fleet", 303);
}

void ControlPlane::home(const httplib::Request&, httplib::Response& res) { res.set_redirect("/fleet", 303); }

std::string ControlPlane::signOutForm(const httplib::Request& req) const {
  if (settings_.adminToken.empty()) return "";
  return "<form class=\"signout\" method=\"post\" action=\"/fleet/logout\">" + formTokenField(formToken(req)) +
         "<button type=\"submit\">Sign out</button></form>";
}

void ControlPlane::fleetPage(const httplib::Request& req, httplib::Response& res) {
  auto filter = fleetFilterOf(req);
  if (!filter) return sendNotice(res, 400, filter.error().text());
  auto rows = storage_.fleet();
  if (!rows) {
    log_.error("fleet not listed", {{"err", rows.error()}});
    return sendNotice(res, 500, "storage failure");
  }
  sendPage(res, 200, page("korvid fleet", signOutForm(req) + answerProblemsView(answers_.problems()) +
                                              fleetView(std::move(*rows), wallMs(), *filter, settings_.silentAfterMs)));
}

void ControlPlane::machinePage(const httplib::Request& req, httplib::Response& res) {
  if (req.get_param_value_count("id") != 1) return sendNotice(res, 400, "want one machine id");
  const std::string id = req.get_param_value("id");
  if (!validMachineId(id)) return sendNotice(res, 400, "not a machine id");
  auto filter = checkFilterOf(req);
  if (!filter) return sendNotice(res, 400, filter.error().text());

  MachinePage p;
  p.filter = std::move(*filter);
  p.nowMs = wallMs();
  auto machine = storage_.machine(id);
  if (!machine) {
    log_.error("machine lookup failed", {{"err", machine.error()}});
    return sendNotice(res, 500, "storage failure");
  }
  if (!*machine) return sendNotice(res, 404, "no such machine");
  p.machine = std::move(**machine);
  auto latest = storage_.latestReport(id);
  auto history = storage_.worstSince(id, p.nowMs - kChartSpanMs);
  Result<std::optional<ReportSummary>> summary = std::optional<ReportSummary>();
  if (latest && *latest) summary = storage_.summary((*latest)->id);
  if (!latest || !history || !summary) {
    log_.error("machine page not read", {{"machine", id}});
    return sendNotice(res, 500, "storage failure");
  }
  p.latest = std::move(*latest);
  p.history = std::move(*history);
  p.summary = std::move(*summary);
  p.pushedHtml = pushedView(answers_.answerFor(p.machine.id, p.machine.fleet));
  // A title shows no markup: a name that would act there gives way to the id.
  const std::string title = (hostKey(p.machine.host) ? p.machine.host : p.machine.id) + " — korvid fleet";
  sendPage(res, 200, page(title, machineView(p)));
}

}  // namespace korvid::cp
