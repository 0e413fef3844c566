// The HTTP face of the control plane: enrolment, reports, the read-only
// inspection endpoints and fleet pages, and one log line per exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "answers.h"
#include "auth.h"
#include "base/duration.h"
#include "base/log.h"
#include "flags.h"
#include "fleet_session.h"
#include "replay.h"
#include "server.h"
#include "storage.h"
#include "throttle.h"

namespace korvid::cp {

// A new machine identifier: 16 random bytes in hex.
std::string newMachineId();

// The largest enrolment: a host name and a key.
inline constexpr size_t kMaxEnrollBody = 64 * 1024;

// The credentials whose failures are slowed down, as the log names them.
inline constexpr const char* kFleetKeyCredential = "fleet key";
inline constexpr const char* kAdminTokenCredential = "admin token";
inline constexpr const char* kSignInCredential = "fleet sign-in";

struct ControlPlaneSettings {
  Duration maxSkew = std::chrono::minutes(5);
  AdminTokens adminTokens;  // none: inspection and the fleet pages are off
  size_t maxBody = kMaxReportBody;
  bool fleetOpen = false;     // fleet pages without the token (development, loopback)
  bool secureCookie = false;  // served over HTTPS: the session cookie says so
  ThrottlePolicy throttle;
  // How far back a machine page's timeline goes: the reports' retention.
  int64_t historySpanMs = 30LL * 24 * 3600 * 1000;
  std::vector<WebhookTarget> webhooks;  // shown on the webhook page
  int64_t silentAfterMs = 0;            // 0: three report intervals
};

class ControlPlane {
 public:
  // nowMs: the clock that signature time stamps are held against.
  ControlPlane(Storage& storage, const FleetKeys& keys, AnswerSource& answers, ControlPlaneSettings settings,
               Logger log, std::function<int64_t()> nowMs);

  // Routes with their credential gates, error texts and the exchange log on srv.
  void install(Server& srv);

 private:
  // Credentials that can be checked from the head alone, before the body is
  // read: a known fleet key, or a KRV1 header of a known machine.
  bool enrollGate(const httplib::Request& req, httplib::Response& res);
  bool reportGate(const httplib::Request& req, httplib::Response& res);
  Handler guarded(void (ControlPlane::*handler)(const httplib::Request&, httplib::Response&));
  Handler guarded(Handler handler);
  void enroll(const httplib::Request& req, httplib::Response& res);
  void report(const httplib::Request& req, httplib::Response& res);
  void listMachines(const httplib::Request& req, httplib::Response& res);
  void listReports(const httplib::Request& req, httplib::Response& res);
  bool admitted(const httplib::Request& req, httplib::Response& res);
  // The fleet pages (fleet_pages.cpp).
  bool pageAdmitted(const httplib::Request& req, httplib::Response& res);
  void home(const httplib::Request& req, httplib::Response& res);
  void health(const httplib::Request& req, httplib::Response& res);
  void fleetPage(const httplib::Request& req, httplib::Response& res);
  void machinePage(const httplib::Request& req, httplib::Response& res);
  bool loginGate(const httplib::Request& req, httplib::Response& res);
  void login(const httplib::Request& req, httplib::Response& res);
  // Changes made from the pages (fleet_forms.cpp): a POST form behind the
  // page credentials whose form token matches the sender's session; the
  // handler gets the form's fields.
  using FormHandler = void (ControlPlane::*)(const httplib::Request&, const httplib::Params&, httplib::Response&);
  void formRoute(Server& srv, const std::string& path, FormHandler handler);
  bool formGate(const httplib::Request& req, httplib::Response& res);
  // The form token for the sender's session, for the forms of the pages it is sent.
  std::string formToken(const httplib::Request& req) const;
  void logout(const httplib::Request& req, const httplib::Params& form, httplib::Response& res);
  // The link to the audit log, and the sign-out button when pages are behind a token.
  std::string adminBar(const httplib::Request& req) const;
  // Who sends a request the page gate let through: the name of the admin
  // token sent or of the session's, "open" on pages open without a token.
  std::string pageOperator(const httplib::Request& req);
  // The name of the holder of the session the Cookie header names, if live.
  std::optional<std::string> sessionHolder(const httplib::Request& req);
  AuditEntry auditEntry(const httplib::Request& req, std::string action, std::string subject);
  // The operator's decisions (fleet_admin.cpp).
  void approveEnrolment(const httplib::Request& req, const httplib::Params& form, httplib::Response& res);
  void refuseEnrolment(const httplib::Request& req, const httplib::Params& form, httplib::Response& res);
  // The pending row a decision form names, as it still is; nothing with res set otherwise.
  std::optional<PendingEnrolment> pendingOfForm(const httplib::Params& form, httplib::Response& res);
  void retireMachine(const httplib::Request& req, const httplib::Params& form, httplib::Response& res);
  void auditPage(const httplib::Request& req, httplib::Response& res);
  // The webhooks, their recent deliveries and the test button (webhook_page.cpp).
  void webhookPage(const httplib::Request& req, httplib::Response& res);
  void sendTestEvent(const httplib::Request& req, const httplib::Params& form, httplib::Response& res);
  void logExchange(const httplib::Request& req, const httplib::Response& res) const;
  // True (with 429 and Retry-After set) while the sender must wait before its
  // next try of this credential.
  bool throttled(const httplib::Request& req, httplib::Response& res, const char* credential);
  // Records the result of a credential presented.
  void credentialChecked(const httplib::Request& req, const char* credential, bool good);
  // The fleet key of the Authorization header, checked and throttled; its
  // fleet, or nothing with res set to the refusal.
  std::optional<std::string> fleetKeyFleet(const httplib::Request& req, httplib::Response& res,
                                           std::optional<std::string> key);

  Storage& storage_;
  const FleetKeys& keys_;
  AnswerSource& answers_;
  ControlPlaneSettings settings_;
  Logger log_;
  std::function<int64_t()> nowMs_;
  ReplayGuard replays_;
  std::string openFormSecret_;  // random, made at start: the form tokens of pages seen without a session
  FailureThrottle throttle_;
};

}  // namespace korvid::cp
