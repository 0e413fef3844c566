// Report signatures checked by OpenSSL's Ed25519, a second implementation that
// shares no code with the signer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <regex>

#include "link/identity.h"
#include "link/push.h"

namespace korvid::link {
namespace {

// What the control plane does: rebuild the signed text from the header and the
// body it received, and verify it with the public key kept at enrolment.
bool verifyLikeTheReceiver(const std::string& header, const std::string& body,
                           const std::array<uint8_t, 32>& publicKey) {
  // The machine name runs up to the first comma, so a name holding one would not match. The time
  // may be negative.
  static const std::regex re(R"(^KRV1 machine=([^,]*), ts=(-?[0-9]+), sig=(\S+)$)");
  std::smatch m;
  if (!std::regex_match(header, m, re)) return false;
  Result<Bytes> sig = base64Decode(m[3].str());
  if (!sig || sig->size() != 64) return false;
  // The text is rebuilt from the received values, so a change to the machine, the time or the body
  // gives another text and the signature fails. signedPayload is the signer's own function; its
  // exact layout is pinned by literal texts in identity_test.cpp.
  const std::string text = signedPayload(m[1].str(), std::stoll(m[2].str()), body);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !md) return false;
  // Ed25519 does its own hashing, so the digest argument must be null, and the message is passed
  // in one EVP_DigestVerify call.
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a valid signature; a mismatch gives 0 and other errors may be negative, so the
  // result must not be used as a plain truth value.
  return EVP_DigestVerify(md.get(), sig->data(), sig->size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// Holds text that is awkward in JSON, namely an accent, angle brackets and an ampersand, besides
// fractions and a detail map, so the signed bytes must be exactly the encoded ones.
Report realReport() {
  Report r;
  r.Host = "SRV-01";
  r.Elevated = true;
  r.TS = Instant::fromUnixNanos(1741381200500000000, 3600);
  monitor::Check cpu;
  cpu.ID = "cpu";
  cpu.Type = "cpu";
  cpu.Value = 12.5;
  cpu.Unit = "%";
  cpu.Msg = "Processeur à 12.5 % <normal> & stable";
  cpu.TS = r.TS;
  monitor::Check disk = cpu;
  disk.ID = "disk:C:";
  disk.Type = "disk";
  disk.status = monitor::Status::Warn;
  disk.Value = 91.25;
  disk.Detail = monitor::DetailMap{{"free", "12.0 Go"}, {"days_left", "3.2 jour(s)"}};
  r.Checks = {cpu, disk};
  r.ConfigVersion = "0b74f037b543";
  return r;
}

// Keeps what PushReport sends.
class Capture : public platform::HttpClient {
 public:
  platform::HttpRequest last;
  Result<platform::HttpResponse> Do(const ContextPtr&, const platform::HttpRequest& req) override {
    last = req;
    // A 204 answer lets PushReport finish as a success.
    return platform::HttpResponse{204, {}, "", false, {}};
  }
};

std::string header(const platform::HttpRequest& req, const std::string& name) {
  for (const auto& h : req.headers)
    if (h.name == name) return h.value;
  // An absent header gives an empty string, which verifyLikeTheReceiver refuses.
  return "";
}

TEST(SignReportOpenSSL, ReceiverAcceptsOnlyTheSignedBody) {
  Result<IdentityKey> k = NewIdentityKey();
  ASSERT_TRUE(k) << k.error().text();
  const std::string body = *encodeJson(realReport());
  // A time with a half second, the epoch itself, and one day before it.
  for (int64_t ms : {int64_t{1741381200500}, int64_t{0}, int64_t{-86400000}}) {
    const std::string header =
        SignReport("3f2a9c", k->PrivateKey, Instant::fromUnixNanos(ms * 1'000'000), body).value();
    EXPECT_TRUE(verifyLikeTheReceiver(header, body, k->PublicKey)) << header;

    std::string altered = body;
    // Turns the first 12.5 into 92.5: still the same length, but no longer what was signed.
    altered[altered.find("12.5")] = '9';
    EXPECT_FALSE(verifyLikeTheReceiver(header, altered, k->PublicKey));
    // Only the time changes and the old signature stays, which shows that the time is covered by
    // it.
    std::string otherTime = std::regex_replace(header, std::regex("ts=-?[0-9]+"), "ts=7");
    EXPECT_FALSE(verifyLikeTheReceiver(otherTime, body, k->PublicKey));
  }
  EXPECT_TRUE(verifyLikeTheReceiver(
      SignReport("3f2a9c", k->PrivateKey, Instant::fromUnixNanos(1), "").value(), "", k->PublicKey));
}

TEST(SignReportOpenSSL, PushedReportVerifies) {
  Result<IdentityKey> k = NewIdentityKey();
  ASSERT_TRUE(k);
  Capture transport;
  ASSERT_TRUE(PushReport(Context::background(), transport, "https://cp.example.com/api/v1/report",
                         "fleet", Identity{"3f2a9c", k->PrivateKey}, realReport()));
  // Verifies the body as sent, not a second encoding of the report.
  EXPECT_TRUE(verifyLikeTheReceiver(header(transport.last, "Authorization"), transport.last.body,
                                    k->PublicKey));
  Result<IdentityKey> other = NewIdentityKey();
  ASSERT_TRUE(other);
  EXPECT_FALSE(verifyLikeTheReceiver(header(transport.last, "Authorization"), transport.last.body,
                                     other->PublicKey));
}

}  // namespace
}  // namespace korvid::link
