// The alert tasks of korvid-cp: a watcher that marks machines silent, and a
// sender that POSTs the queued events to their webhooks, retrying with
// back-off until delivered or given up, and keeps the outbox bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alerts.h"
#include "base/context.h"
#include "base/log.h"
#include "periodic_task.h"
#include "platform/http/http.h"
#include "storage.h"

namespace korvid::cp {

struct AlertSettings {
  std::vector<WebhookTarget> webhooks;
  std::string publicUrl;        // the base of the machine page links
  int64_t silentAfterMs = 0;    // 0: three report intervals
  Duration watchEvery = std::chrono::seconds(5);
  Duration sendEvery = std::chrono::seconds(1);
  Duration postDeadline = std::chrono::seconds(10);
  RetryPolicy retry;
  // Finished deliveries kept this long, and at most this many rows.
  int64_t keepMs = 7LL * 24 * 3600 * 1000;
  int64_t maxRows = 10000;
};

// Bytes of a webhook's answer read: only its status counts.
inline constexpr size_t kWebhookAnswerLimit = 1024;
// Deliveries tried at one turn of the sender.
inline constexpr size_t kDeliveriesPerTurn = 16;

// One try of d at nowMs with the client: d comes back with its attempts,
// state, next try and error set.
Delivery tryDelivery(platform::HttpClient& client, const ContextPtr& ctx, Delivery d, const AlertSettings& s,
                     const std::function<int64_t()>& nowMs);

class AlertTasks {
 public:
  // Starts both tasks. nowMs: the wall clock that report times are held against.
  AlertTasks(Storage& storage, AlertSettings settings, platform::HttpClientPtr client, Logger log,
             std::function<int64_t()> nowMs);
  ~AlertTasks();  // stops
  AlertTasks(const AlertTasks&) = delete;
  AlertTasks& operator=(const AlertTasks&) = delete;

  // Cancels a POST under way and ends both threads.
  void stop();

 private:
  void watch();
  void send();

  Storage& storage_;
  AlertSettings settings_;
  platform::HttpClientPtr client_;
  Logger log_;
  std::function<int64_t()> nowMs_;
  ContextPtr ctx_;
  int64_t prunedMs_ = 0;  // the sender's own
  std::unique_ptr<PeriodicTask> watcher_, sender_;  // last: started once the rest is set
};

}  // namespace korvid::cp
