// A machine as the fleet tests need it: a key pair made here, its enrolment
// body, and KRV1 signatures made from the header's published recipe rather
// than with the server's own code.
#pragma once

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace korvid::e2e {

struct TestMachine {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id;       // once enrolled
  int64_t lastMs = 0;   // each signature at a millisecond of its own

  TestMachine() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }

  static std::string base64(const unsigned char* p, size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  }

  std::string publicKey() const { return base64(pk, sizeof pk); }

  // "KRV1 machine=…, ts=…, sig=…" over "KRV1\n<id>\n<ms>\n<hex sha-256 of body>".
  std::string sign(const std::string& body) {
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    lastMs = std::max(now, lastMs + 1);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    const std::string text = "KRV1\n" + id + "\n" + std::to_string(lastMs) + "\n" + hex;
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    return "KRV1 machine=" + id + ", ts=" + std::to_string(lastMs) + ", sig=" + base64(sig, sizeof sig);
  }
};

}  // namespace korvid::e2e
