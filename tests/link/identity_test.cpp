/*
 * Checks the machine's identity from key to file: the signed text and Authorization header built
 * from it, its JSON form, its place in the state store, the older standalone file, and the folder
 * that holds it. Signatures are compared with fixed values for a published test key, then verified
 * with libsodium for a freshly made one. The storage tests write good and damaged content by hand
 * and check that unusable content yields an error and leaves the state file as it was.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "link/identity.h"
#include "platform/files/files.h"
#include "support/scratch_dir.h"

namespace korvid::link {
namespace {

// RFC 8032 test key 1: the seed followed by its public key.
Bytes rfcKey() {
  Bytes k(64);
  size_t len = 0;
  const char hex[] =
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  // The count leaves out the literal's closing NUL; the 128 hex digits fill the 64 bytes exactly.
  sodium_hex2bin(k.data(), k.size(), hex, sizeof hex - 1, nullptr, &len, nullptr);
  return k;
}

Instant atMillis(int64_t ms) { return Instant::fromUnixNanos(ms * 1'000'000); }

struct ParsedHeader {
  std::string machine;
  int64_t ts = 0;
  std::string sig;
};

// Splits a header into its fields and fails the test if the form differs. The signature is 88
// characters because 64 bytes make 22 base64 groups of four, the last one padded.
ParsedHeader parseHeader(const std::string& h) {
  static const std::regex re(R"(^KRV1 machine=([^,]*), ts=(-?[0-9]+), sig=([A-Za-z0-9+/=]{88})$)");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(h, m, re)) << h;
  // The expectation above does not stop the test, so a mismatch returns empty fields rather than
  // reading groups that do not exist.
  if (m.empty()) return {};
  return {m[1], std::stoll(m[2]), m[3]};
}

// The lines are a fixed tag, the machine, the time in milliseconds and the SHA-256 of the body in
// hex. A receiver must rebuild them byte for byte, so a trailing line feed would break every
// signature.
TEST(SignedPayload, FourLinesWithoutFinalLineFeed) {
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
  // Ed25519 signatures are deterministic, so the same key and text give the same bytes and can be
  // compared literally.
  EXPECT_EQ(SignReport("m-42", rfcKey(), atMillis(1700000000123), "{\"agent\":\"korvid\"}").value(),
            "KRV1 machine=m-42, ts=1700000000123, "
            "sig=bNaBZ4dOhG4Jo2cGVN1EQWaT2A2RjX1z6KrLHIHNAfQXLOvJbRveK5Pt/z+76kWBm8qHIXS60fuqZ9xKF1xgBw==");
  EXPECT_EQ(SignReport("m-42", rfcKey(), atMillis(-1500), "").value(),
            "KRV1 machine=m-42, ts=-1500, "
            "sig=rUN5ABED/2jRQGCDUczM2MWoJIMSSpB3wTxNi/V4D6CKvMHsUdwO5wfMlXH1fPAkapW7IJqUDsG4Bv4RBnJOAA==");
}

// Times round down, not towards zero: -1'500'000'001 ns gives -1501 ms where plain integer
// division would give -1500, and -1 ns gives -1 rather than 0.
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
    ParsedHeader h = parseHeader(SignReport("m", key, Instant::fromUnixNanos(c.nanos), "x").value());
    EXPECT_EQ(h.ts, c.ms) << c.nanos;
  }
}

TEST(SignReport, SameMillisecondSameHeaderOtherwiseNewSignature) {
  const Bytes key = rfcKey();
  const std::string body = "{\"checks\":null}";
  // The first two instants both fall in millisecond 5000, so their signed texts are identical; the
  // third is millisecond 5001.
  const std::string a = SignReport("m", key, Instant::fromUnixNanos(5'000'100'000), body).value();
  const std::string b = SignReport("m", key, Instant::fromUnixNanos(5'000'900'000), body).value();
  const std::string c = SignReport("m", key, Instant::fromUnixNanos(5'001'000'000), body).value();
  EXPECT_EQ(a, b);
  ParsedHeader ha = parseHeader(a), hc = parseHeader(c);
  EXPECT_NE(ha.ts, hc.ts);
  EXPECT_NE(ha.sig, hc.sig);
}

TEST(NewIdentityKey, SecretHoldsSeedThenPublicKeyAndSigns) {
  Result<IdentityKey> k = NewIdentityKey();
  ASSERT_TRUE(k) << k.error().text();
  ASSERT_EQ(k->PrivateKey.size(), 64u);
  EXPECT_TRUE(std::equal(k->PublicKey.begin(), k->PublicKey.end(), k->PrivateKey.begin() + 32));
  // The seed alone gives back the same pair.
  std::array<uint8_t, 32> pk{};
  std::array<uint8_t, 64> sk{};
  // Reads only the first 32 bytes of the secret, which are the seed.
  crypto_sign_seed_keypair(pk.data(), sk.data(), k->PrivateKey.data());
  EXPECT_EQ(pk, k->PublicKey);

  const std::string body = "{\"agent\":\"korvid\"}";
  ParsedHeader h = parseHeader(SignReport("m-1", k->PrivateKey, atMillis(123456), body).value());
  Result<Bytes> sig = base64Decode(h.sig);
  ASSERT_TRUE(sig);
  // Rebuilt from the parsed header, so the fields must carry exactly the values that were signed.
  const std::string text = signedPayload(h.machine, h.ts, body);
  EXPECT_EQ(crypto_sign_verify_detached(sig->data(), reinterpret_cast<const uint8_t*>(text.data()),
                                        text.size(), k->PublicKey.data()),
            0);

  // A second call must make a new pair, or two machines could share a key.
  Result<IdentityKey> other = NewIdentityKey();
  ASSERT_TRUE(other);
  EXPECT_NE(other->PublicKey, k->PublicKey);
}

using korvid::testing::exists;
using korvid::testing::readBytes;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;

// The machine text is pasted in unescaped, so callers may pass JSON escapes such as \\r for the
// parser to turn into control characters. The key is filler: only its length matters to these
// tests.
std::string identityJson(const std::string& machine, size_t keyBytes) {
  return R"({"machine_id":")" + machine + R"(","private_key":")" + base64Encode(Bytes(keyBytes, 0xab)) +
         "\"}";
}

TEST(IdentityJson, WrittenAndReadBack) {
  const Identity id{"m-42", rfcKey()};
  const std::string text = *encodeJson(id);
  EXPECT_EQ(text, R"({"machine_id":"m-42","private_key":")" + base64Encode(rfcKey()) + "\"}");
  EXPECT_EQ(base64Encode(rfcKey()).size(), 88u);

  Identity back;
  // Names in another case are accepted, and the unknown member is ignored.
  ASSERT_FALSE(readJson(*parseJson(R"({"Machine_ID":"m-42","PRIVATE_KEY":")" + base64Encode(rfcKey()) +
                                   R"(","created":"2024-01-01"})"),
                        back));
  EXPECT_EQ(back.MachineID, "m-42");
  EXPECT_EQ(back.PrivateKey, rfcKey());

  // One of these fails in the parser and the others in readJson, so either refusal counts. The
  // parse result is tested first because a failed one must not be dereferenced.
  for (const char* bad : {R"({"private_key":"not base64"})", R"({"private_key":"QUJD"x})",
                          R"({"machine_id":7})", R"({"private_key":["a"]})", "[]"}) {
    Identity out;
    Result<Json> j = parseJson(bad);
    EXPECT_TRUE(!j || readJson(*j, out)) << bad;
  }
}

TEST(IdentityJson, Completeness) {
  struct Case {
    const char* machine;
    size_t key;
    bool complete;
  };
  // These strings must outlive the table, which keeps only pointers into them.
  const std::string longest(kMaxMachineIDLength, 'a'), tooLong(kMaxMachineIDLength + 1, 'a');
  // A complete identity has a key of exactly 64 bytes and a machine name of 1 to
  // kMaxMachineIDLength characters. Spaces, control characters, commas, equals signs, quotes and
  // non-ASCII letters are refused: the name goes unescaped into the Authorization header, where a
  // comma would end the field and a line break would start another header.
  const Case cases[] = {{"m", 64, true}, {"m", 63, false}, {"m", 65, false}, {"m", 0, false}, {"", 64, false},
                        {"0f3a-Z_9.~!#$%&()*+/:;<>?@[]^`{|}", 64, true}, {longest.c_str(), 64, true},
                        {tooLong.c_str(), 64, false}, {"m\\r\\nX-Injected: yes", 64, false},
                        {"m 1", 64, false}, {"m\\t1", 64, false}, {"m,1", 64, false}, {"m=1", 64, false},
                        {"m\\\"1", 64, false}, {"m'1", 64, false}, {"m\\u00e91", 64, false},
                        {"m\\u007f", 64, false}, {"m\\u00001", 64, false}};
  for (const Case& c : cases) {
    Identity id;
    ASSERT_FALSE(readJson(*parseJson(identityJson(c.machine, c.key)), id));
    EXPECT_EQ(complete(id), c.complete) << c.machine << " " << c.key;
  }
}

TEST(IdentityState, KeptAtOnceAndReadBack) {
  ScratchDir dir;
  const std::string path = dir.path("state/korvid.json");
  Result<state::StatePtr> store = state::OpenState(path);
  ASSERT_TRUE(store);
  // Nothing stored is a success holding no value, distinct from the error given for a damaged
  // section.
  Result<std::optional<Identity>> none = IdentityFromState(*store);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  ASSERT_FALSE(SaveIdentityState(*store, Identity{"m-42", rfcKey()}));
  Result<state::StatePtr> reopened = state::OpenState(path);  // written at once
  ASSERT_TRUE(reopened);
  Result<std::optional<Identity>> found = IdentityFromState(*reopened);
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->MachineID, "m-42");
  EXPECT_EQ((*found)->PrivateKey, rfcKey());

  // Without a store there is nothing to find and nothing to keep.
  EXPECT_FALSE(SaveIdentityState(nullptr, Identity{"m", rfcKey()}));
  EXPECT_FALSE(IdentityFromState(nullptr)->has_value());
}

TEST(IdentityState, UnusableSectionStopsTheAgentAndTouchesNothing) {
  // Each section is valid JSON, so OpenState accepts the file and the fault only appears when the
  // identity is read: a short key, an empty name, a line break in the name, bad base64, and two
  // values that are not objects.
  for (const std::string& section :
       {identityJson("m", 63), identityJson("", 64), identityJson("m1\\r\\nX-Injected: yes", 64),
        std::string(R"({"private_key":"%%%"})"),
        std::string(R"("m-42")"), std::string("[]")}) {
    ScratchDir dir;
    const std::string path = dir.path("korvid.json");
    const std::string content = "{\n  \"identity\": " + section + "\n}";
    writeBytes(path, content);
    Result<state::StatePtr> store = state::OpenState(path);
    ASSERT_TRUE(store) << section;
    Result<std::optional<Identity>> id = IdentityFromState(*store);
    // This has to be an error and not an empty result, which would look like a machine that has no
    // identity yet.
    ASSERT_FALSE(id) << section;
    EXPECT_TRUE(is(id.error(), state::ErrStateUnreadable()));
    EXPECT_EQ(id.error().text(), "fichier d'état de l'agent illisible : identité incomplète ou illisible");
    // The damaged file must stay byte for byte as found.
    EXPECT_EQ(readBytes(path), content);
  }
}

TEST(LoadIdentity, OlderFile) {
  ScratchDir dir;
  const std::string path = dir.path("identity");
  Result<Identity> missing = LoadIdentity(path);
  ASSERT_FALSE(missing);
  // A missing file keeps its own error kind, so a caller can tell it from a file that exists but
  // cannot be used.
  EXPECT_TRUE(is(missing.error(), platform::ErrNotExist())) << missing.error().text();

  // The closing brace is missing. Only the start of the message is compared, as the parser's
  // detail follows it.
  writeBytes(path, "{\"machine_id\": \"m-1\"");
  Result<Identity> broken = LoadIdentity(path);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text().rfind("identité " + path + " illisible : json: ", 0), 0u)
      << broken.error().text();

  // Parses well but holds a key one byte too long, so it gets the message for an incomplete
  // identity instead.
  writeBytes(path, identityJson("m-1", 65));
  Result<Identity> partial = LoadIdentity(path);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().text(), "identité " + path + " incomplète");

  // A complete identity, one byte past the bound: the agent must stop.
  std::string large = identityJson("m-1", 64);
  // Trailing spaces keep the JSON valid, so the size alone causes the refusal.
  large.resize(kMaxIdentityFileBytes + 1, ' ');
  writeBytes(path, large);
  Result<Identity> tooLarge = LoadIdentity(path);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(is(tooLarge.error(), state::ErrStateUnreadable()));
  EXPECT_EQ(tooLarge.error().text(),
            "fichier d'état de l'agent illisible : identité " + path + " illisible : plus de 65536 octets");
  // Now exactly 65536 bytes, which is still accepted: the bound is inclusive.
  large.pop_back();
  writeBytes(path, large);
  EXPECT_TRUE(LoadIdentity(path)) << "at the bound";

  const std::string good = identityJson("m-1", 64);
  writeBytes(path, good);
  Result<Identity> id = LoadIdentity(path);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(id->MachineID, "m-1");
  EXPECT_EQ(readBytes(path), good);  // read, never rewritten
}

TEST(PrepareIdentityDir, CreatesTheFolderAndLeavesNothingBehind) {
  ScratchDir dir;
  const std::string identity = dir.path("ProgramData/Kestrelon/korvid/identity");
  ASSERT_FALSE(PrepareIdentityDir(identity));
  const std::filesystem::path folder = std::filesystem::path(identity).parent_path();
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  // Whatever the call may write to try the folder must be gone when it returns.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  ASSERT_FALSE(PrepareIdentityDir(identity));  // again, on the existing folder

  // A folder that cannot be made: its parent is a file.
  writeBytes(dir.path("blocker"), "x");
  // The returned Error is true on failure, and no part of the path may have been created under the
  // blocking file.
  EXPECT_TRUE(PrepareIdentityDir(dir.path("blocker/korvid/identity")));
  EXPECT_FALSE(exists(dir.path("blocker/korvid")));
}

}  // namespace
}  // namespace korvid::link
