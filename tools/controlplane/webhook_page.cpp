// The webhook page: the configured webhooks shown without their secrets, the
// latest deliveries with their failures, and the button that sends a test
// event to every webhook.
#include <chrono>

#include "age_text.h"
#include "handlers.h"
#include "html.h"
#include "page_layout.h"

namespace korvid::cp {

namespace {

// Deliveries listed on the page, the newest first.
constexpr size_t kDeliveriesShown = 50;

int64_t wallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string stateCell(const Delivery& d) {
  switch (d.state) {
    case Delivery::Delivered: return "<span class=\"badge s-ok\">delivered</span>";
    case Delivery::Abandoned: return "<span class=\"badge s-crit\">failed</span>";
    // A delivery not yet finished is "pending" until its first try and "retrying" after it. Each
    // literal closes the class attribute and also carries the label.
    default: return std::string("<span class=\"badge s-") + (d.attempts > 0 ? "warn\">retrying" : "none\">pending") +
                    "</span>";
  }
}

std::string deliveryRow(const Delivery& d, int64_t nowMs) {
  const AlertEvent& e = d.event;
  std::string what = html(e.kind);
  // A test event has no statuses, so only its kind is shown, without an arrow.
  if (!e.oldStatus.empty() || !e.newStatus.empty()) what += " " + html(e.oldStatus) + " → " + html(e.newStatus);
  // The id is escaped twice on purpose, first for the query string and then for the HTML
  // attribute. An event without a machine gets a dash in place of a link.
  std::string who = e.machine.empty() ? std::string("—")
                                      : "<a href=\"/fleet/machine?id=" + html(urlComponent(e.machine)) +
                                            "\" dir=\"auto\">" + html(e.host.empty() ? e.machine : e.host) + "</a>";
  // The age runs from the creation of the event, not from the last try. The url goes through
  // shownWebhook first, so the table does not print the stored one.
  return "<tr class=\"delivery\"><td>" + ageText(nowMs - e.createdMs) + " ago</td><td>" + who + "</td><td>" + what +
         "</td><td class=\"mono\">" + html(shownWebhook(d.target.url)) + "</td><td>" + stateCell(d) +
         "</td><td class=\"num\">" + std::to_string(d.attempts) + "</td><td" +
         (d.state == Delivery::Abandoned ? " class=\"error\"" : "") + ">" + html(d.lastError) + "</td></tr>\n";
}

}  // namespace

void ControlPlane::webhookPage(const httplib::Request& req, httplib::Response& res) {
  // The list stops at kDeliveriesShown while the counts cover all stored rows, so the totals can
  // exceed the rows listed. These are two separate reads, so a delivery queued between them may
  // show in the counts alone.
  auto recent = storage_.recentDeliveries(kDeliveriesShown);
  auto counts = storage_.deliveryCounts();
  if (!recent || !counts) {
    // If the list was read, the counts must be what failed. The cause goes to the log, and the
    // visitor gets only a general notice.
    log_.error("webhook deliveries not read", {{"err", recent ? counts.error() : recent.error()}});
    return sendNotice(res, 500, "storage failure");
  }
  // Read once, so that all rows measure their age from the same moment.
  const int64_t now = wallMs();
  std::string out = adminBar(req) + "<p><a href=\"/fleet\">&larr; fleet</a></p><h1>Webhooks</h1>\n";
  // Only the list and the test button depend on the settings; the deliveries below are shown
  // either way, so past ones stay visible after the webhooks are removed.
  if (settings_.webhooks.empty()) {
    out += "<p class=\"note\">No webhook configured: start korvid-cp with -webhook URL or -webhook-text URL.</p>\n";
  } else {
    out += "<ul id=\"webhooks\">";
    for (const WebhookTarget& t : settings_.webhooks)
      out += "<li class=\"mono\">" + html(shownWebhook(t.url)) + (t.plainText ? " (text)" : " (JSON)") + "</li>";
    // The form carries a token made from this request, because the POST has an effect.
    out += "</ul>\n<form method=\"post\" action=\"/fleet/webhooks/test\">" + formTokenField(formToken(req)) +
           "<button type=\"submit\">Send a test event</button></form>\n";
  }
  const auto& n = *counts;
  // The array from deliveryCounts is indexed by the stored state number, so the values of
  // Delivery::State must stay within 0 to 2.
  out += "<h2>Deliveries</h2><p class=\"note\" id=\"delivery-counts\">" + std::to_string(n[Delivery::Delivered]) +
         " delivered, " + std::to_string(n[Delivery::Pending]) + " pending, " +
         std::to_string(n[Delivery::Abandoned]) + " failed.</p>\n";
  out += "<div class=\"wrap\"><table id=\"deliveries\"><thead><tr><th>Event</th><th>Machine</th><th>Change</th>"
         "<th>Webhook</th><th>State</th><th>Tries</th><th>Last error</th></tr></thead><tbody>\n";
  for (const Delivery& d : *recent) out += deliveryRow(d, now);
  if (recent->empty()) out += "<tr><td colspan=\"7\" class=\"note\">no delivery yet</td></tr>\n";
  out += "</tbody></table></div>\n";
  sendPage(res, 200, page("Webhooks — korvid fleet", out));
}

// Only queues the event, one delivery per webhook; nothing is sent before the answer, and the
// outcome appears in the table once a sender has claimed and recorded it.
void ControlPlane::sendTestEvent(const httplib::Request&, const httplib::Params&, httplib::Response& res) {
  auto queued = storage_.enqueueTestEvent(nowMs_());
  if (!queued) {
    log_.error("test event not queued", {{"err", queued.error()}});
    return sendNotice(res, 500, "storage failure");
  }
  log_.info("test event queued", {{"webhooks", std::to_string(*queued)}});
  // Status 303 makes the browser fetch the page with GET, so reloading it does not queue another
  // test.
  res.set_redirect("/fleet/webhooks", 303);
}

}  // namespace korvid::cp
