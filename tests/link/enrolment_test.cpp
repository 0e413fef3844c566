#include "link/enrolment.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "link/push.h"
#include "platform/files/files.h"
#include "support/scratch_dir.h"

namespace korvid::link {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;

// Answers each enrolment with the next scripted outcome and records, for every
// request, the public key it carried and whether the state file on disk held
// that key's pending identity at the moment of sending.
class EnrolTransport : public platform::HttpClient {
 public:
  explicit EnrolTransport(std::string statePath) : statePath_(std::move(statePath)) {}
  std::vector<Result<HttpResponse>> outcomes;
  std::vector<std::string> publicKeys;
  std::vector<bool> keptBeforeSending;

  Result<HttpResponse> Do(const ContextPtr&, const HttpRequest& req) override {
    Result<Json> body = parseJson(req.body);
    const std::string pub = body ? body->value("public_key", "") : "";
    publicKeys.push_back(pub);
    Result<std::string> onDisk = platform::readFile(statePath_);
    bool kept = false;
    if (onDisk) {
      Result<state::StatePtr> st = state::OpenState(statePath_);
      Identity pending;
      kept = st && state::Get(*st, std::string(kPendingIdentitySection), pending) &&
             pending.PrivateKey.size() == 64 &&
             base64Encode(Bytes(pending.PrivateKey.begin() + 32, pending.PrivateKey.end())) == pub;
    }
    keptBeforeSending.push_back(kept);
    Result<HttpResponse> r = outcomes.front();
    outcomes.erase(outcomes.begin());
    return r;
  }

 private:
  std::string statePath_;
};

HttpResponse answer(int status, std::string body) { return HttpResponse{status, {}, std::move(body), false, {}}; }

Result<Identity> attempt(KeptEnrolment& e, EnrolTransport& t) {
  return e.attempt(Context::background(), t, "https://cp.example.com/api/v1/enroll", "fleet-secret", "SRV-01");
}

// The answer is lost (transport failure, or a crash before the identity was
// stored): the next attempt, in this run or the next, sends the same key,
// which was on disk before it ever left.
TEST(KeptEnrolment, KeyOnDiskBeforeSendingAndSameKeyOnEveryAttempt) {
  testing::ScratchDir dir;
  const std::string path = dir.path("korvid.json");
  EnrolTransport t(path);
  t.outcomes = {Error::New("connexion refusée"), answer(200, R"({"machine_id":"m-1"})"),
                answer(200, R"({"machine_id":"m-1"})")};
  {
    Result<state::StatePtr> st = state::OpenState(path);
    ASSERT_TRUE(st);
    KeptEnrolment e(*st);
    EXPECT_FALSE(attempt(e, t));
    Result<Identity> id = attempt(e, t);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(id->MachineID, "m-1");
    // The process dies here: the identity never reaches the state.
  }
  Result<state::StatePtr> st = state::OpenState(path);
  ASSERT_TRUE(st);
  KeptEnrolment e(*st);
  Result<Identity> id = attempt(e, t);
  ASSERT_TRUE(id) << id.error().text();
  ASSERT_EQ(t.publicKeys.size(), 3u);
  EXPECT_EQ(t.publicKeys[0].size(), 44u);
  EXPECT_EQ(t.publicKeys[1], t.publicKeys[0]);
  EXPECT_EQ(t.publicKeys[2], t.publicKeys[0]);
  EXPECT_EQ(t.keptBeforeSending, (std::vector<bool>{true, true, true}));

  // Once stored, the identity is what the state holds and the pending key is gone.
  ASSERT_FALSE(SaveIdentityState(*st, *id));
  Result<state::StatePtr> reopened = state::OpenState(path);
  ASSERT_TRUE(reopened);
  Result<std::optional<Identity>> kept = IdentityFromState(*reopened);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->MachineID, "m-1");
  EXPECT_EQ((*kept)->PrivateKey, id->PrivateKey);
  Identity pending;
  EXPECT_FALSE(state::Get(*reopened, std::string(kPendingIdentitySection), pending) && !pending.PrivateKey.empty());
}

// A key that cannot be written is not sent; the next attempt writes it first.
TEST(KeptEnrolment, KeyNotWrittenIsNotSent) {
  testing::ScratchDir dir;
  const std::string folder = dir.path("state");
  const std::string path = folder + "/korvid.json";
  Result<state::StatePtr> st = state::OpenState(path);
  ASSERT_TRUE(st) << st.error().text();
  testing::writeBytes(folder, "a file where the folder should be");
  EnrolTransport t(path);
  t.outcomes = {answer(200, R"({"machine_id":"m-2"})")};
  KeptEnrolment e(*st);
  Result<Identity> refused = attempt(e, t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("clé de la machine non conservée, enrôlement différé : ", 0), 0u)
      << refused.error().text();
  EXPECT_TRUE(t.publicKeys.empty());

  std::filesystem::remove(folder);
  std::filesystem::create_directories(folder);
  Result<Identity> id = attempt(e, t);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(t.keptBeforeSending, std::vector<bool>{true});
}

}  // namespace
}  // namespace korvid::link
