/*
 * Reads the Authorization value of a signed report and checks it against the body received.
 * parseKrv1 judges only the form of the header; verifyKrv1 then rebuilds the signed text from the
 * parsed fields and the body, and tests the signature with a key the caller supplies. Until that
 * second step succeeds, the machine name in the header is only a claim.
 */
#include "krv1.h"

#include <sodium.h>

#include <charconv>
#include <chrono>
#include <vector>

#include "base/text.h"

namespace korvid::cp {

namespace {

// The trailing space belongs to the match, so "KRV1" alone or "KRV1x" is not this scheme.
constexpr std::string_view kScheme = "KRV1 ";

Error malformed(const std::string& why) { return Error::New("malformed KRV1 header: " + why); }

}  // namespace

bool isKrv1(std::string_view authorization) { return authorization.substr(0, kScheme.size()) == kScheme; }

Result<Krv1Header> parseKrv1(std::string_view authorization) {
  if (!isKrv1(authorization)) return malformed("not the KRV1 scheme");
  Krv1Header h;
  // Separate flags, because a value cannot show whether it was given: ts=0 equals the default.
  // They also send a repeated parameter to the last branch.
  bool haveMachine = false, haveTs = false, haveSig = false;
  for (const std::string& part : split(authorization.substr(kScheme.size()), ',')) {
    std::string_view p = trimSpace(part);
    // Splits at the first '=' only, so the padding of sig stays in its value: 64 bytes encode to
    // 88 characters ending in "==".
    size_t eq = p.find('=');
    if (eq == std::string_view::npos) return malformed("parameter without '='");
    std::string_view name = p.substr(0, eq), value = p.substr(eq + 1);
    if (name == "machine" && !haveMachine) {
      if (value.empty()) return malformed("empty machine");
      h.machine = std::string(value);
      haveMachine = true;
    } else if (name == "ts" && !haveTs) {
      // For example "007" reads as 7, whose decimal form is "7", so it is refused.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), h.ms);
      // The signed text carries the decimal form; any other spelling could not match it.
      if (ec != std::errc() || end != value.data() + value.size() || std::to_string(h.ms) != value)
        return malformed("bad ts");
      haveTs = true;
    } else if (name == "sig" && !haveSig) {
      size_t len = 0;
      const char* end = nullptr;
      // Decoded bytes are fewer than their base64 characters, so this size is enough.
      std::vector<unsigned char> buf(value.size());
      // Given an end pointer, libsodium stops at a foreign character and still reports success,
      // hence the comparison of end below.
      if (sodium_base642bin(buf.data(), buf.size(), value.data(), value.size(), nullptr, &len, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
          end != value.data() + value.size() || len != h.sig.size())
        return malformed("sig is not 64 bytes of standard base64");
      std::copy(buf.begin(), buf.begin() + len, h.sig.begin());
      haveSig = true;
    } else {
      return malformed("unexpected or repeated parameter " + quote(name));
    }
  }
  if (!haveMachine || !haveTs || !haveSig) return malformed("want machine, ts and sig");
  return h;
}

std::string krv1SignedText(std::string_view machine, int64_t ms, std::string_view body) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  // No newline follows the digest. The signer must build these same bytes, so any change here
  // makes its signatures fail.
  return "KRV1\n" + std::string(machine) + "\n" + std::to_string(ms) + "\n" + hex;
}

Error verifyKrv1(const Krv1Header& h, std::string_view body, const PublicKey& key, int64_t nowMs,
                 Duration maxSkew) {
  // The bounds are inclusive: with a skew of 60000 ms, a stamp exactly one minute off passes and
  // 60001 ms is refused.
  int64_t skewMs = std::chrono::duration_cast<std::chrono::milliseconds>(maxSkew).count();
  // Both bounds stay far from overflow: clocks are near 1.7e12 ms, the skew a flag.
  if (h.ms < nowMs - skewMs || h.ms > nowMs + skewMs) return Error::New("time stamp outside the allowed skew");
  std::string text = krv1SignedText(h.machine, h.ms, body);
  if (crypto_sign_verify_detached(h.sig.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  key.data()) != 0)
    return Error::New("bad signature");
  return {};
}

}  // namespace korvid::cp
