// The machine's identity on the control plane (its identifier and Ed25519 key),
// where it is kept, and the KRV1 signature that every report carries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/instant.h"
#include "base/json.h"
#include "base/json_read.h"
#include "link/crypto.h"
#include "state/state.h"

namespace korvid::link {

// The scheme tag that opens the signed text and the Authorization value.
inline constexpr std::string_view kSignatureScheme = "KRV1";

struct Identity {
  std::string MachineID;
  Bytes PrivateKey;  // seed (32 bytes) followed by the public key (32 bytes)
};

// The longest machine identifier the agent accepts.
inline constexpr size_t kMaxMachineIDLength = 128;

// Whether text can serve as a machine identifier: 1 to kMaxMachineIDLength
// printable ASCII characters, without blanks, commas, "=" or quotes. The
// identifier goes into the signed text and the Authorization header, where any
// other character could end the value early or start another field.
bool validMachineID(std::string_view id);

// An identity the agent can sign with: a valid identifier and a 64-byte key.
// The key is not checked against its public half.
bool complete(const Identity& id);

void writeJson(JsonWriter& w, const Identity& id);
Error readJson(const Json& j, Identity& id);

// The state section that holds the identity.
inline constexpr std::string_view kIdentitySection = "identity";
// The section holding the key of an enrolment not yet answered, as an identity
// without machine identifier (see KeptEnrolment). "identity" is left alone
// until the enrolment is complete, so that every reader of it, older agents
// included, still finds a complete identity or none.
inline constexpr std::string_view kPendingIdentitySection = "pending_identity";

// The identity kept in the state store; nothing when the section is absent. A
// section that does not decode into a complete identity is an error wrapping
// ErrStateUnreadable: the agent stops rather than enrol the machine again.
Result<std::optional<Identity>> IdentityFromState(const state::StatePtr& store);

// The largest older identity file read: the record is a few hundred bytes.
inline constexpr size_t kMaxIdentityFileBytes = size_t{64} << 10;

// The identity held in the older standalone file. Something other than a
// regular file (a FIFO is refused without waiting on it) or a file longer than
// kMaxIdentityFileBytes gives an error wrapping ErrStateUnreadable; another
// read failure is returned unchanged (ErrNotExist for a missing file). The file
// is never written.
Result<Identity> LoadIdentity(const std::string& path);

// Secures the folder of the identity path and proves it writable with a
// throwaway file, so that an enrolment is only attempted when its result can
// be kept.
Error PrepareIdentityDir(const std::string& identityPath);

// Stores the identity in its section and writes the state file at once; a
// pending enrolment key is dropped by the same write.
Error SaveIdentityState(const state::StatePtr& store, const Identity& id);

struct IdentityKey {
  std::array<uint8_t, 32> PublicKey{};
  Bytes PrivateKey;  // 64 bytes: seed then public key
};

// A fresh Ed25519 key pair from the system's random source.
Result<IdentityKey> NewIdentityKey();

// The four lines that are signed: scheme, machine, milliseconds, body digest.
std::string signedPayload(std::string_view machineID, int64_t unixMillis, std::string_view body);

// The Authorization value "KRV1 machine=…, ts=…, sig=…" for this body signed at
// this time. The key must be 64 bytes (see complete()). An error when libsodium
// cannot start.
Result<std::string> SignReport(std::string_view machineID, const Bytes& privateKey,
                               const Instant& at, std::string_view body);

}  // namespace korvid::link
