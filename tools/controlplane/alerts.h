// Alerts by webhook: the event a machine's change becomes, the two bodies it
// is sent as (JSON, or the {"text": …} that chat tools take), the cadence of
// retries and the way a configured URL is shown without its secrets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"

namespace korvid::cp {

// Bounds on what the operator configures and on what a machine's report puts
// into an event.
inline constexpr size_t kMaxWebhooks = 16;
inline constexpr size_t kMaxWebhookUrl = 2048;
inline constexpr size_t kMaxEventMessage = 512;
inline constexpr size_t kMaxEventCheck = 128;

// "status": the worst status changed; "silent": no report for too long;
// "back": a silent machine reported again; "test": sent from the page.
struct AlertEvent {
  std::string id;  // the same for every try of one change: receivers may de-duplicate by it
  std::string kind;
  std::string machine;
  std::string host;
  std::string check;  // the worst check's identifier, when known
  std::string oldStatus;
  std::string newStatus;
  std::string message;
  int64_t createdMs = 0;
};

struct WebhookTarget {
  std::string url;
  bool plainText = false;  // {"text": "…"} instead of the event's members
};

// The body POSTed to a target; link is the machine page's address.
std::string eventJson(const AlertEvent& e, std::string_view link);
std::string eventText(const AlertEvent& e, std::string_view link);
std::string eventBody(const AlertEvent& e, std::string_view link, bool plainText);

// The text cut to at most max bytes without splitting a UTF-8 sequence.
std::string clippedUtf8(std::string_view text, size_t max);

// Retries: the first after firstRetry, each next one twice as late (at most
// maxDelay), none once giveUpAfter has passed since the event was made.
struct RetryPolicy {
  Duration firstRetry = std::chrono::seconds(10);
  Duration maxDelay = std::chrono::minutes(10);
  Duration giveUpAfter = std::chrono::hours(6);
};

// When to try again after the attempts-th failure (1 for the first) at nowMs
// of an event made at createdMs; nothing when the delivery is to be abandoned.
std::optional<int64_t> nextTryMs(const RetryPolicy& p, int attempts, int64_t createdMs, int64_t nowMs);

// The URL as the page shows it: scheme, host and port only; a user, a
// password, a path or a query (where chat tools keep their tokens) become "…".
std::string shownWebhook(std::string_view url);

// The machine page's address under the public base URL.
std::string machineLink(std::string_view publicUrl, std::string_view machine);

}  // namespace korvid::cp
