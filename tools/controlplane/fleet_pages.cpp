// The fleet pages: read-only HTML over what the control plane stored, behind
// the admin token (header or session cookie) unless korvid-cp was started with
// the development flag that opens them.
#include <chrono>

#include "admin_view.h"
#include "check_filter.h"
#include "check_timeline_view.h"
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

// Capital letters are refused along with other characters, so an id that passes holds nothing that
// could act as markup or as a path.
bool validMachineId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxMachineId && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

int64_t wallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Decides who sees a page, in order: open mode, bearer token, session cookie. On false the
// response is already set, so the caller only returns. Without configured tokens nobody could sign
// in, so the answer is 404 instead of a sign-in page.
bool ControlPlane::pageAdmitted(const httplib::Request& req, httplib::Response& res) {
  if (settings_.fleetOpen) return true;
  if (settings_.adminTokens.empty()) {
    res.status = 404;
    return false;
  }
  // Throttling comes before the comparison, so a throttled sender learns nothing about the token.
  // A wrong token is counted and then falls through to the cookie, so a valid session still gets
  // in.
  if (auto token = bearerToken(req.get_header_value("Authorization"))) {
    if (throttled(req, res, kAdminTokenCredential)) return false;
    const bool good = settings_.adminTokens.nameOf(*token).has_value();
    credentialChecked(req, kAdminTokenCredential, good);
    if (good) return true;
  }
  if (sessionHolder(req)) return true;
  sendPage(res, 401, loginPage(""));
  return false;
}

// Gives the name the session was opened under. A storage failure is logged and looks like no
// session, so the visitor is shown the sign-in page rather than let in.
std::optional<std::string> ControlPlane::sessionHolder(const httplib::Request& req) {
  auto id = cookieValue(req.get_header_value("Cookie"), kSessionCookie);
  if (!id || id->empty()) return std::nullopt;
  auto who = storage_.sessionHolder(sessionDigest(*id), nowMs_());
  if (!who) {
    log_.error("session not read", {{"err", who.error()}});
    return std::nullopt;
  }
  return *who;
}

// The name written to the audit log, looked up in the same order as pageAdmitted: token first,
// then session. "open" is left for requests with neither, as in open mode.
std::string ControlPlane::pageOperator(const httplib::Request& req) {
  if (auto token = bearerToken(req.get_header_value("Authorization")))
    if (auto name = settings_.adminTokens.nameOf(*token)) return *name;
  if (auto who = sessionHolder(req)) return *who;
  return "open";
}

AuditEntry ControlPlane::auditEntry(const httplib::Request& req, std::string action, std::string subject) {
  return AuditEntry{0, nowMs_(), pageOperator(req), std::move(action), std::move(subject)};
}

// Refuses by configuration and body length only; the token itself is checked in login.
bool ControlPlane::loginGate(const httplib::Request& req, httplib::Response& res) {
  if (settings_.adminTokens.empty()) {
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
  std::optional<std::string> who;
  if (it != form.end()) who = settings_.adminTokens.nameOf(it->second);
  // Only a form that carries a token counts as an attempt; one without the field is refused below
  // but not recorded against the sender.
  if (it != form.end()) credentialChecked(req, kSignInCredential, who.has_value());
  if (!who) {
    log_.warn("fleet sign-in refused", {{"from", req.remote_addr}});
    return sendPage(res, 401, loginPage("That is not an admin token."));
  }
  const std::string id = newSessionId();
  const int64_t now = nowMs_();
  const int64_t lifetimeMs = toMillis(kSessionLifetime);
  // Storage gets the digest, and the id itself goes only into the cookie. The session is stored
  // before the cookie is set, so a failed write does not leave the browser with a cookie that
  // opens nothing.
  if (Error e = storage_.openSession(sessionDigest(id), *who, now + lifetimeMs,
                                     AuditEntry{0, now, *who, "signed in", "from " + req.remote_addr})) {
    log_.error("session not stored", {{"err", e}});
    return sendNotice(res, 500, "storage failure");
  }
  // Max-Age is in seconds while the stored expiry is in milliseconds: a lifetime of 3600000 would
  // give Max-Age=3600, so both end together.
  std::string cookie = std::string(kSessionCookie) + "=" + id + "; Path=/; Max-Age=" + std::to_string(lifetimeMs / 1000) +
                       "; HttpOnly; SameSite=Strict";
  if (settings_.secureCookie) cookie += "; Secure";
  res.set_header("Set-Cookie", cookie);
  res.set_redirect("/fleet", 303);
}

void ControlPlane::home(const httplib::Request&, httplib::Response& res) { res.set_redirect("/fleet", 303); }

// Signing out is a POST through formRoute, so the button's form has to carry the form token or it
// would be refused. With no admin tokens there is nothing to sign out of and the button is left
// out.
std::string ControlPlane::adminBar(const httplib::Request& req) const {
  std::string out = "<div class=\"signout\"><a href=\"/fleet/audit\">Audit log</a>";
  if (!settings_.adminTokens.empty())
    out += " <form class=\"inline\" method=\"post\" action=\"/fleet/logout\">" + formTokenField(formToken(req)) +
           "<button type=\"submit\">Sign out</button></form>";
  return out + "</div>";
}

void ControlPlane::fleetPage(const httplib::Request& req, httplib::Response& res) {
  // The filter is checked before storage is read, so a bad query costs no lookups.
  auto filter = fleetFilterOf(req);
  if (!filter) return sendNotice(res, 400, filter.error().text());
  auto rows = storage_.fleet();
  auto pending = storage_.pendingEnrolments();
  auto retired = storage_.retiredMachines();
  if (!rows || !pending || !retired) {
    // Logs the first of the three reads that failed, in the order they were made.
    log_.error("fleet not listed", {{"err", !rows ? rows.error() : !pending ? pending.error() : retired.error()}});
    return sendNotice(res, 500, "storage failure");
  }
  // The rows are moved because they are used once, but the retired list is only read: it serves
  // both liveRows and the list at the foot of the page.
  sendPage(res, 200, page("korvid fleet", adminBar(req) + "<h1>korvid fleet</h1>" + answerProblemsView(answers_.problems()) +
                                              pendingView(*pending, formToken(req)) +
                                              fleetView(liveRows(std::move(*rows), *retired), wallMs(), *filter, settings_.silentAfterMs) +
                                              retiredView(*retired)));
}

void ControlPlane::machinePage(const httplib::Request& req, httplib::Response& res) {
  if (req.get_param_value_count("id") != 1) return sendNotice(res, 400, "want one machine id");
  const std::string id = req.get_param_value("id");
  if (!validMachineId(id)) return sendNotice(res, 400, "not a machine id");
  auto filter = checkFilterOf(req);
  if (!filter) return sendNotice(res, 400, filter.error().text());

  MachinePage p;
  p.filter = std::move(*filter);
  // Taken once, so that the chart and the timeline count back from the same moment.
  p.nowMs = wallMs();
  auto machine = storage_.machine(id);
  if (!machine) {
    log_.error("machine lookup failed", {{"err", machine.error()}});
    return sendNotice(res, 500, "storage failure");
  }
  // Retirement is not looked at here, so a retired machine's page can still be opened.
  if (!*machine) return sendNotice(res, 404, "no such machine");
  p.machine = std::move(**machine);
  auto latest = storage_.latestReports(id, 2);
  auto history = storage_.worstSince(id, p.nowMs - kChartSpanMs);
  p.changesSinceMs = p.nowMs - settings_.historySpanMs;
  auto changes = storage_.checkChanges(id, p.changesSinceMs, kTimelineRead);
  auto states = storage_.checkStates(id);
  // Starts as a success holding nothing, so a machine that has not reported yet passes the error
  // check below and is shown without a summary.
  Result<std::optional<ReportSummary>> summary = std::optional<ReportSummary>();
  if (latest && !latest->empty()) summary = storage_.summary(latest->front().id);
  if (!latest || !history || !summary || !changes || !states) {
    log_.error("machine page not read", {{"machine", id}});
    return sendNotice(res, 500, "storage failure");
  }
  // The first report is the latest and the second the one before it. Moving them has to wait until
  // here, since the summary lookup above still needs the first one's id.
  if (!latest->empty()) p.latest = std::move(latest->front());
  if (latest->size() > 1) p.previous = std::move((*latest)[1]);
  p.history = std::move(*history);
  p.summary = std::move(*summary);
  p.changes = std::move(*changes);
  p.states = std::move(*states);
  // Uses the machine already moved into p, and works out the answer from its id and fleet so the
  // page can show what is pushed to it.
  const Answer answer = answers_.answerFor(p.machine.id, p.machine.fleet);
  p.pushedHtml = pushedView(answer);
  p.pushedDisabled = pushedDisabled(answer);
  // A title shows no markup: a name that would act there gives way to the id.
  const std::string title = (hostKey(p.machine.host) ? p.machine.host : p.machine.id) + " — korvid fleet";
  sendPage(res, 200, page(title, machineView(p) + retireView(p.machine, formToken(req))));
}

}  // namespace korvid::cp
