/*
 * Checks how a report is signed, from the text that is signed up to a freshly made key. A fixed
 * key gives signatures that can be compared character by character, because Ed25519 signs the same
 * text with the same key identically. The tests on time and on new keys take the header apart with
 * parseHeader, and the last one rebuilds the signed text from those parts and verifies it with
 * libsodium.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "link/identity.h"

namespace korvid::link {
namespace {

// RFC 8032 test key 1: the seed followed by its public key.
Bytes rfcKey() {
  Bytes k(64);
  size_t len = 0;
  const char hex[] =
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  // The 128 hex digits fill the 64 bytes exactly; sizeof counts the literal's final NUL, hence the
  // minus one.
  sodium_hex2bin(k.data(), k.size(), hex, sizeof hex - 1, nullptr, &len, nullptr);
  return k;
}

Instant atMillis(int64_t ms) { return Instant::fromUnixNanos(ms * 1'000'000); }

struct ParsedHeader {
  std::string machine;
  int64_t ts = 0;
  std::string sig;
};

ParsedHeader parseHeader(const std::string& h) {
  // 64 signature bytes make 88 base64 characters: 21 full groups of three and one byte over give
  // 22 groups of four, padding included.
  static const std::regex re(R"(^KRV1 machine=([^,]*), ts=(-?[0-9]+), sig=([A-Za-z0-9+/=]{88})$)");
  std::smatch m;
  // EXPECT rather than ASSERT, which can't be used in a function that returns a value. After a
  // mismatch m is empty, and the default header goes back to the caller.
  EXPECT_TRUE(std::regex_match(h, m, re)) << h;
  if (m.empty()) return {};
  return {m[1], std::stoll(m[2]), m[3]};
}

TEST(SignedPayload, FourLinesWithoutFinalLineFeed) {
  // The body itself isn't in the text; its SHA-256 in hex stands as the last line, so the text
  // stays short whatever the body's size.
  EXPECT_EQ(signedPayload("m-42", 1700000000123, "{\"agent\":\"korvid\"}"),
            "KRV1\nm-42\n1700000000123\n"
            "fb7e4303271875b168eb7f54060580b43ce36d52d49dde19da7a6c219fe92f39");
  // An empty body ends with the digest of zero bytes.
  EXPECT_EQ(signedPayload("m", 0, ""),
            "KRV1\nm\n0\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Signatures made by the openssl command line over the same texts with the same
// key, so the header is checked against a second implementation of Ed25519.
TEST(SignReport, MatchesAnIndependentSigner) {
  EXPECT_EQ(SignReport("m-42", rfcKey(), atMillis(1700000000123), "{\"agent\":\"korvid\"}"),
            "KRV1 machine=m-42, ts=1700000000123, "
            "sig=bNaBZ4dOhG4Jo2cGVN1EQWaT2A2RjX1z6KrLHIHNAfQXLOvJbRveK5Pt/z+76kWBm8qHIXS60fuqZ9xKF1xgBw==");
  // A time before the epoch keeps its minus sign in the header and in the signed text.
  EXPECT_EQ(SignReport("m-42", rfcKey(), atMillis(-1500), ""),
            "KRV1 machine=m-42, ts=-1500, "
            "sig=rUN5ABED/2jRQGCDUczM2MWoJIMSSpB3wTxNi/V4D6CKvMHsUdwO5wfMlXH1fPAkapW7IJqUDsG4Bv4RBnJOAA==");
}

// Nanoseconds are rounded towards the past, not towards zero: -1'500'000'001 ns is -1500.000001 ms
// and must give -1501, where plain integer division would give -1500.
TEST(SignReport, TimeIsWholeMillisecondsCountedDownwards) {
  const Bytes key = rfcKey();
  struct Case {
    int64_t nanos;
    int64_t ms;
  } cases[] = {
      {1'700'000'000'123'999'999, 1'700'000'000'123},  // sub-millisecond part dropped
      {0, 0},
      {-1, -1},  // just before the epoch is already the millisecond before
      {-1'000'000, -1},
      {-1'500'000'001, -1501},
  };
  for (const Case& c : cases) {
    ParsedHeader h = parseHeader(SignReport("m", key, Instant::fromUnixNanos(c.nanos), "x"));
    EXPECT_EQ(h.ts, c.ms) << c.nanos;
  }
}

TEST(SignReport, SameMillisecondSameHeaderOtherwiseNewSignature) {
  const Bytes key = rfcKey();
  const std::string body = "{\"checks\":null}";
  // The first two times both fall in millisecond 5000, the third is exactly 5001.
  const std::string a = SignReport("m", key, Instant::fromUnixNanos(5'000'100'000), body);
  const std::string b = SignReport("m", key, Instant::fromUnixNanos(5'000'900'000), body);
  const std::string c = SignReport("m", key, Instant::fromUnixNanos(5'001'000'000), body);
  EXPECT_EQ(a, b);
  ParsedHeader ha = parseHeader(a), hc = parseHeader(c);
  EXPECT_NE(ha.ts, hc.ts);
  EXPECT_NE(ha.sig, hc.sig);
}

TEST(NewIdentityKey, SecretHoldsSeedThenPublicKeyAndSigns) {
  Result<IdentityKey> k = NewIdentityKey();
  ASSERT_TRUE(k) << k.error().text();
  // An assertion that stops the test, because the next line reads bytes 32 to 63.
  ASSERT_EQ(k->PrivateKey.size(), 64u);
  EXPECT_TRUE(std::equal(k->PublicKey.begin(), k->PublicKey.end(), k->PrivateKey.begin() + 32));
  // The seed alone gives back the same pair.
  std::array<uint8_t, 32> pk{};
  std::array<uint8_t, 64> sk{};
  // libsodium reads only the first 32 bytes here, the seed, and derives both keys from it.
  crypto_sign_seed_keypair(pk.data(), sk.data(), k->PrivateKey.data());
  EXPECT_EQ(pk, k->PublicKey);

  const std::string body = "{\"agent\":\"korvid\"}";
  ParsedHeader h = parseHeader(SignReport("m-1", k->PrivateKey, atMillis(123456), body));
  Result<Bytes> sig = base64Decode(h.sig);
  ASSERT_TRUE(sig);
  // Rebuilt from the parsed header, so this also shows that the header carries all that a receiver
  // needs besides the body and the public key.
  const std::string text = signedPayload(h.machine, h.ts, body);
  EXPECT_EQ(crypto_sign_verify_detached(sig->data(), reinterpret_cast<const uint8_t*>(text.data()),
                                        text.size(), k->PublicKey.data()),
            0);

  Result<IdentityKey> other = NewIdentityKey();
  ASSERT_TRUE(other);
  EXPECT_NE(other->PublicKey, k->PublicKey);
}

}  // namespace
}  // namespace korvid::link
