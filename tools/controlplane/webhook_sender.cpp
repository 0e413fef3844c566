/*
 * Runs the two periodic jobs of the alert outbox. One turn asks storage to mark silent machines;
 * the other claims due deliveries, gives each a single POST attempt and writes the outcome back.
 * The attempt itself touches no storage: it takes a delivery by value and returns it updated, so a
 * result lasts only once the sending turn records it. Both jobs share the storage, the settings
 * and one context, whose cancellation ends the sending loop early.
 */
#include "webhook_sender.h"

#include <algorithm>

#include "platform/http/shown_url.h"

namespace korvid::cp {

namespace {

bool configured(const std::vector<WebhookTarget>& targets, const std::string& url) {
  return std::any_of(targets.begin(), targets.end(), [&](const WebhookTarget& t) { return t.url == url; });
}

// Where the event leads a reader: the machine's page, or the fleet's.
std::string linkOf(const AlertEvent& e, const std::string& publicUrl) {
  if (publicUrl.empty()) return "";
  if (!e.machine.empty()) return machineLink(publicUrl, e.machine);
  // Trailing slashes are dropped so that a base ending in "/" doesn't yield "//fleet".
  std::string base = publicUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/fleet";
}

// The error of one POST, or none when the webhook took the event.
Error post(platform::HttpClient& client, const ContextPtr& ctx, const Delivery& d, const std::string& link) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = d.target.url;
  req.body = eventBody(d.event, link, d.target.plainText);
  req.headers = {{"Content-Type", "application/json"},
                 {"User-Agent", "korvid-cp"},
                 {"X-Korvid-Event", d.event.id}};
  req.bodyLimit = kWebhookAnswerLimit;
  req.bodyComplete = [](int, std::string_view) { return true; };
  auto resp = client.Do(ctx, req);
  if (!resp) return resp.error();
  // Only 200 to 299 counts as taken; a 302 that reaches this point is a failure like a 500.
  if (resp->status < 200 || resp->status > 299) return Error::New("HTTP " + std::to_string(resp->status));
  return {};
}

// An error text as the page and the log may show it: the client names the
// URL it failed on, and a chat tool's URL carries its secret in the path.
std::string withoutSecrets(std::string text, const std::string& url) {
  const std::string written = platform::redactedURL(url), shown = shownWebhook(url);
  // The search resumes after the inserted text, so a shown form that contained the written one
  // could not loop forever.
  for (size_t at = text.find(written); !written.empty() && at != std::string::npos; at = text.find(written, at + shown.size()))
    text.replace(at, written.size(), shown);
  return text;
}

}  // namespace

Delivery tryDelivery(platform::HttpClient& client, const ContextPtr& ctx, Delivery d, const AlertSettings& s,
                     const std::function<int64_t()>& nowMs) {
  Error e;
  // The target comes from the queued delivery, so it is checked against the current settings
  // before anything is sent.
  if (!configured(s.webhooks, d.target.url)) e = Error::New("webhook no longer configured");
  else e = post(client, ctx, d, linkOf(d.event, s.publicUrl));
  // Read after the POST, so a slow attempt doesn't eat into the wait before the next one.
  const int64_t now = nowMs();
  // Counted before nextTryMs is asked: a delivery arriving with 0 attempts passes 1 after its
  // first failure.
  ++d.attempts;
  if (!e) {
    d.state = Delivery::Delivered;
    d.lastError.clear();
    d.doneMs = now;
    return d;
  }
  // Redact first, then clip: a URL cut at the limit would no longer match and part of it would
  // stay.
  d.lastError = clippedUtf8(withoutSecrets(e.text(), d.target.url), 300);
  auto next = configured(s.webhooks, d.target.url) ? nextTryMs(s.retry, d.attempts, d.event.createdMs, now)
                                                   : std::nullopt;
  // On a retry the state is left as it came; without a next time, or with the webhook removed, the
  // delivery is finished.
  if (next) {
    d.nextMs = *next;
  } else {
    d.state = Delivery::Abandoned;
    d.doneMs = now;
  }
  return d;
}

AlertTasks::AlertTasks(Storage& storage, AlertSettings settings, platform::HttpClientPtr client, Logger log,
                       std::function<int64_t()> nowMs)
    : storage_(storage),
      settings_(std::move(settings)),
      client_(std::move(client)),
      log_(std::move(log)),
      nowMs_(std::move(nowMs)),
      ctx_(Context::withCancel(Context::background())) {
  watcher_ = std::make_unique<PeriodicTask>(settings_.watchEvery, [this] { watch(); });
  sender_ = std::make_unique<PeriodicTask>(settings_.sendEvery, [this] { send(); });
}

AlertTasks::~AlertTasks() { stop(); }

void AlertTasks::stop() {
  // Cancelled first, so that stopping the sender needn't wait out a POST under way.
  ctx_->cancel();
  if (watcher_) watcher_->stop();
  if (sender_) sender_->stop();
}

void AlertTasks::watch() {
  auto silent = storage_.markSilent(nowMs_(), settings_.silentAfterMs);
  if (!silent) log_.error("silence not checked", {{"err", silent.error()}});
  else if (*silent > 0) log_.info("machines gone silent", {{"count", std::to_string(*silent)}});
}

void AlertTasks::send() {
  // A claim outlives the tries it holds, so that no other sender takes them meanwhile.
  const int64_t lease = toMillis(settings_.postDeadline) * static_cast<int64_t>(kDeliveriesPerTurn) + 1000;
  auto due = storage_.claimDeliveries(nowMs_(), lease, kDeliveriesPerTurn);
  if (!due) return log_.error("webhook deliveries not read", {{"err", due.error()}});
  for (Delivery& d : *due) {
    // Leaves the remaining claimed deliveries untried and unrecorded, and skips pruning.
    if (ctx_->done()) return;
    d = tryDelivery(*client_, ctx_, std::move(d), settings_, nowMs_);
    if (d.state == Delivery::Abandoned)
      log_.warn("webhook delivery abandoned", {{"event", d.event.id}, {"webhook", shownWebhook(d.target.url)},
                                                {"attempts", std::to_string(d.attempts)}, {"err", d.lastError}});
    if (Error e = storage_.recordDelivery(d)) log_.error("webhook delivery not recorded", {{"err", e}});
  }
  const int64_t now = nowMs_();
  // prunedMs_ starts at 0, so with a wall clock the first turn to get here prunes. It is set
  // before the attempt, so a failed prune also waits an hour.
  if (now - prunedMs_ >= 3600 * 1000) {
    prunedMs_ = now;
    auto pruned = storage_.pruneDeliveries(now, settings_.keepMs, settings_.maxRows);
    if (!pruned) log_.error("webhook deliveries not pruned", {{"err", pruned.error()}});
  }
}

}  // namespace korvid::cp
