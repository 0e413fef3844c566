// The operator's decisions on the fleet pages: a known host name enrolling
// with a new key is approved or refused, a machine is retired by hand, and the
// audit log shows who changed what.
#include <charconv>

#include "admin_view.h"
#include "base/instant.h"
#include "handlers.h"
#include "host_name.h"
#include "page_layout.h"

namespace korvid::cp {

namespace {

// One field of a form, or nothing when it is missing or given twice.
std::optional<std::string> oneField(const httplib::Params& form, const char* name) {
  // The form is a multimap, so equal_range spans each value sent under this name. Exactly one must
  // be there: "id=4&id=9" yields nothing rather than a silent pick of the first, while "id="
  // yields an empty string that the caller has to judge.
  auto [first, last] = form.equal_range(name);
  if (first == last || std::next(first) != last) return std::nullopt;
  return first->second;
}

// How the audit log names a machine: its host name when it can be shown as it is.
std::string machineName(const std::string& host, const std::string& id) {
  // The id follows in brackets in either case, so an entry still points at one machine when
  // hostKey turns the name down and the placeholder stands in for it.
  return (hostKey(host) ? host : std::string("(unshowable name)")) + " [" + id + "]";
}

// 303 makes the browser fetch the fleet page with GET, so reloading what it then shows does not
// post the form a second time.
void changed(httplib::Response& res) { res.set_redirect("/fleet", 303); }

}  // namespace

// Shared first step of approval and refusal: turns the posted id and key into the stored row. When
// it returns nothing it has already written the error response, so the caller must return without
// touching res.
std::optional<PendingEnrolment> ControlPlane::pendingOfForm(const httplib::Params& form, httplib::Response& res) {
  auto idText = oneField(form, "id");
  auto key = oneField(form, "key");
  int64_t id = 0;
  // At most 18 digits fit an int64_t, so the parse cannot overflow and comparing the end pointer
  // is enough: "12x" stops at the x and is refused. The empty check is needed because parsing an
  // empty text ends where it began, which would pass as id 0.
  if (!idText || !key || idText->empty() || idText->size() > 18 ||
      std::from_chars(idText->data(), idText->data() + idText->size(), id).ptr != idText->data() + idText->size()) {
    sendNotice(res, 400, "want one re-enrolment id and its key");
    return std::nullopt;
  }
  // Two layers come back: a failed read is a 500, while a read that found no row is handled below
  // as a changed enrolment.
  auto row = storage_.pendingEnrolment(id);
  if (!row) {
    log_.error("pending re-enrolment not read", {{"err", row.error()}});
    sendNotice(res, 500, "storage failure");
    return std::nullopt;
  }
  // The key shown is the key decided on: a later attempt with another key
  // needs a look of its own.
  if (!*row || keyFingerprint((*row)->publicKey) != *key) {
    sendNotice(res, 409, ErrPendingChanged().text() + ": reload the fleet page.");
    return std::nullopt;
  }
  return *row;
}

void ControlPlane::approveEnrolment(const httplib::Request& req, const httplib::Params& form,
                                    httplib::Response& res) {
  auto seen = pendingOfForm(form, res);
  if (!seen) return;
  // Made before the audit entry because the entry's text names the id that the key is enrolled
  // under.
  const std::string newId = newMachineId();
  AuditEntry audit = auditEntry(req, "approved re-enrolment",
                                machineName(seen->host, seen->oldMachine) + " retired; key " +
                                    keyFingerprint(seen->publicKey) + " from " + seen->address + " enrolled as " +
                                    newId);
  // The row may have changed since pendingOfForm read it, so storage gets the whole row that was
  // seen and can answer ErrPendingChanged, reported as the same 409. The audit entry travels in
  // the same call, so there is no separate write here that could be forgotten.
  if (Error e = storage_.approveEnrolment(*seen, newId, Instant::now().utc().rfc3339(), audit)) {
    if (is(e, ErrPendingChanged())) return sendNotice(res, 409, e.text() + ": reload the fleet page.");
    log_.error("re-enrolment not approved", {{"err", e}});
    return sendNotice(res, 500, "storage failure");
  }
  log_.info("re-enrolment approved", {{"by", audit.who}, {"retired", seen->oldMachine}, {"machine", newId}});
  changed(res);
}

void ControlPlane::refuseEnrolment(const httplib::Request& req, const httplib::Params& form, httplib::Response& res) {
  auto seen = pendingOfForm(form, res);
  if (!seen) return;
  AuditEntry audit = auditEntry(req, "refused re-enrolment",
                                machineName(seen->host, seen->oldMachine) + " stays; key " +
                                    keyFingerprint(seen->publicKey) + " from " + seen->address + " refused");
  // Takes the same path as an approval, but no new id is made and the old machine stays as it is.
  if (Error e = storage_.refuseEnrolment(*seen, audit)) {
    if (is(e, ErrPendingChanged())) return sendNotice(res, 409, e.text() + ": reload the fleet page.");
    log_.error("re-enrolment not refused", {{"err", e}});
    return sendNotice(res, 500, "storage failure");
  }
  log_.info("re-enrolment refused", {{"by", audit.who}, {"machine", seen->oldMachine}});
  changed(res);
}

void ControlPlane::retireMachine(const httplib::Request& req, const httplib::Params& form, httplib::Response& res) {
  auto id = oneField(form, "id");
  if (!id) return sendNotice(res, 400, "want one machine id");
  auto machine = storage_.machine(*id);
  if (!machine) {
    log_.error("machine lookup failed", {{"err", machine.error()}});
    return sendNotice(res, 500, "storage failure");
  }
  // An unknown id and a machine that already has a retirement time get the same 404, so posting
  // the form twice does not retire twice.
  if (!*machine || !(*machine)->retiredAt.empty()) return sendNotice(res, 404, ErrNoLiveMachine().text());
  AuditEntry audit = auditEntry(req, "retired machine", machineName((*machine)->host, *id) + " by hand");
  // The check above can be overtaken by another request, so storage may still report
  // ErrNoLiveMachine; that is a 404 too, not a storage failure.
  if (Error e = storage_.retireMachine(*id, Instant::now().utc().rfc3339(), audit)) {
    if (is(e, ErrNoLiveMachine())) return sendNotice(res, 404, e.text());
    log_.error("machine not retired", {{"err", e}});
    return sendNotice(res, 500, "storage failure");
  }
  log_.info("machine retired", {{"by", audit.who}, {"machine", *id}});
  changed(res);
}

void ControlPlane::auditPage(const httplib::Request& req, httplib::Response& res) {
  // 0 stands for no parameter, and an explicit 0 or a negative number is refused below, so storage
  // sees 0 only when the page is asked for without a starting entry.
  int64_t before = 0;
  if (req.has_param("before")) {
    const std::string text = req.get_param_value("before");
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), before);
    // The whole text must be one number: "40" passes, while "40x", an empty value or a repeated
    // parameter gets a 400.
    if (req.get_param_value_count("before") != 1 || text.empty() || text.size() > 18 ||
        ec != std::errc() || end != text.data() + text.size() || before <= 0)
      return sendNotice(res, 400, "before: want one entry number");
  }
  auto entries = storage_.auditLog(before, kAuditPageSize);
  if (!entries) {
    log_.error("audit log not read", {{"err", entries.error()}});
    return sendNotice(res, 500, "storage failure");
  }
  sendPage(res, 200, page("korvid fleet: audit log", adminBar(req) + auditView(*entries), 0));
}

}  // namespace korvid::cp
