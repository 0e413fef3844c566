// Report signatures checked by OpenSSL's Ed25519, a second implementation that
// shares no code with the signer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <regex>

#include "link/identity.h"

namespace korvid::link {
namespace {

// What the control plane does: rebuild the signed text from the header and the
// body it received, and verify it with the public key kept at enrolment.
bool verifyLikeTheReceiver(const std::string& header, const std::string& body,
                           const std::array<uint8_t, 32>& publicKey) {
  // The whole header must match. A machine name may be empty but can't hold a comma, since the
  // comma ends the field, and the signature is any run without spaces, so its real form is settled
  // by the decoding below.
  static const std::regex re(R"(^KRV1 machine=([^,]*), ts=(-?[0-9]+), sig=(\S+)$)");
  std::smatch m;
  if (!std::regex_match(header, m, re)) return false;
  Result<Bytes> sig = base64Decode(m[3].str());
  // An Ed25519 signature is exactly 64 bytes; anything else is turned down before OpenSSL sees it.
  if (!sig || sig->size() != 64) return false;
  // The text is built from the header's own machine and time, so a header changed after signing
  // gives another text and the signature no longer fits.
  const std::string text = signedPayload(m[1].str(), std::stoll(m[2].str()), body);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !md) return false;
  // The digest argument stays null because Ed25519 does its own hashing and OpenSSL takes no
  // separate digest for it.
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Ed25519 is verified in one call over the whole text. Failure may be 0 or negative, so only 1
  // counts as valid.
  return EVP_DigestVerify(md.get(), sig->data(), sig->size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

const char* const kReportBody =
    R"({"agent":"korvid","version":"0.6.0","host":"SRV-01","os":"windows","elevated":true,)"
    R"("ts":"2025-03-07T22:15:00.5+01:00","checks":[{"id":"cpu","type":"cpu","status":"ok",)"
    R"("value":12.5,"unit":"%","msg":"Processeur à 12.5 %","ts":"2025-03-07T22:14:58+01:00"}],)"
    R"("config_version":"0b74f037b543"})";

TEST(SignReportOpenSSL, ReceiverAcceptsOnlyTheSignedBody) {
  Result<IdentityKey> k = NewIdentityKey();
  ASSERT_TRUE(k) << k.error().text();
  const std::string body = kReportBody;
  // A present-day time, the epoch itself and one day before it, so the minus sign in ts is covered
  // too.
  for (int64_t ms : {int64_t{1741381200500}, int64_t{0}, int64_t{-86400000}}) {
    const std::string header =
        SignReport("3f2a9c", k->PrivateKey, Instant::fromUnixNanos(ms * 1'000'000), body);
    EXPECT_TRUE(verifyLikeTheReceiver(header, body, k->PublicKey)) << header;

    std::string altered = body;
    // The first "12.5" is the check's value, which becomes 92.5: one byte differs and the length
    // stays the same.
    altered[altered.find("12.5")] = '9';
    EXPECT_FALSE(verifyLikeTheReceiver(header, altered, k->PublicKey));
    std::string otherTime = std::regex_replace(header, std::regex("ts=-?[0-9]+"), "ts=7");
    EXPECT_FALSE(verifyLikeTheReceiver(otherTime, body, k->PublicKey));
  }
  // An empty body must verify as well; one nanosecond after the epoch is sent as ts=0.
  EXPECT_TRUE(verifyLikeTheReceiver(
      SignReport("3f2a9c", k->PrivateKey, Instant::fromUnixNanos(1), ""), "", k->PublicKey));
}

}  // namespace
}  // namespace korvid::link
