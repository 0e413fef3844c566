// The identity record, its JSON form, and where it is read from and kept.
#include "link/identity.h"

namespace korvid::link {

bool complete(const Identity& id) { return !id.MachineID.empty() && id.PrivateKey.size() == 64; }

void writeJson(JsonWriter& w, const Identity& id) {
  w.beginObject();
  w.key("machine_id");
  w.string(id.MachineID);
  w.key("private_key");
  if (id.PrivateKey.empty())
    w.null();
  else
    w.string(base64Encode(id.PrivateKey));
  w.endObject();
}

Error readJson(const Json& j, Identity& id) {
  if (Error e = expectObject(j, "identity")) return e;
  if (j.is_null()) return {};
  if (Error e = readMember(j, "machine_id", id.MachineID)) return e;
  std::optional<std::string> key;
  if (Error e = readMember(j, "private_key", key)) return e;
  if (key) {
    Result<Bytes> bytes = base64Decode(*key);
    if (!bytes) return Error::Wrap("private_key: " + bytes.error().text(), bytes.error());
    id.PrivateKey = std::move(*bytes);
  }
  return {};
}

}  // namespace korvid::link
