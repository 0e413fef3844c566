// Ed25519 keys and the KRV1 report signature.
#include <sodium.h>

#include <algorithm>
#include <chrono>

#include "link/identity.h"

namespace korvid::link {

Result<IdentityKey> NewIdentityKey() {
  if (Error e = ensureSodium()) return e;
  IdentityKey k;
  k.PrivateKey.resize(crypto_sign_SECRETKEYBYTES);
  if (crypto_sign_keypair(k.PublicKey.data(), k.PrivateKey.data()) != 0)
    return Error::New("génération de la clé Ed25519 impossible");
  return k;
}

std::string signedPayload(std::string_view machineID, int64_t unixMillis, std::string_view body) {
  std::string out(kSignatureScheme);
  out += '\n';
  out += machineID;
  out += '\n';
  out += std::to_string(unixMillis);
  out += '\n';
  out += hexLower(sha256(body));
  return out;
}

Result<std::string> SignReport(std::string_view machineID, const Bytes& privateKey,
                               const Instant& at, std::string_view body) {
  if (Error e = ensureSodium()) return e;
  // Whole milliseconds counted downwards, so an instant just before the epoch is
  // -1 rather than 0 (the receiver only reuses the number it is given).
  const int64_t ms = std::chrono::floor<std::chrono::milliseconds>(at.timePoint())
                         .time_since_epoch()
                         .count();
  const std::string payload = signedPayload(machineID, ms, body);
  // Callers sign with complete identities only; a key of another length is
  // copied into a full-size buffer so that it can never be read past its end.
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> key{};
  std::copy_n(privateKey.begin(), std::min(privateKey.size(), key.size()), key.begin());
  std::array<uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), key.data());
  sodium_memzero(key.data(), key.size());
  std::string out(kSignatureScheme);
  out += " machine=";
  out += machineID;
  out += ", ts=";
  out += std::to_string(ms);
  out += ", sig=";
  out += base64Encode(sig.data(), sig.size());
  return out;
}

}  // namespace korvid::link
