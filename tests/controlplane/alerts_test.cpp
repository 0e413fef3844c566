// The alert rules of korvid-cp without a server: when a machine is silent,
// what an event says in both bodies, how URLs are shown, when a failed
// delivery is tried again, and how the stored alert state turns reports and
// silences into one event per change.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "alerts.h"
#include "flags.h"
#include "silence.h"
#include "storage.h"
#include "test_database.h"
#include "webhook_sender.h"

namespace korvid::cp {
namespace {

using namespace std::chrono_literals;

TEST(Silence, ThreeIntervalsOrTheThresholdGiven) {
  struct Case {
    int64_t ageMs, intervalS, thresholdMs;
    bool silent;
  } cases[] = {
      {180'000, 60, 0, false},   // exactly three intervals: not yet
      {180'001, 60, 0, true},    // just past them
      {180'001, 0, 0, true},     // no interval known: the agent's 60 s
      {180'001, -5, 0, true},
      {899'999, 300, 0, false},  // a slow cadence waits longer
      {900'001, 300, 0, true},
      {2'001, 60, 2'000, true},  // a fixed threshold replaces the rule
      {1'999, 1, 2'000, false},
      {-1'000, 1, 0, false},     // a report from ahead of the clock
  };
  for (const auto& c : cases)
    EXPECT_EQ(isSilent(c.ageMs, c.intervalS, c.thresholdMs), c.silent)
        << c.ageMs << " ms, every " << c.intervalS << " s, threshold " << c.thresholdMs;
}

TEST(AlertFlags, WebhooksAreBoundedInNumberLengthAndScheme) {
  auto parse = [](std::vector<std::string> args) {
    auto f = parseFlags(args);
    return f ? std::string() : f.error().text();
  };
  std::vector<std::string> sixteen, seventeen;
  for (size_t i = 0; i < kMaxWebhooks; ++i) sixteen.insert(sixteen.end(), {"-webhook", "https://h.example/" + std::to_string(i)});
  seventeen = sixteen;
  seventeen.insert(seventeen.end(), {"-webhook-text", "https://h.example/last"});
  const std::string longest = "https://h.example/" + std::string(kMaxWebhookUrl - 18, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {"sixteen", sixteen, ""},
      {"seventeen", seventeen, "-webhook-text: at most 16 webhooks"},
      {"longest", {"-webhook", longest}, ""},
      {"one byte longer", {"-webhook", longest + "a"}, "-webhook: URL longer than 2048 bytes"},
      {"not http", {"-webhook", "ftp://user:pw@h.example/x"}, "-webhook: ftp://…@h.example/…: "},
      {"public url", {"-public-url", "https://cp.example:8443"}, ""},
      {"public url not a url", {"-public-url", "cp.example"}, "-public-url: want the http(s) URL of korvid-cp, got cp.example"},
      {"silence zero", {"-silent-after", "0s"}, "-silent-after: want a duration such as 10s, got 0s"},
  };
  for (const auto& c : cases) {
    const std::string got = parse(c.args);
    if (c.error.empty()) EXPECT_EQ(got, "") << c.name;
    else EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.name;
  }
  auto f = parseFlags({"-webhook", "https://a.example", "-webhook-text", "http://b.example", "-silent-after", "3s"});
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_EQ(f->webhooks.size(), 2u);
  EXPECT_FALSE(f->webhooks[0].plainText);
  EXPECT_TRUE(f->webhooks[1].plainText);
  EXPECT_EQ(f->silentAfter, std::chrono::seconds(3));
}

TEST(AlertRetry, DoublesUpToItsCapAndStopsAtTheEnd) {
  RetryPolicy p{10s, 60s, 1h};
  const int64_t made = 1'000'000;
  struct Case {
    int attempts;
    int64_t nowMs;
    std::optional<int64_t> next;
  } cases[] = {
      {1, made, made + 10'000},
      {2, made + 10'000, made + 30'000},
      {3, made + 30'000, made + 70'000},
      {4, made + 70'000, made + 130'000},  // 80 s held at the 60 s cap
      {40, made + 100'000, made + 160'000},
      {9, made + 3'590'000, made + 3'600'000},  // a last try at the end rather than none
      {9, made + 3'600'000, std::nullopt},
      {9, made + 9'000'000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nextTryMs(p, c.attempts, made, c.nowMs), c.next) << c.attempts;
}

TEST(AlertEvents, BodiesCarryEveryMemberAndURLsLoseTheirSecrets) {
  AlertEvent e{"m1:2", "status", "m1", "web\"01", "svc:spooler", "ok", "crit", "service <arrêté>", 5};
  EXPECT_EQ(eventJson(e, "https://cp.example/fleet/machine?id=m1"),
            R"({"event":"status","id":"m1:2","machine":"m1","host":"web\"01","check":"svc:spooler",)"
            R"("old_status":"ok","new_status":"crit","message":"service \u003carrêté\u003e",)"
            R"("link":"https://cp.example/fleet/machine?id=m1"})");
  EXPECT_EQ(eventText(e, "https://cp.example/x"),
            R"({"text":"korvid: web\"01 passe de ok à crit — svc:spooler : service \u003carrêté\u003e https://cp.example/x"})");
  e.kind = "silent";
  EXPECT_NE(eventText(e, "").find("web\\\"01 est silencieux"), std::string::npos);

  struct Shown {
    std::string url, shown;
  } urls[] = {
      {"https://hooks.example/services/T0/B0/secret", "https://hooks.example/…"},
      {"https://user:pass@hooks.example:8443/x?token=abc", "https://…@hooks.example:8443/…"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000/"},
      {"https://hooks.example?key=1", "https://hooks.example/…"},
      {"https://a@b@hooks.example", "https://…@hooks.example"},
  };
  for (const auto& u : urls) EXPECT_EQ(shownWebhook(u.url), u.shown) << u.url;

  EXPECT_EQ(clippedUtf8("aé", 2), "a");  // é is two bytes: not split
  EXPECT_EQ(clippedUtf8("aé", 3), "aé");
  EXPECT_EQ(machineLink("https://cp.example:8443/", "ab"), "https://cp.example:8443/fleet/machine?id=ab");
}

// An HTTP client that answers from a script and keeps what it was sent.
class ScriptedClient : public platform::HttpClient {
 public:
  std::vector<Result<platform::HttpResponse>> answers;
  std::vector<platform::HttpRequest> sent;
  Result<platform::HttpResponse> Do(const ContextPtr&, const platform::HttpRequest& req) override {
    sent.push_back(req);
    if (answers.empty()) return Error::New("no answer scripted");
    auto a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

platform::HttpResponse status(int s) {
  platform::HttpResponse r;
  r.status = s;
  return r;
}

TEST(AlertDelivery, OutcomeOfOneTry) {
  AlertSettings s;
  s.webhooks = {{"http://hook.example/a", false}, {"http://hook.example/text", true}};
  s.publicUrl = "https://cp.example";
  s.retry = RetryPolicy{1s, 8s, 60s};
  struct Case {
    const char* name;
    std::string url;
    Result<platform::HttpResponse> answer;
    int attemptsBefore;
    int64_t nowMs;
    Delivery::State state;
    int64_t nextMs;
    std::string error;
  } cases[] = {
      {"taken", "http://hook.example/a", status(204), 0, 1000, Delivery::Delivered, 0, ""},
      {"refused: retried", "http://hook.example/a", status(500), 0, 1000, Delivery::Pending, 2000, "HTTP 500"},
      {"refused again: later", "http://hook.example/a", status(503), 2, 5000, Delivery::Pending, 9000, "HTTP 503"},
      {"a 3xx answer is no delivery", "http://hook.example/a", status(302), 0, 1000, Delivery::Pending, 2000, "HTTP 302"},
      {"unreachable", "http://hook.example/a", Error::New("connection refused"), 0, 1000, Delivery::Pending, 2000,
       "connection refused"},
      {"past its time", "http://hook.example/a", status(500), 5, 61'000, Delivery::Abandoned, 0, "HTTP 500"},
      {"no longer configured", "http://gone.example/", status(200), 0, 1000, Delivery::Abandoned, 0,
       "webhook no longer configured"},
      // The client names the URL it failed on; the path of a chat tool's URL is its secret.
      {"the URL's secret kept out", "http://hook.example/a",
       Error::New("POST \"http://hook.example/a\": connexion refusée"), 0, 1000, Delivery::Pending, 2000,
       "POST \"" + shownWebhook("http://hook.example/a") + "\": connexion refusée"},
  };
  for (auto& c : cases) {
    ScriptedClient client;
    client.answers = {c.answer};
    Delivery d;
    d.event = {"m1:1", "silent", "m1", "web01", "", "ok", "silencieux", "", 0};
    d.target = {c.url, false};
    d.attempts = c.attemptsBefore;
    Delivery out = tryDelivery(client, Context::background(), d, s, [&] { return c.nowMs; });
    EXPECT_EQ(out.state, c.state) << c.name;
    EXPECT_EQ(out.attempts, c.attemptsBefore + 1) << c.name;
    if (c.state == Delivery::Pending) EXPECT_EQ(out.nextMs, c.nextMs) << c.name;
    else EXPECT_EQ(out.doneMs, c.nowMs) << c.name;
    EXPECT_EQ(out.lastError, c.error) << c.name;
  }
  // What a webhook receives: the event with its link, and its id to spot a repeat.
  ScriptedClient client;
  client.answers = {status(200)};
  Delivery d;
  d.event = {"m1:1", "silent", "m1", "web01", "", "ok", "silencieux", "", 0};
  d.target = s.webhooks[1];
  tryDelivery(client, Context::background(), d, s, [] { return int64_t{1}; });
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.sent[0].url, "http://hook.example/text");
  EXPECT_EQ(platform::findHeader(client.sent[0].headers, "X-Korvid-Event"), "m1:1");
  EXPECT_NE(client.sent[0].body.find(R"({"text":"korvid: web01 est silencieux)"), std::string::npos)
      << client.sent[0].body;
  EXPECT_NE(client.sent[0].body.find("https://cp.example/fleet/machine?id=m1"), std::string::npos);
}

// The count a storage call gave, -1 (and a failure) for an error.
int64_t count(const Result<int64_t>& r) {
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : -1;
}

class AlertStorage : public ::testing::TestWithParam<testing::Engine> {
 protected:
  void SetUp() override {
    auto s = db.open();
    ASSERT_TRUE(s) << s.error().text();
    store = std::move(*s);
    store->setWebhooks(hooks);
    ASSERT_FALSE(store->addMachine({"m1", "f", "web01", {}, "2026-12-15T08:00:00Z"}));
  }

  // A report of m1 at ms whose worst check is check at worst.
  void report(int64_t ms, int worst, const std::string& check = "disk:C:") {
    ReportRow r{0, "2026-12-15T09:00:00Z", "m1", "f", "krv1", 204, "{}"};
    ReportSummary sum;
    sum.receivedMs = ms;
    sum.worst = worst;
    sum.intervalSeconds = 10;
    if (worst > 0) sum.worstCheck = check, sum.worstMessage = "C: presque plein";
    ASSERT_TRUE(store->addReport(r, &sum));
  }

  // Every event queued so far, oldest first, as "kind old>new check".
  std::vector<std::string> events() {
    auto all = store->recentDeliveries(1000);
    EXPECT_TRUE(all) << all.error().text();
    std::vector<std::string> out;
    for (auto it = all->rbegin(); it != all->rend(); ++it)
      if (it->target.url == hooks[0].url)
        out.push_back(it->event.kind + " " + it->event.oldStatus + ">" + it->event.newStatus + " " + it->event.check);
    return out;
  }

  testing::TestDatabase db{GetParam()};
  std::vector<WebhookTarget> hooks = {{"http://hook.example/a", false}, {"http://hook.example/b", true}};
  std::unique_ptr<Storage> store;
};
KORVID_ON_BOTH_ENGINES(AlertStorage);

TEST_P(AlertStorage, OneEventPerChangeOfStatusOrSilence) {
  report(1'000, 0);  // ok as a new machine is taken: nothing to say
  report(2'000, 3, "svc:spooler");
  report(3'000, 3);  // the same worst again
  // Three 10 s intervals after 3 s: silent past 33 s, once.
  ASSERT_EQ(count(store->markSilent(33'000, 0)), 0);
  ASSERT_EQ(count(store->markSilent(33'001, 0)), 1);
  ASSERT_EQ(count(store->markSilent(90'000, 0)), 0);
  report(91'000, 2);
  report(92'000, 0);
  EXPECT_EQ(events(), (std::vector<std::string>{"status ok>crit svc:spooler", "silent crit>silencieux ",
                                                "back silencieux>warn disk:C:", "status warn>ok "}));
  // Each event goes to each webhook, with its host.
  auto all = store->recentDeliveries(100);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 8u);
  for (const Delivery& d : *all) EXPECT_EQ(d.event.host, "web01");
  auto counts = store->deliveryCounts();
  ASSERT_TRUE(counts);
  EXPECT_EQ((*counts)[Delivery::Pending], 8);
}

TEST_P(AlertStorage, WhatAReportPutsInAnEventIsBounded) {
  ReportRow r{0, "2026-12-15T09:00:00Z", "m1", "f", "krv1", 204, "{}"};
  ReportSummary sum;
  sum.receivedMs = 1'000;
  sum.worst = 3;
  sum.worstCheck = std::string(kMaxEventCheck + 1, 'c');
  sum.worstMessage = std::string(kMaxEventMessage - 1, 'm') + "é";  // one byte past the bound, in a letter
  ASSERT_TRUE(store->addReport(r, &sum));
  auto all = store->recentDeliveries(10);
  ASSERT_TRUE(all);
  ASSERT_FALSE(all->empty());
  EXPECT_EQ((*all)[0].event.check, std::string(kMaxEventCheck, 'c'));
  EXPECT_EQ((*all)[0].event.message, std::string(kMaxEventMessage - 1, 'm'));
}

TEST_P(AlertStorage, TasksMarkSilenceAndDeliverInTheBackgroundUntilStopped) {
  report(1'000, 0);
  auto client = std::make_shared<ScriptedClient>();
  client->answers = {status(500), status(200), status(200)};
  AlertSettings s;
  s.webhooks = hooks;
  s.watchEvery = 5ms;
  s.sendEvery = 5ms;
  s.retry = RetryPolicy{1ms, 1ms, 1h};
  std::atomic<int64_t> now{100'000};
  AlertTasks tasks(*store, s, client, defaultLogger(), [&] { return now.load(); });
  auto delivered = [&] {
    auto c = store->deliveryCounts();
    return c && (*c)[Delivery::Delivered] == 2;
  };
  for (int i = 0; i < 2000 && !delivered(); ++i) {
    std::this_thread::sleep_for(5ms);
    now += 10;
  }
  tasks.stop();
  EXPECT_TRUE(delivered());
  EXPECT_EQ(events(), (std::vector<std::string>{"silent ok>silencieux "}));
  EXPECT_EQ(client->sent.size(), 3u);  // one refused, tried again
}

TEST_P(AlertStorage, AnotherNodeOnTheSameDatabaseMakesNoSecondEvent) {
  report(1'000, 0);
  auto other = db.open();
  ASSERT_TRUE(other) << other.error().text();
  (*other)->setWebhooks(hooks);
  ASSERT_EQ(count(store->markSilent(100'000, 0)), 1);
  ASSERT_EQ(count((*other)->markSilent(100'000, 0)), 0);
  ASSERT_EQ(count(store->markSilent(100'000, 5'000)), 0);
  EXPECT_EQ(events(), (std::vector<std::string>{"silent ok>silencieux "}));
}

// Nodes that watch for silence and send deliveries at the same moment: each
// machine goes silent once, and each delivery is held by one node.
TEST_P(AlertStorage, NodesWorkingAtOnceMakeOneEventAndSendItOnce) {
  constexpr int kMachines = 30;
  for (int i = 2; i <= kMachines; ++i) ASSERT_FALSE(store->addMachine({"m" + std::to_string(i), "f", "w" + std::to_string(i), {}, "t"}));
  for (int i = 1; i <= kMachines; ++i) {
    ReportRow r{0, "2026-12-15T09:00:00Z", "m" + std::to_string(i), "f", "krv1", 204, "{}"};
    ReportSummary sum;
    sum.receivedMs = 1'000;
    sum.intervalSeconds = 10;
    ASSERT_TRUE(store->addReport(r, &sum));
  }
  auto other = db.open();
  ASSERT_TRUE(other) << other.error().text();
  (*other)->setWebhooks(hooks);
  std::atomic<int64_t> silent = 0;
  std::vector<int64_t> held[2];
  auto work = [&](Storage& node, int n) {
    for (int64_t at = 40'000; at < 40'020; ++at) silent += count(node.markSilent(at, 0));
    for (int round = 0; round < 20; ++round) {
      auto claimed = node.claimDeliveries(50'000, 60'000, 7);
      ASSERT_TRUE(claimed) << claimed.error().text();
      for (const Delivery& d : *claimed) held[n].push_back(d.id);
    }
  };
  std::thread a(work, std::ref(*store), 0), b(work, std::ref(**other), 1);
  a.join();
  b.join();
  EXPECT_EQ(silent, kMachines);
  std::vector<int64_t> all = held[0];
  all.insert(all.end(), held[1].begin(), held[1].end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a delivery was held by both nodes";
  EXPECT_EQ(all.size(), static_cast<size_t>(kMachines * hooks.size()));
}

TEST_P(AlertStorage, ClaimedDeliveriesWaitOutTheirLeaseAndFinishedOnesArePruned) {
  report(1'000, 3);
  auto first = store->claimDeliveries(1'000, 5'000, 16);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  auto again = store->claimDeliveries(2'000, 5'000, 16);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty()) << "a claimed delivery was taken twice";
  Delivery done = (*first)[0];
  done.state = Delivery::Delivered;
  done.attempts = 1;
  done.doneMs = 2'000;
  ASSERT_FALSE(store->recordDelivery(done));
  auto expired = store->claimDeliveries(6'000, 5'000, 16);  // the other one's lease ended
  ASSERT_TRUE(expired);
  ASSERT_EQ(expired->size(), 1u);
  EXPECT_EQ((*expired)[0].id, (*first)[1].id);

  ASSERT_TRUE(store->enqueueTestEvent(7'000));
  EXPECT_EQ(count(store->pruneDeliveries(10'000, 5'000, 1000)), 1);  // the delivered one, done at 2 s
  EXPECT_EQ(count(store->pruneDeliveries(10'000, 5'000, 1)), 2);     // the oldest beyond one row
  auto left = store->recentDeliveries(10);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].event.kind, "test");
}

}  // namespace
}  // namespace korvid::cp
