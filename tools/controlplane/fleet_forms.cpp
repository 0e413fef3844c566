// Changes made from the fleet pages: each is a POST of a small form, behind
// the page credentials, carrying the form token of the sender's session, so
// that a page of another site cannot make a change in the operator's name.
#include "auth.h"
#include "handlers.h"
#include "page_layout.h"
#include "query_text.h"

namespace korvid::cp {

std::string ControlPlane::formToken(const httplib::Request& req) const {
  // Tied to the session id, which a page of another site cannot read; pages
  // seen without a session (open pages, a bearer header) share the process's.
  auto id = cookieValue(req.get_header_value("Cookie"), kSessionCookie);
  return formTokenOf(id && !id->empty() ? *id : openFormSecret_);
}

bool ControlPlane::formGate(const httplib::Request& req, httplib::Response& res) {
  if (!pageAdmitted(req, res)) return false;
  if (!formLengthWithin(req, kMaxFormBody)) {
    res.status = 413;
    return false;
  }
  return true;
}

void ControlPlane::formRoute(Server& srv, const std::string& path, FormHandler handler) {
  srv.route(
      "POST", path,
      guarded([this, handler](const httplib::Request& req, httplib::Response& res) {
        httplib::Params form;
        const bool parsed = parseQuery(req.body, form);
        auto token = form.equal_range(std::string(kFormTokenField));
        const bool one = token.first != token.second && std::next(token.first) == token.second;
        if (!parsed || !one || !sameSecret(token.first->second, formToken(req))) {
          log_.warn("page form refused", {{"from", req.remote_addr}, {"path", req.path}});
          return sendNotice(res, 403,
                            "This form has expired or did not come from these pages: reload the page and try again.");
        }
        (this->*handler)(req, form, res);
      }),
      [this](const httplib::Request& req, httplib::Response& res) { return formGate(req, res); });
}

void ControlPlane::logout(const httplib::Request& req, const httplib::Params&, httplib::Response& res) {
  // The session ends here, not only in this browser: its cookie opens nothing now.
  if (auto id = cookieValue(req.get_header_value("Cookie"), kSessionCookie); id && !id->empty()) {
    if (Error e = storage_.endSession(sessionDigest(*id), auditEntry(req, "signed out", "from " + req.remote_addr))) {
      log_.error("session not ended", {{"err", e}});
      return sendNotice(res, 500, "storage failure");
    }
  }
  std::string cookie = std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
  if (settings_.secureCookie) cookie += "; Secure";
  res.set_header("Set-Cookie", cookie);
  res.set_redirect("/fleet", 303);
}

}  // namespace korvid::cp
