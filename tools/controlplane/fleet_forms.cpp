// Changes made from the fleet pages: each is a POST of a small form, behind
// the page credentials, carrying the form token of the sender's session, so
// that a page of another site cannot make a change in the operator's name.
#include "auth.h"
#include "handlers.h"
#include "page_layout.h"
#include "query_text.h"

namespace korvid::cp {

std::string ControlPlane::formToken(const httplib::Request&) const {
  // Every session of this process shares one cookie value; pages open
  // without a token have none, and their forms a token of their own.
  return session_.formToken(session_.value());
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

void ControlPlane::logout(const httplib::Request&, const httplib::Params&, httplib::Response& res) {
  std::string cookie = std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
  if (settings_.secureCookie) cookie += "; Secure";
  res.set_header("Set-Cookie", cookie);
  res.set_redirect("/fleet", 303);
}

}  // namespace korvid::cp
