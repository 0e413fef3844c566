// korvid-cp seen from outside: the real executable on 127.0.0.1, spoken to over
// HTTP(S) the way an agent does, with signatures made here from the header's
// published recipe rather than with the server's own code.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "e2e/child_process.h"
#include "e2e/cp_server.h"
#include "e2e/temp_dir.h"
#include "inventory/records.h"
#include "link/push.h"

namespace korvid::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The enrolment test spells out this key with its last character changed to 5, so a new value here
// must be carried over there.
constexpr const char* kAlphaKey = "KST-alpha-1234";
constexpr const char* kBetaKey = "KST-beta-5678";
constexpr const char* kAdmin = "admin-secret";
// Signed, sent and compared as exactly these bytes. One case of the signature test repeats the
// text by hand with another version in it, so the two should change together.
const std::string kReport = R"({"agent":"korvid","version":"0.6.0","host":"srv01","os":"windows","checks":null})";

// An Ed25519 key pair in libsodium's layout: 32 bytes of public key and 64 of secret key. The
// enrolment test uses the literal lengths 32 and 31 on the public half.
struct MachineKeys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

MachineKeys newKeys() {
  // sodium_init returns 1 when it has already run, so making a second key pair may call it again;
  // a negative result alone means failure.
  if (sodium_init() < 0) std::abort();
  MachineKeys k;
  crypto_sign_keypair(k.pk, k.sk);
  return k;
}

std::string base64(const unsigned char* p, size_t n) {
  // The length macro counts the terminating zero: 32 bytes encode to 44 characters, the buffer
  // gets 45, and the zero is dropped again below.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

int64_t nowMs() {
  using namespace std::chrono;
  // Wall-clock time rather than a steady clock, because the server holds the stamp against its own
  // time of day.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// "KRV1 machine=…, ts=…, sig=…" over "KRV1\n<id>\n<ms>\n<hex sha-256 of body>".
std::string krv1(const std::string& machine, const unsigned char* sk, int64_t ms, const std::string& body) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  // 64 hex digits and the zero that sodium_bin2hex writes after them; the text below takes the
  // digits up to that zero.
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  // Identifier and time stand in the signed text as they are, the body through its digest, so a
  // change to one of the three makes the signature fail.
  std::string text = "KRV1\n" + machine + "\n" + std::to_string(ms) + "\n" + hex;
  unsigned char sig[crypto_sign_BYTES];
  // A detached Ed25519 signature is always 64 bytes long, which is why its length is not asked
  // for.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
  return "KRV1 machine=" + machine + ", ts=" + std::to_string(ms) + ", sig=" + base64(sig, sizeof sig);
}

// Built by the JSON library so that quotes or control characters in a host name stay valid JSON.
// The host must be valid UTF-8, since dump() throws otherwise.
std::string enrollBody(const std::string& host, const MachineKeys& k) {
  return json{{"host", host}, {"public_key", base64(k.pk, sizeof k.pk)}}.dump();
}

// One temporary folder, one server and one client per test. A test calls start() itself because
// the flags differ from test to test, and may stop the server and call start() again to see what
// the folder has kept.
class ControlPlaneTest : public ::testing::Test {
 protected:
  // Puts the extra flags after the common ones. A second call serves the same folder, so machines
  // and accepted signatures written by the first server are still there, which the restart tests
  // rely on.
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> flags = {"-insecure-http",     "-fleet-key", std::string("alpha=") + kAlphaKey,
                                      "-fleet-key",         std::string("beta=") + kBetaKey,
                                      "-admin-token",       kAdmin,
                                      "-answers",           answersDir()};
    flags.insert(flags.end(), extra.begin(), extra.end());
    // writeAnswer opens files in this folder without creating it. A folder that already exists is
    // no error, so a restart gets through here too.
    std::filesystem::create_directories(answersDir());
    auto s = ControlPlaneServer::Start(dir.path(), flags);
    ASSERT_TRUE(s) << s.error().text();
    cp = std::move(*s);
    // A new client for each start, as the port may have changed with the new server.
    client = std::make_unique<httplib::Client>("127.0.0.1", cp->port());
  }

  // Also runs after tests that stopped the server themselves: stop() on a process that has ended
  // returns the exit code it stored, so the check for 0 still holds.
  void TearDown() override {
    // Null when a test ran a server of its own, as InspectionIsOffWithoutAnAdminToken does, or
    // when start() failed.
    if (!cp) return;
    // Whatever a test sent, the server must still be there to stop cleanly.
    EXPECT_EQ(cp->process().stop(), 0);
    // HasFailure() covers the exit code check just above as well, so a bad shutdown also prints
    // the log.
    if (HasFailure()) std::cerr << "korvid-cp log:\n" << cp->log();
  }

  std::string answersDir() const { return dir / "answers"; }

  // Written aside and renamed, as a test between two reports must: the server
  // reads the file at each report.
  void writeAnswer(const std::string& name, const std::string& text) {
    std::string path = (std::filesystem::path(answersDir()) / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename puts it in place.
    std::ofstream(path + ".tmp") << text;
    std::filesystem::rename(path + ".tmp", path);
  }

  // An empty authorization sends no header at all, which is not the same request as one with an
  // empty header. The result is empty when no answer came, so callers test it before they read the
  // status.
  httplib::Result post(const std::string& path, const std::string& body, const std::string& authorization) {
    httplib::Headers h;
    if (!authorization.empty()) h.emplace("Authorization", authorization);
    return client->Post(path, h, body, "application/json");
  }

  // Gives the identifier from the server's answer, or an empty string after recording a failure.
  // Tests about refused enrolments use post() instead, because here a status other than 200 fails
  // the test.
  std::string enroll(const std::string& host, const MachineKeys& k, const char* fleetKey = kAlphaKey) {
    auto r = post("/api/v1/enroll", enrollBody(host, k), std::string("Bearer ") + fleetKey);
    if (!r || r->status != 200) {
      // ADD_FAILURE rather than an ASSERT, which returns without a value and so does not compile
      // in a function that returns a string. In the message, -1 means that no answer came.
      ADD_FAILURE() << "enrolment of " << host << " failed: " << (r ? r->status : -1);
      return "";
    }
    return json::parse(r->body).at("machine_id").get<std::string>();
  }

  // Signed at a millisecond of its own, as an agent's reports are: the server
  // refuses a signature it has already accepted.
  httplib::Result report(const std::string& machine, const MachineKeys& k, const std::string& body = kReport) {
    // Two reports with the same body in the same millisecond would carry the same signature. With
    // lastMs at 1000 and the clock still at 1000, this one is signed at 1001.
    lastMs = std::max(nowMs(), lastMs + 1);
    return post("/api/v1/report", body, krv1(machine, k.sk, lastMs, body));
  }

  // After a failure the result is an empty object, on which a caller's at() throws; gtest then
  // ends that test instead of letting it go on with missing data.
  json inspect(const std::string& pathAndQuery) {
    auto r = client->Get(pathAndQuery, httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
    if (!r || r->status != 200) {
      ADD_FAILURE() << pathAndQuery << " failed: " << (r ? r->status : -1);
      return json::object();
    }
    return json::parse(r->body);
  }

  // An empty identifier finds the reports stored without a machine, those sent with a fleet key.
  json reportsOf(const std::string& machine) { return inspect("/api/v1/reports?machine=" + machine).at("reports"); }

  // Declared first and therefore destroyed last, after the client and the server that works in
  // this folder.
  TempDir dir;
  std::unique_ptr<ControlPlaneServer> cp;
  std::unique_ptr<httplib::Client> client;
  // Time of the latest report signed by report(). It is not reset by a second start(), since the
  // server still knows accepted signatures after a restart.
  int64_t lastMs = 0;
};

// A client that writes exactly what a test gives it and reads whatever comes
// back: what a hostile or broken client does.
class RawClient {
 public:
  // A failed connection is recorded here and does not throw. The descriptor stays in fd_ either
  // way, for the destructor to close.
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two copies would close the same descriptor twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends all of data unless the server answers, closes or stalls for 10 s
  // first; false then.
  bool send(std::string_view data) {
    while (!data.empty()) {
      // Input is watched while sending because an answer in the middle of a request means that the
      // server has made up its mind. The answer is left unread for answer().
      pollfd p{fd_, POLLOUT | POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR))) return false;
      // MSG_DONTWAIT lets a large block go out in parts, with a new look for an answer between
      // them. MSG_NOSIGNAL turns a closed connection into an error; the SIGPIPE sent otherwise
      // would end the whole test process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      // Counts what the socket took, which can be more than the server has read.
      sent_ += static_cast<size_t>(n);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // What the server sends until it closes, or until `within` has passed.
  std::string answer(std::chrono::milliseconds within) {
    std::string out;
    // One fixed end for all the reads together, so a server that sends a byte now and then cannot
    // stretch the wait.
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        // Set for a receive error as well as for a plain end, so a connection reset by the server
        // counts as closed. Running out of time leaves it false.
        ended_ = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }

  size_t sent() const { return sent_; }
  // The server closed the connection (seen by answer()).
  bool ended() const { return ended_; }

 private:
  int fd_ = -1;
  size_t sent_ = 0;
  bool ended_ = false;
};

std::string chunkOf(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

TEST_F(ControlPlaneTest, EnrolmentStoresTheMachineAndRefusesItsHostTwiceInOneFleet) {
  start();
  MachineKeys k = newKeys();
  auto r = post("/api/v1/enroll", enrollBody("srv01", k), std::string("Bearer ") + kAlphaKey);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json answer = json::parse(r->body);
  // Pins the answer to the identifier alone: a second member would fail here.
  ASSERT_EQ(answer.size(), 1u) << r->body;
  std::string id = answer.at("machine_id").get<std::string>();
  EXPECT_FALSE(id.empty());

  json machines = inspect("/api/v1/machines").at("machines");
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0]["machine_id"], id);
  EXPECT_EQ(machines[0]["fleet"], "alpha");
  EXPECT_EQ(machines[0]["host"], "srv01");
  EXPECT_EQ(machines[0]["public_key"], base64(k.pk, sizeof k.pk));

  // It has to be another key, because the same host with the same key gets its identifier back
  // with 200, as MachinesSurviveARestart shows.
  MachineKeys again = newKeys();
  r = post("/api/v1/enroll", enrollBody("srv01", again), std::string("Bearer ") + kAlphaKey);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_FALSE(r->body.empty());

  // The same name in another fleet is another machine.
  std::string other = enroll("srv01", again, kBetaKey);
  EXPECT_FALSE(other.empty());
  EXPECT_NE(other, id);
  EXPECT_EQ(inspect("/api/v1/machines").at("machines").size(), 2u);
}

TEST_F(ControlPlaneTest, RacingEnrolmentsOfOneHostGiveOneMachine) {
  start();
  constexpr int kRacers = 8;
  // One element per thread, all in place before the threads start; no two threads write the same
  // one, so no lock is needed.
  std::vector<int> statuses(kRacers, 0);
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i)
    racers.emplace_back([&, i] {
      // A client per thread, so that the requests do not queue behind one another on a single
      // connection.
      httplib::Client c("127.0.0.1", cp->port());
      // Eight different keys. Racers sharing one key could all be told 200, as the host would be
      // enrolling again with its own key.
      MachineKeys k = newKeys();
      auto r = c.Post("/api/v1/enroll", httplib::Headers{{"Authorization", std::string("Bearer ") + kAlphaKey}},
                      enrollBody("srv01", k), "application/json");
      statuses[i] = r ? r->status : -1;
    });
  for (auto& t : racers) t.join();
  // One 200 and seven 409 out of eight. A request without an answer is stored as -1 and leaves one
  // of the two counts short.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kRacers - 1);
  EXPECT_EQ(inspect("/api/v1/machines").at("machines").size(), 1u);
}

TEST_F(ControlPlaneTest, EnrolmentRefusesBadKeysAndBadBodies) {
  start();
  MachineKeys k = newKeys();
  // The first four cases send this valid body with a bad credential, the other six a valid
  // credential with a bad body, so each expected status has a single cause.
  const std::string good = enrollBody("srv02", k);
  const std::string bearer = std::string("Bearer ") + kAlphaKey;
  // 31 bytes encode to 44 characters just as 32 do, so the length of the text does not give the
  // short public key away; it shows once decoded.
  struct Case {
    const char* name;
    std::string body;
    std::string authorization;
    int status;
  } cases[] = {
      {"unknown fleet key", good, "Bearer KST-nope", 401},
      {"fleet key with a wrong last byte", good, std::string("Bearer ") + "KST-alpha-1235", 401},
      {"no authorization", good, "", 401},
      {"signature instead of a key", good, krv1("x", k.sk, nowMs(), good), 401},
      {"not JSON", "{\"host\":", bearer, 400},
      {"not an object", "[1,2]", bearer, 400},
      {"host of the wrong kind", R"({"host":5,"public_key":")" + base64(k.pk, 32) + "\"}", bearer, 400},
      {"public key of 31 bytes", json{{"host", "srv02"}, {"public_key", base64(k.pk, 31)}}.dump(), bearer, 400},
      {"public key not base64", R"({"host":"srv02","public_key":"***"})", bearer, 400},
      {"no public key", R"({"host":"srv02"})", bearer, 400},
  };
  for (const auto& c : cases) {
    auto r = post("/api/v1/enroll", c.body, c.authorization);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    EXPECT_FALSE(r->body.empty()) << c.name << ": an error answer carries a short text";
  }
  // A refused enrolment must not leave a half-made machine in the list.
  EXPECT_TRUE(inspect("/api/v1/machines").at("machines").empty());
  // None of them used up the host name.
  EXPECT_FALSE(enroll("srv02", k).empty());
}

TEST_F(ControlPlaneTest, ReportWithFleetKeyIsStoredAsUnenrolled) {
  start();
  auto r = post("/api/v1/report", kReport, std::string("Bearer ") + kBetaKey);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204) << "no answer file: nothing to say";

  // A fleet key says nothing about which machine is speaking, so the report is found under the
  // empty identifier even though its text names the host srv01.
  json stored = reportsOf("");
  ASSERT_EQ(stored.size(), 1u);
  // The fleet follows from the key that was used; the report's text does not mention one.
  EXPECT_EQ(stored[0]["fleet"], "beta");
  EXPECT_EQ(stored[0]["auth"], "bearer");
  EXPECT_EQ(stored[0]["body"], kReport);
}

TEST_F(ControlPlaneTest, SignedReportIsVerifiedAndStoredByteForByte) {
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  // White space and member order as sent: the signature covers these bytes.
  const std::string body = R"({"agent":"korvid",  "checks":[{"id":"cpu","status":0}], "ts":"2025-03-07T22:15:00.5Z"})";
  auto r = report(id, k, body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204) << r->body;

  json stored = reportsOf(id);
  ASSERT_EQ(stored.size(), 1u);
  // Compared as text and not as parsed JSON: the two blanks after the first member would be lost
  // if the server stored a rewritten copy.
  EXPECT_EQ(stored[0]["body"], body);
  EXPECT_EQ(stored[0]["auth"], "krv1");
  EXPECT_EQ(stored[0]["fleet"], "alpha");
  // The record also keeps the status the server answered this report with.
  EXPECT_EQ(stored[0]["status"], 204);
}

TEST_F(ControlPlaneTest, SignaturesThatDoNotHoldAreRefused) {
  start();
  MachineKeys k = newKeys(), stranger = newKeys();
  std::string id = enroll("srv01", k);
  // One time for all the headers below, so that the case with a changed header time is off by
  // exactly one millisecond.
  const int64_t now = nowMs();
  std::string valid = krv1(id, k.sk, now, kReport);
  // The signature is the header's last field, so everything after "sig=" is its base64 text, ready
  // to be placed in headers that it was not made for.
  std::string sig = valid.substr(valid.find("sig=") + 4);
  // An hour is 3,600,000 ms, past the default skew in both directions. Cutting four characters
  // turns the 88 of a 64-byte signature into 84, which is still well-formed base64 but decodes to
  // 63 bytes.
  struct Case {
    const char* name;
    std::string body;
    std::string authorization;
  } cases[] = {
      {"body changed after signing", kReport + " ", valid},
      {"one value changed", R"({"agent":"korvid","version":"0.6.1","host":"srv01","os":"windows","checks":null})",
       valid},
      {"time stamp an hour old", kReport, krv1(id, k.sk, now - 3'600'000, kReport)},
      {"time stamp an hour ahead", kReport, krv1(id, k.sk, now + 3'600'000, kReport)},
      {"header time changed after signing", kReport,
       "KRV1 machine=" + id + ", ts=" + std::to_string(now + 1) + ", sig=" + sig},
      {"unknown machine", kReport, krv1("0123456789abcdef0123456789abcdef", k.sk, now, kReport)},
      {"another machine's key", kReport, krv1(id, stranger.sk, now, kReport)},
      {"signature cut short", kReport, valid.substr(0, valid.size() - 4)},
      {"no signature", kReport, "KRV1 machine=" + id + ", ts=" + std::to_string(now)},
      {"time with a leading zero", kReport, "KRV1 machine=" + id + ", ts=0" + std::to_string(now) + ", sig=" + sig},
      {"no authorization", kReport, ""},
      {"unknown scheme", kReport, "Basic YWxhZGRpbjpvcGVuc2VzYW1l"},
      {"fleet key that is not one", kReport, "Bearer KST-alpha"},
  };
  for (const auto& c : cases) {
    auto r = post("/api/v1/report", c.body, c.authorization);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 401) << c.name << ": " << r->body;
    EXPECT_FALSE(r->body.empty()) << c.name;
  }
  // Refused reports may turn up neither under the machine nor among those without one.
  EXPECT_TRUE(reportsOf(id).empty());
  EXPECT_TRUE(reportsOf("").empty());
  // The untouched header still passes once.
  auto r = post("/api/v1/report", kReport, valid);
  ASSERT_TRUE(r);
  // The two changed bodies above were sent with this same header. That it passes now shows that a
  // refused request does not use up a signature.
  EXPECT_EQ(r->status, 204);
}

TEST_F(ControlPlaneTest, SkewIsAFlag) {
  start({"-max-skew", "2h"});
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  // The hour-old stamp that the default skew refuses in the test before falls within two hours.
  auto r = post("/api/v1/report", kReport, krv1(id, k.sk, nowMs() - 3'600'000, kReport));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
}

TEST_F(ControlPlaneTest, BadJsonAndOversizedBodiesAreRefused) {
  // 1048576 is 1 MiB, the same number as the 1 << 20 that sizes the filler below.
  start({"-max-body", "1048576"});
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  for (std::string body : {"", "{\"agent\":", "not json", "[]", "\"korvid\""}) {
    auto r = report(id, k, body);  // validly signed, so only the content is at fault
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_FALSE(r->body.empty());
  }
  // Past a limit of 1 MiB; a body at the limit still passes.
  std::string filler(1 << 20, ' ');
  // Two bytes of JSON and 1,048,574 blanks make exactly 1,048,576 bytes. Blanks after the value
  // are allowed in JSON, so the size is all that is tested.
  std::string atLimit = "{}" + filler.substr(2);
  auto r = report(id, k, atLimit);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  r = report(id, k, atLimit + " ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  // The limit holds for enrolment as well. An empty object there would be refused with 400 for its
  // missing members, so 413 shows that the size is judged first.
  r = post("/api/v1/enroll", atLimit + " ", std::string("Bearer ") + kAlphaKey);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  // The one at the limit; the reports answered with 400 or 413 were not kept.
  EXPECT_EQ(reportsOf(id).size(), 1u);
  // Still serving.
  r = report(id, k);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
}

TEST_F(ControlPlaneTest, AnswerCarriesCadenceRefreshAndAConfigurationVersionedByTheServer) {
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  // The version written in the file is not the one sent: the server computes it.
  writeAnswer("default.json", R"({
    "next_report": 30,
    "refresh": ["disk", "mem:commit"],
    "config": {"version": "written-by-hand", "thresholds": {"cpu": {"warn": 85, "crit": 95}},
               "disabled": ["updates", "smart"], "intervals": {"services": 600}}
  })");
  auto r = report(id, k);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json a = json::parse(r->body);
  EXPECT_EQ(a["next_report"], 30);
  // A list of two plain strings becomes a JSON array; nlohmann makes an object from a list when
  // its elements are pairs that begin with a string.
  EXPECT_EQ(a["refresh"], json({"disk", "mem:commit"}));
  // Written out instead of computed here, so that a change in the way the server derives the
  // version is noticed.
  EXPECT_EQ(a["config"]["version"], "0b74f037b543");
  EXPECT_EQ(a["config"]["thresholds"], json::parse(R"({"cpu":{"warn":85,"crit":95}})"));
  EXPECT_EQ(a["config"]["disabled"], json({"updates", "smart"}));
  EXPECT_EQ(a["config"]["intervals"], json::parse(R"({"services":600})"));
  // Members in the order the agent's record has them.
  EXPECT_LT(r->body.find("\"next_report\""), r->body.find("\"refresh\""));
  // The order is looked up in the raw text because nlohmann's json sorts members by name when it
  // parses them.
  EXPECT_LT(r->body.find("\"refresh\""), r->body.find("\"config\""));
}

TEST_F(ControlPlaneTest, EmptyConfigurationMembersAreDroppedBeforeTheVersion) {
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  // The agent does not keep empty members, so a version computed over them would
  // not match its kept copy after a restart.
  writeAnswer("default.json", R"({"config": {"thresholds": {}, "intervals": {}, "disabled": [], "site_paths": {}}})");
  auto r = report(id, k);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json config = json::parse(r->body).at("config");
  // With all four members empty, the version is all that is left of the configuration.
  EXPECT_EQ(config, json({{"version", "ff5e365ff059"}}));
}

TEST_F(ControlPlaneTest, AnswerFilesGoFromMachineToFleetToDefaultAndAreReadAtEachReport) {
  start();
  MachineKeys a = newKeys(), b = newKeys(), c = newKeys();
  std::string idA = enroll("srv-a", a);
  std::string idB = enroll("srv-b", b);
  std::string idC = enroll("srv-c", c, kBetaKey);
  // One machine for each level: srv-a gets a file of its own, srv-b has its fleet's file, and
  // srv-c belongs to beta, which has none, and so falls through to the default.
  writeAnswer("default.json", R"({"next_report": 300})");
  writeAnswer("fleet-alpha.json", R"({"next_report": 60})");
  writeAnswer(idA + ".json", R"({"next_report": 10})");

  // Gives -1 for a missing answer or a status other than 200, and 0 for an answer without the
  // member; neither equals a cadence expected below.
  auto cadence = [&](const std::string& id, const MachineKeys& k) {
    auto r = report(id, k);
    if (!r || r->status != 200) return int64_t{-1};
    return json::parse(r->body).value("next_report", int64_t{0});
  };
  EXPECT_EQ(cadence(idA, a), 10);
  EXPECT_EQ(cadence(idB, b), 60);
  EXPECT_EQ(cadence(idC, c), 300);
  auto bearer = post("/api/v1/report", kReport, std::string("Bearer ") + kAlphaKey);
  ASSERT_TRUE(bearer);
  EXPECT_EQ(json::parse(bearer->body)["next_report"], 60) << "a fleet-key report gets its fleet's answer";

  // The same running server must notice first the new text and then the removal: srv-a goes from
  // 10 to 20, and then to the 60 of its fleet.
  writeAnswer(idA + ".json", R"({"next_report": 20, "refresh": ["cpu"]})");
  EXPECT_EQ(cadence(idA, a), 20);
  std::filesystem::remove(std::filesystem::path(answersDir()) / (idA + ".json"));
  EXPECT_EQ(cadence(idA, a), 60);
}

TEST_F(ControlPlaneTest, AnswerFilesCanAskForAStatusAndABody) {
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  // A "body" is sent just as written, with its blanks or its unclosed JSON, and a 204 drops the
  // cadence written beside it. An empty object is a usable file and gives 200, unlike having no
  // file, which gives 204.
  struct Case {
    const char* file;
    int status;
    std::string body;
  } cases[] = {
      {R"({"status": 503, "body": "  maintenance  "})", 503, "  maintenance  "},
      {R"({"status": 200, "body": "{\"next_report\": 3"})", 200, "{\"next_report\": 3"},
      {R"({"status": 204, "next_report": 30})", 204, ""},
      {R"({})", 200, "{}"},
      // Unusable files: refused, and the last good answer (the {} above) served.
      {R"({"next_report": "soon"})", 200, "{}"},
      {R"({"nextreport": 30})", 200, "{}"},
      {R"({"config": {"threshold": {"cpu": {"warn": 1}}}})", 200, "{}"},
      {R"({"config": {"intervals": {"disk": "10m"}}})", 200, "{}"},
      {"{", 200, "{}"},
  };
  // All cases run against one server and one file name, and their order counts: an unusable file
  // is answered with what the last usable one left behind.
  for (const auto& c : cases) {
    writeAnswer("default.json", c.file);
    auto r = report(id, k);
    ASSERT_TRUE(r) << c.file;
    EXPECT_EQ(r->status, c.status) << c.file;
    EXPECT_EQ(r->body, c.body) << c.file;
  }
  EXPECT_EQ(reportsOf(id).size(), std::size(cases)) << "each report is kept whatever the answer";
}

TEST_F(ControlPlaneTest, FailStatusFlagAnswersEveryReportWithAFixedStatusAndBody) {
  start({"-fail-status", "500", "-fail-body-bytes", "1000"});
  // A usable answer file is in place to show that the flag wins over it.
  writeAnswer("default.json", R"({"next_report": 30})");
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  EXPECT_FALSE(id.empty()) << "enrolment is not affected";
  auto r = report(id, k);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body.size(), 1000u);
  json stored = reportsOf(id);
  ASSERT_EQ(stored.size(), 1u);
  // The report is kept although it was answered with 500, together with that status.
  EXPECT_EQ(stored[0]["status"], 500);
  // Authentication still comes first.
  r = post("/api/v1/report", kReport, "Bearer KST-nope");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(ControlPlaneTest, InspectionNeedsTheAdminToken) {
  start();
  // No header at all for the empty string, a wrong token, and a valid fleet key, which lets a
  // machine report but not look at others.
  for (std::string auth : {std::string(), std::string("Bearer wrong"), std::string("Bearer ") + kAlphaKey}) {
    auto r = client->Get("/api/v1/machines", auth.empty() ? httplib::Headers{} : httplib::Headers{{"Authorization", auth}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << auth;
  }
}

TEST_F(ControlPlaneTest, InspectionIsOffWithoutAnAdminToken) {
  // This test starts its own server because start() always passes an admin token.
  TempDir other;
  auto s = ControlPlaneServer::Start(other.path(), {"-insecure-http", "-fleet-key", "alpha=k"});
  ASSERT_TRUE(s) << s.error().text();
  httplib::Client c("127.0.0.1", (*s)->port());
  // The token sent is empty, so that an unset token cannot pass for an equal one. 404 instead of
  // 401 shows that the path is not offered at all.
  auto r = c.Get("/api/v1/machines", httplib::Headers{{"Authorization", "Bearer "}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(ControlPlaneTest, ExchangesAreLoggedOneLineEach) {
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  ASSERT_TRUE(report(id, k));
  ASSERT_TRUE(post("/api/v1/report", kReport, "Bearer KST-nope"));
  // The log is read after the process has ended, so that lines written late are not missed.
  ASSERT_EQ(cp->process().stop(), 0);
  std::string log = cp->log();
  EXPECT_NE(log.find("method=POST path=/api/v1/enroll status=200"), std::string::npos) << log;
  EXPECT_NE(log.find("path=/api/v1/report status=204 machine=" + id), std::string::npos) << log;
  EXPECT_NE(log.find("path=/api/v1/report status=401"), std::string::npos) << log;
}

TEST_F(ControlPlaneTest, ChunkedFloodsAndHugeHeadsAreCutShort) {
  start();
  const std::string chunk = chunkOf(std::string(65536, 'x'));
  // Left without the blank line that ends a head, so that each case can add its own Authorization
  // line first.
  const std::string head = "POST /api/v1/report HTTP/1.1\r\nHost: cp\r\nTransfer-Encoding: chunked\r\n";
  // A case opens a request with start and then repeats block, which never completes the request;
  // the server has to be the one to end it.
  struct Case {
    const char* name;
    std::string start;  // then up to 200 MB of chunks or header bytes
    std::string block;
    int status;
  } cases[] = {
      // Credentials are checked from the head, before a byte of the body.
      {"no credentials", head + "\r\n", chunk, 401},
      {"unknown fleet key", head + "Authorization: Bearer KST-guess\r\n\r\n", chunk, 401},
      // Chunks count against the body limit as they come.
      {"valid fleet key", head + "Authorization: Bearer " + kAlphaKey + "\r\n\r\n", chunk, 413},
      {"one endless header line", "POST /api/v1/report HTTP/1.1\r\nX-Long: ", std::string(65536, 'a'), 431},
      {"endless header lines", "POST /api/v1/report HTTP/1.1\r\n", "X-Many: " + std::string(100, 'a') + "\r\n", 431},
  };
  for (const Case& c : cases) {
    RawClient raw(cp->port());
    ASSERT_TRUE(raw.send(c.start)) << c.name;
    const size_t total = size_t{200} << 20;
    // The body is empty because send() does the work. It returns false once the server has
    // answered or closed, which is the expected way out long before the total.
    while (raw.sent() < total && raw.send(c.block)) {
    }
    std::string a = raw.answer(10s);
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the
    // answer begins with this status line.
    EXPECT_EQ(a.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << c.name << ": " << a.substr(0, 300);
    // 32 MiB out of the 200 MiB on offer. The margin is for bytes that socket buffers took in
    // before the answer arrived, since sent() counts those too.
    EXPECT_LT(raw.sent(), size_t{32} << 20) << c.name << ": the server read on";
  }
  // A chunked body within the limit is an ordinary report.
  RawClient raw(cp->port());
  const std::string body = R"({"agent":"korvid"})";
  ASSERT_TRUE(raw.send(head + "Authorization: Bearer " + kAlphaKey + "\r\n\r\n" + chunkOf(body.substr(0, 5)) +
                       chunkOf(body.substr(5)) + "0\r\n\r\n"));
  std::string a = raw.answer(10s);
  EXPECT_EQ(a.rfind("HTTP/1.1 204 ", 0), 0u) << a;
  // And the server is still there for everyone.
  EXPECT_EQ(post("/api/v1/report", kReport, std::string("Bearer ") + kAlphaKey)->status, 204);
}

TEST_F(ControlPlaneTest, SlowClientsDelayNobodyAndMeetTheRequestDeadline) {
  start({"-request-deadline", "4s"});
  std::vector<std::unique_ptr<RawClient>> slow;
  // Eight connections whose heads lack the closing blank line, so the server has to keep waiting
  // for the rest of each.
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawClient>(cp->port()));
    ASSERT_TRUE(slow.back()->send("POST /api/v1/report HTTP/1.1\r\nHost: cp\r\n"));
  }
  // A ninth client, while the eight trickle, is served at once.
  httplib::Client ninth("127.0.0.1", cp->port());
  // One second turns "at once" into a check: a server that got round to this client only after the
  // others met their 4 s deadline would be too late.
  ninth.set_connection_timeout(1s);
  ninth.set_read_timeout(1s);
  ninth.set_write_timeout(1s);
  auto r = ninth.Get("/api/v1/machines", httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  // Brings the eight close to the end of their 4 s without reaching it, so the next line should
  // still find the connections open.
  std::this_thread::sleep_for(3s);
  // send() gives false when an answer is already waiting, so this also checks that none of them
  // was cut off early.
  for (auto& c : slow) EXPECT_TRUE(c->send("X-Slow: 1\r\n"));
  // Trickling does not buy time: the whole request had 4 s.
  for (auto& c : slow) {
    std::string a = c->answer(10s);
    EXPECT_EQ(a.rfind("HTTP/1.1 408 ", 0), 0u) << a;
  }
}

// The status codes of every answer in what a connection received, in order.
std::vector<int> statusesIn(const std::string& received) {
  std::vector<int> out;
  // The marker is nine characters long, so the code starts at + 9 and atoi stops at the blank
  // behind it: "HTTP/1.1 204 No Content" gives 204. Lengths are not parsed, so a body holding the
  // marker would be counted as well.
  for (size_t at = received.find("HTTP/1.1 "); at != std::string::npos; at = received.find("HTTP/1.1 ", at + 1))
    out.push_back(std::atoi(received.c_str() + at + 9));
  return out;
}

TEST_F(ControlPlaneTest, AConnectionCarriesRequestsReadToTheirEndAndNothingElse) {
  start({"-keep-alive", "2s"});
  // Builds one complete request. The Content-Length is exact, so a request appended to it starts
  // right behind the body; extra headers must bring their own line ends.
  auto reportWith = [](const std::string& key, const std::string& extraHeaders = "",
                       const std::string& version = "HTTP/1.1") {
    return "POST /api/v1/report " + version + "\r\nHost: cp\r\nAuthorization: Bearer " + key +
           "\r\nContent-Length: " + std::to_string(kReport.size()) + "\r\n" + extraHeaders + "\r\n" + kReport;
  };
  const std::string ok = reportWith(kAlphaKey);
  // In the last three cases a valid report follows the first request. Were it served, its 204
  // would show up as a second status.
  struct Case {
    const char* name;
    std::string sent;  // all at once, pipelined
    std::vector<int> statuses;
  } cases[] = {
      // Each body is taken whole, so the next request is read from its first byte.
      {"three reports, the last asking to close", ok + ok + reportWith(kAlphaKey, "Connection: close\r\n"),
       {204, 204, 204}},
      // A body refused unread leaves the stream mid-request: nothing after it is served.
      {"a refused body", reportWith("KST-guess") + ok, {401}},
      {"HTTP/1.0", reportWith(kAlphaKey, "", "HTTP/1.0") + ok, {204}},
      {"an unknown path", "POST /nowhere HTTP/1.1\r\nHost: cp\r\nContent-Length: 2\r\n\r\n{}" + ok, {404}},
  };
  for (const Case& c : cases) {
    RawClient raw(cp->port());
    ASSERT_TRUE(raw.send(c.sent)) << c.name;
    const std::string a = raw.answer(10s);
    EXPECT_EQ(statusesIn(a), c.statuses) << c.name << ": " << a.substr(0, 500);
    EXPECT_TRUE(raw.ended()) << c.name;
    // An idle connection is closed after 2 s anyway, well within the 10 s of answer(). The header
    // shows that the server announced the end with its answer and did not just time out.
    EXPECT_NE(a.find("Connection: close\r\n"), std::string::npos) << c.name;
  }

  // An answered connection waits for the next request, then ends once idle.
  RawClient raw(cp->port());
  ASSERT_TRUE(raw.send(ok));
  // Half a second is well below the keep-alive of 2 s, so the answer is in but the connection must
  // still be open.
  std::string a = raw.answer(500ms);
  EXPECT_EQ(statusesIn(a), std::vector<int>{204}) << a;
  EXPECT_FALSE(raw.ended());
  ASSERT_TRUE(raw.send(ok));
  // The 30 s are just an upper bound: answer() returns as soon as the server closes, which is due
  // about 2 s after its last answer.
  a = raw.answer(30s);
  EXPECT_EQ(statusesIn(a), std::vector<int>{204}) << a;
  EXPECT_TRUE(raw.ended()) << "the idle connection stayed open";
}

TEST_F(ControlPlaneTest, KeepAliveZeroClosesEveryConnection) {
  start({"-keep-alive", "0s"});
  RawClient raw(cp->port());
  // The request does not ask for the connection to be closed, so the close comes from the flag.
  ASSERT_TRUE(raw.send("GET /api/v1/machines HTTP/1.1\r\nHost: cp\r\nAuthorization: Bearer " + std::string(kAdmin) +
                       "\r\n\r\n"));
  const std::string a = raw.answer(10s);
  EXPECT_EQ(statusesIn(a), std::vector<int>{200}) << a;
  EXPECT_TRUE(raw.ended());
}

TEST_F(ControlPlaneTest, ACapturedReportIsNotAcceptedTwice) {
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  // Kept as one header and sent with post(), because report() would sign again at a later
  // millisecond and so make a new signature.
  const std::string captured = krv1(id, k.sk, nowMs(), kReport);
  auto r = post("/api/v1/report", kReport, captured);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  // Two replays, since a refusal that made the server forget the signature would show at the
  // second one.
  for (int replay = 0; replay < 2; ++replay) {
    r = post("/api/v1/report", kReport, captured);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, "signature already used");
  }
  EXPECT_EQ(reportsOf(id).size(), 1u);
  // A machine whose clock stepped back signs a new text and is still heard.
  r = post("/api/v1/report", kReport, krv1(id, k.sk, nowMs() - 60'000, kReport));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(reportsOf(id).size(), 2u);
}

TEST_F(ControlPlaneTest, MachinesSurviveARestart) {
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  // start() replaces cp once the new server is running, so without this stop two servers would
  // work in the same folder for a while.
  ASSERT_EQ(cp->process().stop(), 0);
  start();
  auto r = report(id, k);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  // The name stays taken by its key: the same key gets its identifier back,
  // another key is refused.
  auto again = post("/api/v1/enroll", enrollBody("srv01", k), std::string("Bearer ") + kAlphaKey);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_NE(again->body.find(id), std::string::npos) << again->body;
  EXPECT_EQ(post("/api/v1/enroll", enrollBody("srv01", newKeys()), std::string("Bearer ") + kAlphaKey)->status, 409);
}

TEST_F(ControlPlaneTest, AReportNestedTooDeepIsRefusedAndTheNextIsServed) {
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  // 200 KB, well under the body limit; as deep as that allows.
  const std::string deep = R"({"agent":"korvid","checks":null,"inventory":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  auto r = report(id, k, deep);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // The object allows 64 levels and this report opens 100,000 brackets inside it. The whole text
  // is compared, so a reworded message fails here.
  EXPECT_EQ(r->body, "invalid JSON: json : imbrication refusée au-delà de 64 niveaux");
  // A parser that calls itself for each level could run out of stack and take the process with it;
  // an accepted ordinary report shows that the server lives on.
  r = report(id, k);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(reportsOf(id).size(), 1u);
}

// A report as the agent writes it, with an inventory of n sites shaped like a
// hosting server's: aliases, both ports, a document root, an owner, PHP, a
// certificate and the configuration file that declares the site.
std::string reportWithSites(int n) {
  inventory::Inventory inv;
  inv.Source = "apache";
  inv.ScannedAt = Instant::now().utc();
  for (int i = 0; i < n; ++i) {
    inventory::Site s;
    // The number i keeps names unique while the client part repeats every 400 sites: i = 401 gives
    // site401.client1.example.com. Ten thousand sites thus belong to 400 owners with 25 each.
    s.Name = "site" + std::to_string(i) + ".client" + std::to_string(i % 400) + ".example.com";
    s.Aliases = {"www." + s.Name};
    s.Ports = {80, 443};
    s.HTTPS = true;
    s.HTTPSRedirect = true;
    s.DocumentRoot = "/var/www/vhosts/" + s.Name + "/httpdocs";
    s.User = "client" + std::to_string(i % 400);
    s.Group = "psacln";
    s.PHP = "8.2";
    s.Cert = "/etc/letsencrypt/live/" + s.Name + "/fullchain.pem";
    s.Files = {"/etc/apache2/sites-enabled/" + s.Name + ".conf"};
    inv.Sites.push_back(std::move(s));
  }
  inv.Addresses = {"192.0.2.10", "2001:db8::10"};
  // Computed from the sites and the addresses, so both must be filled in before this line.
  inv.Version = inventory::inventoryVersion(inv.Sites, inv.Addresses);
  // The inventory is written out first with a writer of its own, because the report takes it as
  // finished JSON text.
  JsonWriter iw;
  inventory::writeJson(iw, inv);
  link::Report r;
  r.Host = "srv-sites";
  r.TS = Instant::now().utc();
  r.Inventory = iw.finish().value();
  JsonWriter w;
  link::writeJson(w, r);
  return w.finish().value();
}

TEST_F(ControlPlaneTest, AReportListingTenThousandSitesIsAcceptedAndReadBackWhole) {
  // No -max-body is given, so the server's default limit has to leave room for a report of this
  // size.
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv-sites", k);
  const std::string body = reportWithSites(10000);
  RecordProperty("report_bytes", std::to_string(body.size()));
  std::cerr << "a report of 10000 sites: " << body.size() << " bytes\n";
  for (int i = 0; i < 2; ++i) {  // the agent sends it again after a failure
    // The body is the same both times, but report() signs each at its own millisecond, so the
    // second is not taken for a replay.
    auto r = report(id, k, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204) << r->body;
  }
  json reports = reportsOf(id);
  ASSERT_EQ(reports.size(), 2u);
  // A plain comparison instead of EXPECT_EQ, which would print both bodies in full when they
  // differ.
  for (const auto& stored : reports) EXPECT_TRUE(stored.at("body").get<std::string>() == body);
}

TEST_F(ControlPlaneTest, ACapturedReportIsRefusedAfterARestart) {
  start();
  MachineKeys k = newKeys();
  const std::string id = enroll("srv01", k);
  // Fixed once for both headers: a second call to nowMs() would give another time and thus a
  // signature the server has not seen.
  const int64_t signedAt = nowMs();
  // Ed25519 signs the same text the same way: the header built twice is one capture.
  ASSERT_EQ(post("/api/v1/report", kReport, krv1(id, k.sk, signedAt, kReport))->status, 204);
  ASSERT_EQ(cp->process().stop(), 0);
  start();
  auto r = post("/api/v1/report", kReport, krv1(id, k.sk, signedAt, kReport));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  // The text matters here, since a server that had lost the machine in the restart would answer
  // 401 as well.
  EXPECT_EQ(r->body, "signature already used");
  EXPECT_EQ(reportsOf(id).size(), 1u);
}

TEST_F(ControlPlaneTest, LookAlikeHostNamesDoNotEnrolBesideTheOriginal) {
  start();
  ASSERT_FALSE(enroll("srv-victim", newKeys()).empty());
  // Two kinds of refusal: a name the server takes for srv-victim gets 409, while an empty name or
  // one with an invisible character is no valid name and gets 400.
  struct Case {
    const char* name;
    std::string host;
    int status;
    std::string body;
  } cases[] = {
      {"upper case", "SRV-VICTIM", 409, "host already enrolled in this fleet"},
      {"trailing blank", "srv-victim ", 409, "host already enrolled in this fleet"},
      {"U+2010 hyphen", "srv\u2010victim", 409, "host already enrolled in this fleet"},
      {"full-width", "\uFF53\uFF52\uFF56\uFF0D\uFF56\uFF49\uFF43\uFF54\uFF49\uFF4D", 409,
       "host already enrolled in this fleet"},
      {"empty", "", 400, "invalid enrolment: host name is empty"},
      {"right-to-left override", "srv-\u202Emitciv", 400,
       "invalid enrolment: host name holds the invisible or control character U+202E"},
      {"zero-width space", "srv-vic\u200Btim", 400,
       "invalid enrolment: host name holds the invisible or control character U+200B"},
  };
  for (const auto& c : cases) {
    // A fresh key each time, because the original's own key could get its identifier back instead
    // of a refusal.
    auto r = post("/api/v1/enroll", enrollBody(c.host, newKeys()), std::string("Bearer ") + kAlphaKey);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
  }
  // Another fleet may have its own srv-victim.
  EXPECT_FALSE(enroll("SRV-VICTIM", newKeys(), kBetaKey).empty());
  // The original in alpha and its namesake in beta; none of the cases above added a machine.
  EXPECT_EQ(inspect("/api/v1/machines").at("machines").size(), 2u);
  auto page = client->Get("/fleet", httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
  ASSERT_TRUE(page);
  // Each name as sent, in a cell that isolates its direction.
  for (const std::string name : {"srv-victim", "SRV-VICTIM"})
    EXPECT_TRUE(std::regex_search(page->body, std::regex("<td dir=\"auto\"><a href=\"[^\"]*\">" + name + "</a>")))
        << name;
}

// The status line and headers of one GET sent from a loopback address of the
// test's choosing: how a second client elsewhere looks to the server.
std::string getFrom(const char* sourceAddress, int port, const std::string& path, const std::string& authorization) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Only the address is chosen. The port stays zero, which lets the kernel pick a free one.
  inet_pton(AF_INET, sourceAddress, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bind has to come before connect, which would otherwise pick the source address itself. On
  // failure the result is empty, and a caller's check of the status line fails.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (fd >= 0) ::close(fd);
    return "";
  }
  // Asking for the connection to be closed is what ends the read loop below, which goes on until
  // the server closes.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: " +
                              authorization + "\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST_F(ControlPlaneTest, RepeatedCredentialFailuresAreSlowedDownPerAddress) {
  start();
  const httplib::Headers wrong{{"Authorization", "Bearer guess"}};
  std::vector<int> statuses;
  std::string retryAfter;
  // Stops at the first 429 that names a wait; 40 is a bound for a server that never sends one.
  for (int i = 0; i < 40 && retryAfter.empty(); ++i) {
    auto r = client->Get("/api/v1/machines", wrong);
    ASSERT_TRUE(r);
    statuses.push_back(r->status);
    if (r->status == 429) {
      retryAfter = r->get_header_value("Retry-After");
      EXPECT_EQ(r->body, "too many failed attempts: retry in " + retryAfter + " s");
    }
  }
  // The first failures are free; the one past them makes the next attempt wait.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 11);
  // Must end the test when it fails, since std::stoi below throws on an empty string.
  ASSERT_FALSE(retryAfter.empty());
  EXPECT_GE(std::stoi(retryAfter), 1);
  // Even the right token waits from that address: the wait is not a hint.
  auto r = client->Get("/api/v1/machines", httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  // From another address it is heard at once.
  std::string other = getFrom("127.0.0.2", cp->port(), "/api/v1/machines", std::string("Bearer ") + kAdmin);
  EXPECT_EQ(other.substr(0, 12), "HTTP/1.1 200") << other;
  // Fleet keys are another credential: enrolment from the first address still works.
  EXPECT_FALSE(enroll("srv01", newKeys()).empty());
  // One log line for the burst, not one per refusal.
  for (int i = 0; i < 3; ++i) client->Get("/api/v1/machines", wrong);
  std::string log = cp->log();
  size_t lines = 0;
  // Counts occurrences: ++at steps past the start of the last match so that find moves on, and
  // npos ends the loop.
  for (size_t at = 0; (at = log.find("credential failures slowed down", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

TEST_F(ControlPlaneTest, ABadAnswerFileIsRefusedAndTheLastGoodAnswerServed) {
  start();
  MachineKeys k = newKeys();
  std::string id = enroll("srv01", k);
  writeAnswer("default.json", R"({"next_report":120})");
  auto r = report(id, k);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const std::string good = r->body;
  // Well-formed JSON whose threshold is a string and not an object with warn and crit, so the file
  // is refused for its content and not its syntax.
  writeAnswer("default.json", R"({"config":{"thresholds":{"cpu":"99/100"}}})");
  for (int i = 0; i < 3; ++i) {
    r = report(id, k);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, good);
    // Neither this answer nor the page below may reveal where the files lie on the server's disk.
    EXPECT_EQ(r->body.find(dir.path()), std::string::npos);
  }
  auto page = client->Get("/fleet", httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
  ASSERT_TRUE(page);
  const size_t problems = page->body.find("id=\"answer-problems\"");
  ASSERT_NE(problems, std::string::npos);
  // The search starts at the block of problems, so the same words earlier on the page do not
  // count.
  EXPECT_NE(page->body.find("default.json", problems), std::string::npos);
  EXPECT_NE(page->body.find("thresholds", problems), std::string::npos);
  EXPECT_EQ(page->body.find(dir.path()), std::string::npos);
  // Three reports met the same bad file, but it should have been logged once.
  std::string log = cp->log();
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("answer file refused", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << "one line per change of the file";
  // Mended: served at once, and the page is clear again.
  writeAnswer("default.json", R"({"next_report":300})");
  r = report(id, k);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"next_report":300})");
  page = client->Get("/fleet", httplib::Headers{{"Authorization", std::string("Bearer ") + kAdmin}});
  ASSERT_TRUE(page);
  // The whole block is gone, not just emptied.
  EXPECT_EQ(page->body.find("answer-problems"), std::string::npos);
}

TEST(ControlPlaneHttps, GeneratesACertificateOnceThatClientsCanTrust) {
  TempDir dir;
  std::string certPath, firstCert;
  // Both rounds use the same folder: the first server has to make the certificate, the second has
  // to find it.
  for (int start = 0; start < 2; ++start) {
    // Without -insecure-http the server speaks HTTPS, and no certificate is named, so it has to
    // provide its own.
    auto s = ControlPlaneServer::Start(dir.path(), {"-fleet-key", "alpha=KST-a"});
    ASSERT_TRUE(s) << s.error().text();
    auto& cp = **s;
    EXPECT_EQ(cp.baseUrl().rfind("https://127.0.0.1:", 0), 0u) << cp.baseUrl();
    ASSERT_FALSE(cp.certPath().empty());
    EXPECT_EQ(cp.certPath(), dir / "cp-data/cert.pem");
    std::string cert = readFile(cp.certPath());
    if (start == 0) firstCert = cert;
    EXPECT_EQ(cert, firstCert) << "the second start keeps the certificate";
    // Mode 0600 for the private key. The mask keeps the nine read, write and execute bits and
    // leaves special bits out of the comparison.
    EXPECT_EQ(std::filesystem::status(dir / "cp-data/key.pem").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    httplib::SSLClient c("127.0.0.1", cp.port());
    // The server's certificate file itself serves as the client's list of trusted authorities.
    c.set_ca_cert_path(cp.certPath().c_str());
    c.enable_server_certificate_verification(true);
    // The first round's machine is still enrolled in the second, so a new key needs a new name:
    // srv0, then srv1.
    MachineKeys k = newKeys();
    auto r = c.Post("/api/v1/enroll", httplib::Headers{{"Authorization", "Bearer KST-a"}},
                    enrollBody("srv" + std::to_string(start), k), "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200) << r->body;

    // A client that does not trust the file is turned away by its own check.
    httplib::SSLClient strict("127.0.0.1", cp.port());
    strict.enable_server_certificate_verification(true);
    strict.set_ca_cert_path("/dev/null");
    EXPECT_FALSE(strict.Get("/api/v1/machines"));
  }
}

TEST(ControlPlaneCommandLine, HelpNamesEveryFlag) {
  TempDir dir;
  auto child = ChildProcess::Start({KORVID_CP_PATH, "-h"}, dir / "err");
  ASSERT_TRUE(child);
  std::string out;
  while (auto line = (*child)->readLine(10s)) out += *line + "\n";
  // readLine also gives nothing after 10 s without a line; the exit code shows that the program
  // really finished.
  EXPECT_EQ((*child)->waitExit(10s), 0);
  // The blanks around the name in the search keep -admin-token from being found inside
  // -admin-token-file.
  for (const char* flag : {"-listen", "-data", "-cert", "-keyfile", "-insecure-http", "-fleet-key", "-keys-file",
                           "-answers", "-fail-status", "-fail-body-bytes", "-max-body", "-max-skew", "-admin-token",
                           "-admin-token-file", "-request-deadline", "-keep-alive"})
    EXPECT_NE(out.find(std::string("  ") + flag + " "), std::string::npos) << flag;
}

// The mode is set after the file is written and closed, and replaces what the umask gave it, so
// the tests do not depend on the umask. It also allows a file that its owner may only read.
void writeSecret(const std::string& path, const std::string& text, std::filesystem::perms mode) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, mode);
}

constexpr auto kOwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

TEST(ControlPlaneCommandLine, UsageErrorsExitWithCode2) {
  TempDir dir;
  // The comment and the empty line are allowed in a keys file, as the next test shows; what is
  // wrong here is the blank inside a fleet name.
  writeSecret(dir / "keys", "# fleets\nalpha=one\n\nbad name=two\n", kOwnerOnly);
  // This file and the next have one read bit more than the owner's, the group's here and the
  // others' there, and either must be enough for a refusal.
  writeSecret(dir / "open-keys", "alpha=one\n", kOwnerOnly | std::filesystem::perms::group_read);
  writeSecret(dir / "open-token", "t\n", kOwnerOnly | std::filesystem::perms::others_read);
  writeSecret(dir / "token-a", "ta\n", kOwnerOnly);
  writeSecret(dir / "token-b", "tb\n", kOwnerOnly);
  // Most cases carry a good -fleet-key, so that a missing key is not what ends the program.
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no fleet key", {"-insecure-http", "-listen", "127.0.0.1:0"}},
      {"unknown flag", {"-fleet-key", "a=b", "-colour"}},
      {"missing value", {"-fleet-key"}},
      {"bad port", {"-fleet-key", "a=b", "-listen", "127.0.0.1:70000"}},
      {"plain HTTP off loopback", {"-fleet-key", "a=b", "-insecure-http", "-listen", "0.0.0.0:0"}},
      {"one key for two fleets", {"-fleet-key", "a=k", "-fleet-key", "b=k"}},
      {"bad line in the keys file", {"-keys-file", dir / "keys"}},
      {"keys file others may read", {"-keys-file", dir / "open-keys"}},
      {"token file others may read", {"-fleet-key", "a=b", "-admin-token-file", dir / "open-token"}},
      {"missing token file", {"-fleet-key", "a=b", "-admin-token-file", dir / "none"}},
      {"bad admin name", {"-fleet-key", "a=b", "-admin-token-file", "al ice=" + (dir / "token-a")}},
      {"one admin name twice",
       {"-fleet-key", "a=b", "-admin-token-file", "x=" + (dir / "token-a"), "-admin-token-file", "x=" + (dir / "token-b")}},
      {"one token for two names",
       {"-fleet-key", "a=b", "-admin-token-file", "x=" + (dir / "token-a"), "-admin-token-file", "y=" + (dir / "token-a")}},
      {"cert without key", {"-fleet-key", "a=b", "-cert", dir / "keys"}},
      {"body bytes without status", {"-fleet-key", "a=b", "-fail-body-bytes", "10"}},
  };
  for (const auto& c : cases) {
    // The data folder is named so that a program that gets as far as creating it stays inside the
    // temporary folder.
    std::vector<std::string> argv = {KORVID_CP_PATH, "-data", dir / "data"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto child = ChildProcess::Start(argv, dir / "err");
    ASSERT_TRUE(child) << c.name;
    // A program that accepted the flags and began to serve would still be running after 10 s;
    // waitExit then gives nothing, which is not 2 either.
    EXPECT_EQ((*child)->waitExit(10s), 2) << c.name << ": " << readFile(dir / "err");
    // ChildProcess::Start empties this file on each run, so the text found here belongs to the
    // present case.
    EXPECT_FALSE(readFile(dir / "err").empty()) << c.name;
  }
}

// Secrets in owner-only files stay out of the process list.
TEST(ControlPlaneCommandLine, KeysAndTokenFilesServe) {
  TempDir dir;
  // The blanks around beta, its equals sign and its key are not part of them: the enrolment below
  // sends plain KST-two and is accepted.
  writeSecret(dir / "keys", "# fleets\nalpha=KST-one\n\n  beta = KST-two  \n", kOwnerOnly);
  // The line end is not part of the token either, as "Bearer t" below is enough.
  writeSecret(dir / "token", "t\n", std::filesystem::perms::owner_read);
  // A path that holds '=' after a '/' is a path, whose token is named "admin".
  writeSecret(dir / "b=c", "u\n", std::filesystem::perms::owner_read);
  auto s = ControlPlaneServer::Start(dir.path(), {"-insecure-http", "-keys-file", dir / "keys", "-admin-token-file",
                                                  "first=" + (dir / "token"), "-admin-token-file", dir / "b=c"});
  ASSERT_TRUE(s) << s.error().text();
  httplib::Client c("127.0.0.1", (*s)->port());
  MachineKeys k = newKeys();
  auto r = c.Post("/api/v1/enroll", httplib::Headers{{"Authorization", "Bearer KST-two"}}, enrollBody("srv01", k),
                  "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = c.Get("/api/v1/machines", httplib::Headers{{"Authorization", "Bearer t"}});
  ASSERT_TRUE(r);
  // Shows both that the first token opens the inspection and that KST-two was read as beta's key.
  EXPECT_EQ(json::parse(r->body)["machines"][0]["fleet"], "beta");
  r = c.Get("/api/v1/machines", httplib::Headers{{"Authorization", "Bearer u"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace korvid::e2e
