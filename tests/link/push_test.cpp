/*
 * Drives PushReport and Enroll through a scripted transport that records each request, so both the
 * bytes sent and the reading of the answer can be checked without a network. A test scripts the
 * answer first, calls the push or enroll helper, then inspects the result and the recorded
 * request. The remaining tests need no transport: they cover the JSON form of the records, the
 * clamping of the report delay and the enrolment URL derived from the report URL.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <limits>
#include <regex>

#include "link/push.h"

namespace korvid::link {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;

// Answers every exchange with one scripted response (or transport error) and
// keeps the requests it was given.
class FakeTransport : public platform::HttpClient {
 public:
  // A test that scripts nothing gets a 200 with an empty object, which is a success for a report
  // but a failure for an enrolment, as that needs a machine_id.
  Result<HttpResponse> answer = HttpResponse{200, {}, "{}", false, {}};
  std::vector<HttpRequest> sent;

  // Records before answering, so exchanges that end in a scripted error show up in sent too.
  Result<HttpResponse> Do(const ContextPtr&, const HttpRequest& req) override {
    sent.push_back(req);
    return answer;
  }

  void respond(int status, std::string body) { answer = HttpResponse{status, {}, std::move(body), false, {}}; }

  // Looks at the last request only and needs at least one, since back() on an empty vector is
  // undefined. Names must match in case. The marker keeps a missing header apart from one sent
  // with an empty value.
  std::string header(const std::string& name) const {
    for (const auto& h : sent.back().headers)
      if (h.name == name) return h.value;
    return "<absent>";
  }
};

const std::string kURL = "https://cp.example.com/api/v1/report";

// Fixed time stamps make each encoding identical, so a sent body can be compared with a fresh one.
// The offset of 3600 seconds is written as +01:00.
Report sampleReport() {
  Report r;
  r.Host = "SRV-01";
  r.Elevated = true;
  r.TS = Instant::fromUnixNanos(1741381200500000000, 3600);
  monitor::Check c;
  c.ID = "cpu";
  c.Type = "cpu";
  c.Value = 12.5;
  c.Unit = "%";
  c.Msg = "Processeur à 12.5 %";
  c.TS = Instant::fromUnixNanos(1741381198000000000, 3600);
  r.Checks = {c};
  return r;
}

Result<ReportAnswer> push(FakeTransport& t, const std::optional<Identity>& id = std::nullopt,
                          const Report& r = sampleReport()) {
  return PushReport(Context::background(), t, kURL, "fleet-secret", id, r);
}

// Host, configuration version and inventory vanish when empty, while elevated is written even when
// false and an empty list of checks becomes null.
TEST(ReportJson, MembersInOrderAndLeftOutWhenEmpty) {
  Report r = sampleReport();
  r.ConfigVersion = "0b74f037b543";
  // Stored with spaces but expected without: the inventory is embedded as a JSON value, not as a
  // quoted string, and written compactly.
  r.Inventory = R"({ "version": "abc", "sites": [] })";
  EXPECT_EQ(*encodeJson(r),
            R"({"agent":"korvid","version":"0.6.0","host":"SRV-01","os":"windows","elevated":true,)"
            R"("ts":"2025-03-07T22:00:00.5+01:00","checks":[{"id":"cpu","type":"cpu","status":"ok",)"
            R"("value":12.5,"unit":"%","msg":"Processeur à 12.5 %","ts":"2025-03-07T21:59:58+01:00"}],)"
            R"("config_version":"0b74f037b543","inventory":{"version":"abc","sites":[]}})");

  Report bare;
  bare.TS = Instant::fromUnixNanos(0);
  EXPECT_EQ(*encodeJson(bare),
            R"({"agent":"korvid","version":"0.6.0","os":"windows","elevated":false,)"
            R"("ts":"1970-01-01T00:00:00Z","checks":null})");
}

TEST(ReportJson, ReadsBackWhatItWrites) {
  Report r = sampleReport();
  r.ConfigVersion = "v";
  r.Inventory = R"({"version":"abc"})";
  const std::string text = *encodeJson(r);
  Report back;
  // readJson returns an error that tests true on failure, hence ASSERT_FALSE for success. A member
  // lost in reading would make the second encoding differ from the first.
  ASSERT_FALSE(readJson(*parseJson(text), back));
  EXPECT_EQ(*encodeJson(back), text);
}

TEST(PushReport, BeforeEnrolmentCarriesTheFleetKey) {
  FakeTransport t;
  ASSERT_TRUE(push(t));
  ASSERT_EQ(t.sent.size(), 1u);
  const HttpRequest& req = t.sent[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, kURL);
  EXPECT_EQ(req.body, *encodeJson(sampleReport()));
  // The transport has to be allowed at least as many bytes as the reader accepts, or a long but
  // legal answer would be cut.
  EXPECT_GE(req.bodyLimit, kReportAnswerLimit);
  EXPECT_EQ(t.header("Authorization"), "Bearer fleet-secret");
  EXPECT_EQ(t.header("Content-Type"), "application/json");
  EXPECT_EQ(t.header("User-Agent"), "Kestrelon-Agent/1.0 (+https://kestrelon.example/korvid)");
  EXPECT_EQ(t.header("X-Korvid-Answer"), "2");
}

// Checks the signature as a receiver would: it takes the time and the signature from the header,
// rebuilds the signed text over the body exactly as sent, and verifies it with the public key.
// Encoding the report again after signing would break this if a single byte changed.
TEST(PushReport, WithAnIdentityTheExactBodyIsSigned) {
  Result<IdentityKey> key = NewIdentityKey();
  ASSERT_TRUE(key);
  FakeTransport t;
  ASSERT_TRUE(push(t, Identity{"m-7", key->PrivateKey}));
  const std::string auth = t.header("Authorization");
  std::smatch m;
  // An Ed25519 signature has 64 bytes, which base64 turns into 22 groups of 4, so 88 characters
  // with padding. The time is in milliseconds, which is why the report's nanoseconds are divided
  // by a million below.
  ASSERT_TRUE(std::regex_match(auth, m, std::regex(R"(^KRV1 machine=m-7, ts=([0-9]+), sig=(\S{88})$)")))
      << auth;
  // Signed at sending time, not at the report's own time stamp.
  EXPECT_GT(std::stoll(m[1]), sampleReport().TS.unixNanos() / 1'000'000);
  const std::string text = signedPayload("m-7", std::stoll(m[1]), t.sent[0].body);
  Result<Bytes> sig = base64Decode(m[2].str());
  ASSERT_TRUE(sig);
  EXPECT_EQ(crypto_sign_verify_detached(sig->data(), reinterpret_cast<const uint8_t*>(text.data()),
                                        text.size(), key->PublicKey.data()),
            0);
  EXPECT_EQ(t.header("X-Korvid-Answer"), "2");
}

// With a success status the push succeeds whatever the body holds: an unreadable one gives a
// default answer, with cadence 0, no identifiers and no configuration, not an error. Members stand
// or fall together, so one of the wrong kind discards the valid ones beside it.
TEST(PushReport, Answers) {
  const std::string config = R"({"version":"0b74f037b543","disabled":["smart"]})";
  // Well-formed, with a readable cadence of 30; expecting 0 for it shows that an oversized answer
  // is dropped whole.
  std::string padded = R"({"next_report":30,"refresh":["cpu"],"pad":")" + std::string(17000, 'x') + "\"}";
  struct Case {
    const char* name;
    int status;
    std::string body;
    int64_t next;
    std::vector<std::string> refresh;
    bool config;
  } cases[] = {
      {"full answer", 200, R"({"next_report":30,"refresh":["cpu","disk:*"],"config":)" + config + "}", 30,
       {"cpu", "disk:*"}, true},
      {"config without cadence", 200, R"({"config":)" + config + "}", 0, {}, true},
      {"names matched without case, unknown ignored", 200, R"({"Next_Report":45,"extra":{"a":1}})", 45, {}, false},
      {"one value, then anything", 200, R"({"next_report":12} trailing {)", 12, {}, false},
      {"no content", 204, "", 0, {}, false},
      {"empty body", 200, "", 0, {}, false},
      {"null", 200, "null", 0, {}, false},
      {"not JSON", 200, "<html>proxy</html>", 0, {}, false},
      {"wrong kind drops the whole answer", 200, R"({"refresh":["cpu"],"next_report":"30"})", 0, {}, false},
      {"fractional cadence", 200, R"({"next_report":30.5})", 0, {}, false},
      {"longer than the limit", 200, padded, 0, {}, false},
      {"nested past the bound", 200, R"({"next_report":30,"config":)" + std::string(100000, '[') + "}", 0, {}, false},
      // One bad character costs that character, not the cadence or the configuration.
      {"invalid UTF-8", 200, "{\"next_report\":30,\"refresh\":[\"cpu\xff\",\"d\xc3\"],\"config\":" + config + "}",
       30, {"cpu\xEF\xBF\xBD", "d\xEF\xBF\xBD"}, true},
      {"lone surrogates", 200,
       R"({"next_report":30,"refresh":["\ud800x","\udc00","\ud83d\ude00","\\ud800"],"config":)" + config + "}", 30,
       {"\xEF\xBF\xBDx", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\\ud800"}, true},
  };
  for (const Case& c : cases) {
    FakeTransport t;
    t.respond(c.status, c.body);
    Result<ReportAnswer> a = push(t);
    ASSERT_TRUE(a) << c.name << ": " << a.error().text();
    EXPECT_EQ(a->NextReport, c.next) << c.name;
    EXPECT_EQ(a->Refresh, c.refresh) << c.name;
    EXPECT_EQ(a->Config.has_value(), c.config) << c.name;
    if (a->Config) {
      EXPECT_EQ(a->Config->Version, "0b74f037b543");
      EXPECT_EQ(a->Config->Disabled, std::vector<std::string>{"smart"});
    }
  }
}

TEST(PushReport, ReadingStopsAtTheEndOfTheAnswersValue) {
  FakeTransport t;
  ASSERT_TRUE(push(t));
  // Takes the status and the body read so far, and tells whether reading can stop. This is a
  // reference into the recorded request, so another push on the same transport could reallocate
  // the vector and leave it dangling.
  const auto& complete = t.sent.back().bodyComplete;
  ASSERT_TRUE(complete);
  EXPECT_TRUE(complete(200, R"({"next_report":30} )"));
  // The closing brace is inside a string and ends nothing; counting braces without following
  // strings would stop too early.
  EXPECT_FALSE(complete(200, R"({"next_report":30,"refresh":["}")"));
  EXPECT_FALSE(complete(200, ""));
  // An error's excerpt is read up to its own limit.
  EXPECT_FALSE(complete(500, R"({"error":"x"})"));
}

// A response can carry a body and an error at once. A value that was complete before the
// connection broke is used, giving 20; one cut short still leaves the push successful, with
// cadence 0.
TEST(PushReport, AnswerReadUntilTheBodyFailed) {
  FakeTransport t;
  t.answer = HttpResponse{200, {}, R"({"next_report":20})", false, Error::New("connection reset")};
  EXPECT_EQ(push(t)->NextReport, 20);
  t.answer = HttpResponse{200, {}, R"({"next_rep)", false, Error::New("connection reset")};
  EXPECT_EQ(push(t)->NextReport, 0);
}

// Of p0 to p99, the first 64 remain in their order; the excess is dropped without failing the
// answer.
TEST(PushReport, OnlyTheFirst64RefreshIdentifiers) {
  std::string body = R"({"refresh":[)";
  for (int i = 0; i < 100; ++i) body += (i ? ",\"p" : "\"p") + std::to_string(i) + "\"";
  body += "]}";
  FakeTransport t;
  t.respond(200, body);
  Result<ReportAnswer> a = push(t);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->Refresh.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a->Refresh[i], "p" + std::to_string(i));
}

// The excerpt is cut to 200 bytes before blanks are trimmed: the three leading blanks of longBody
// count, so 200 - 3 = 197 letters remain. A 409 stays a plain HTTP error here, whereas enrolment
// turns it into ErrAlreadyEnrolled.
TEST(PushReport, RefusedReportsAreHttpErrors) {
  std::string longBody = "  \n" + std::string(1000, 'e');
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {500, longBody, "HTTP 500: " + std::string(197, 'e')},
      {403, " signature refusée\n", "HTTP 403: signature refusée"},
      {409, "conflit", "HTTP 409: conflit"},
      {401, "", "HTTP 401: "},
  };
  for (const Case& c : cases) {
    FakeTransport t;
    t.respond(c.status, c.body);
    Result<ReportAnswer> a = push(t);
    ASSERT_FALSE(a) << c.status;
    EXPECT_EQ(a.error().text(), c.text);
    EXPECT_FALSE(is(a.error(), ErrAlreadyEnrolled()));
  }
}

// JSON has no notation for NaN or infinity, so the encoding fails, and the empty request list
// shows that this stops the push before the transport is used.
TEST(PushReport, NonFiniteValueIsNotSent) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    Report r = sampleReport();
    r.Checks[0].Value = v;
    FakeTransport t;
    EXPECT_FALSE(push(t, std::nullopt, r));
    EXPECT_TRUE(t.sent.empty());
  }
}

// The cause sits beneath an added prefix, and is() must still find it, so a caller can tell
// cancellation from a refusal.
TEST(PushReport, TransportFailurePassesThrough) {
  FakeTransport t;
  t.answer = wrapf("Post \"x\": ", ErrCanceled());
  Result<ReportAnswer> a = push(t);
  ASSERT_FALSE(a);
  EXPECT_TRUE(is(a.error(), ErrCanceled()));
}

// An empty key is replaced by a fresh one, so a test of a bad key size has to pass a non-empty
// key.
Result<Identity> enroll(FakeTransport& t, const std::string& host = "SRV-01", Bytes key = {}) {
  if (key.empty()) key = NewIdentityKey()->PrivateKey;
  return Enroll(Context::background(), t, "https://cp.example.com/api/v1/enroll", "fleet-secret", host, key);
}

TEST(Enroll, SendsThePublicHalfAndKeepsTheWholeKey) {
  FakeTransport t;
  t.respond(200, R"({"machine_id":"m-42","other":1})");
  const Bytes key = NewIdentityKey()->PrivateKey;
  Result<Identity> id = enroll(t, "SRV-01", key);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(id->MachineID, "m-42");
  EXPECT_EQ(id->PrivateKey, key);

  const HttpRequest& req = t.sent.back();
  EXPECT_EQ(req.url, "https://cp.example.com/api/v1/enroll");
  EXPECT_GE(req.bodyLimit, kEnrollAnswerLimit);
  EXPECT_EQ(t.header("Authorization"), "Bearer fleet-secret");
  EXPECT_EQ(t.header("Content-Type"), "application/json");
  EXPECT_EQ(t.header("User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(t.header("X-Korvid-Answer"), "<absent>");
  // libsodium stores an Ed25519 secret key as a 32-byte seed followed by the 32-byte public key.
  // The request must hold that second half only, which is 44 characters in base64.
  const Bytes pub(id->PrivateKey.begin() + 32, id->PrivateKey.end());
  EXPECT_EQ(req.body, R"({"host":"SRV-01","public_key":")" + base64Encode(pub) + "\"}");
  EXPECT_EQ(base64Encode(pub).size(), 44u);

  Result<Identity> again = enroll(t, "");
  ASSERT_TRUE(again);
  EXPECT_EQ(t.sent.back().body.rfind(R"({"host":"","public_key":")", 0), 0u);

  const size_t sent = t.sent.size();
  // One byte short of the 64 of a full key. The unchanged request count shows that the size is
  // checked before sending.
  EXPECT_FALSE(enroll(t, "SRV-01", Bytes(63, 1)));
  EXPECT_EQ(t.sent.size(), sent) << "a key of the wrong size is not sent";
}

// Unlike a report, an enrolment is useless without its answer, so a 204 or a body with no valid
// identifier is an error. Refused identifiers are quoted with control characters escaped, and the
// one of 129 characters is shortened to its first 64.
TEST(Enroll, Failures) {
  std::string big = R"({"machine_id":"m-1","pad":")" + std::string(5000, 'x') + "\"}";
  struct Case {
    int status;
    std::string body;
    std::string text;  // the whole text, or its start when it ends with "…"
    bool alreadyEnrolled;
  } cases[] = {
      {409, "  host already known\n", "hôte déjà enrôlé dans ce parc (HTTP 409: host already known)", true},
      {200, "{}", "réponse d'enrôlement sans identifiant de machine", false},
      {200, R"({"machine_id":""})", "réponse d'enrôlement sans identifiant de machine", false},
      {200, R"({"machine_id":42})", "réponse d'enrôlement illisible : machine_id: json: cannot read number into string", false},
      // The identifier goes into the signed text and a header of every report.
      {200, R"({"machine_id":"m1\r\nX-Injected: yes"})",
       R"(réponse d'enrôlement : identifiant de machine invalide "m1\r\nX-Injected: yes")", false},
      {200, R"({"machine_id":"m 1"})", R"(réponse d'enrôlement : identifiant de machine invalide "m 1")", false},
      {200, R"({"machine_id":"m1, ts=0"})", R"(réponse d'enrôlement : identifiant de machine invalide "m1, ts=0")", false},
      {200, R"({"machine_id":"m=1"})", R"(réponse d'enrôlement : identifiant de machine invalide "m=1")", false},
      {200, R"({"machine_id":"m\"1"})", R"(réponse d'enrôlement : identifiant de machine invalide "m\"1")", false},
      {200, R"({"machine_id":"mé"})", R"(réponse d'enrôlement : identifiant de machine invalide "mé")", false},
      {200, R"({"machine_id":")" + std::string(129, 'm') + "\"}",
       "réponse d'enrôlement : identifiant de machine invalide \"" + std::string(64, 'm') + "\"…", false},
      {200, "", "réponse d'enrôlement illisible : json: …", false},
      {200, big, "réponse d'enrôlement illisible : json: …", false},
      {200, std::string(100000, '['), "réponse d'enrôlement illisible : json : imbrication refusée au-delà de 64 niveaux",
       false},
      {204, "", "HTTP 204: ", false},
      {500, std::string(1000, 'z'), "HTTP 500: " + std::string(200, 'z'), false},
  };
  for (const Case& c : cases) {
    FakeTransport t;
    t.respond(c.status, c.body);
    Result<Identity> id = enroll(t);
    ASSERT_FALSE(id) << c.status << " " << c.body.substr(0, 40);
    const std::string& got = id.error().text();
    // A text ending in the ellipsis is compared as a prefix, because the rest is the JSON reader's
    // wording. After a closing quote the ellipsis belongs to the message itself, so that text is
    // compared whole. The ellipsis takes several bytes in UTF-8, hence the measured length.
    if (c.text.ends_with("…") && !c.text.ends_with("\"…"))
      EXPECT_EQ(got.rfind(c.text.substr(0, c.text.size() - std::string("…").size()), 0), 0u) << got;
    else
      EXPECT_EQ(got, c.text);
    EXPECT_EQ(is(id.error(), ErrAlreadyEnrolled()), c.alreadyEnrolled) << got;
  }
}

// Zero and negative values give no delay; the clamp applies above that, so 1 becomes 10 and 301
// becomes 300. The int64 extremes would expose an overflow in arithmetic done before the clamp.
TEST(Delay, ClampedBetween10And300Seconds) {
  struct Case {
    int64_t next;
    int64_t seconds;
  } cases[] = {{std::numeric_limits<int64_t>::min(), 0}, {-5, 0}, {0, 0}, {1, 10}, {10, 10},
               {60, 60}, {300, 300}, {301, 300}, {std::numeric_limits<int64_t>::max(), 300}};
  for (const Case& c : cases) {
    ReportAnswer a;
    a.NextReport = c.next;
    EXPECT_EQ(Delay(a), std::chrono::seconds(c.seconds)) << c.next;
  }
}

// A final /report is replaced by /enroll; otherwise /enroll is appended. Neither /reports nor
// /report/ has that exact ending, so both are kept, and the second ends up with a double slash.
TEST(EnrollURL, LastSegment) {
  struct Case {
    const char* report;
    const char* enroll;
  } cases[] = {
      {"https://cp.example.com/api/v1/report", "https://cp.example.com/api/v1/enroll"},
      {"https://cp.example.com/api/v1/reports", "https://cp.example.com/api/v1/reports/enroll"},
      {"https://cp.example.com/api/v1/report/", "https://cp.example.com/api/v1/report//enroll"},
      {"https://cp.example.com", "https://cp.example.com/enroll"},
      {"https://cp.example.com/report", "https://cp.example.com/enroll"},
  };
  for (const Case& c : cases) EXPECT_EQ(EnrollURL(c.report), c.enroll);
}

TEST(ReportAnswerJson, LeftOutWhenEmpty) {
  EXPECT_EQ(*encodeJson(ReportAnswer{}), "{}");
  ReportAnswer a;
  a.NextReport = 30;
  a.Refresh = {"cpu"};
  a.Config = AgentConfig{};
  a.Config->Version = "v";
  EXPECT_EQ(*encodeJson(a), R"({"next_report":30,"refresh":["cpu"],"config":{"version":"v"}})");
  EnrollRequest r;
  ASSERT_FALSE(readJson(*parseJson(R"({"host":"h","public_key":")" + base64Encode(Bytes(32, 7)) + "\"}"), r));
  EXPECT_EQ(r.PublicKey, Bytes(32, 7));
  EXPECT_TRUE(readJson(*parseJson(R"({"public_key":"not base64!"})"), r));
}

}  // namespace
}  // namespace korvid::link
