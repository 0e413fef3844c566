// The identity record, its JSON form, and where it is read from and kept.
#include "link/identity.h"

#include <sodium.h>

#include "base/json_record.h"
#include "link/key_text.h"
#include "platform/files/file_read.h"
#include "platform/files/files.h"
#include "platform/files/path.h"

namespace korvid::link {

bool validMachineID(std::string_view id) {
  if (id.empty() || id.size() > kMaxMachineIDLength) return false;
  for (char c : id)
    if (c <= ' ' || c > '~' || c == ',' || c == '=' || c == '"' || c == '\'') return false;
  return true;
}

bool complete(const Identity& id) { return validMachineID(id.MachineID) && id.PrivateKey.size() == 64; }

template <RecordOf<Identity> R, class Members>
void jsonMembers(R& id, Members& m) {
  m("machine_id", id.MachineID);
  m("private_key", viewAs<Base64>(id.PrivateKey), written::nullWhenEmpty);
}

void writeJson(JsonWriter& w, const Identity& id) { writeRecord(w, id); }

Error readJson(const Json& j, Identity& id) { return readRecord(j, "identity", id); }

namespace {

Error decodeIdentity(std::string_view text, Identity& id) {
  Result<Json> j = parseJson(text);
  if (!j) return j.error();
  return readJson(*j, id);
}

}  // namespace

Result<std::optional<Identity>> IdentityFromState(const state::StatePtr& store) {
  std::optional<std::string> text = state::raw(store, std::string(kIdentitySection));
  if (!text) return std::optional<Identity>();
  Identity id;
  if (decodeIdentity(*text, id) || !complete(id))
    return Error::Wrap(state::ErrStateUnreadable().text() + " : identité incomplète ou illisible",
                       state::ErrStateUnreadable());
  return std::optional<Identity>(std::move(id));
}

Result<Identity> LoadIdentity(const std::string& path) {
  Result<std::string> text = platform::readRegularFile(path, kMaxIdentityFileBytes);
  if (!text) {
    // Something other than an identity file stands in its place: the agent
    // stops rather than enrol the machine a second time.
    if (is(text.error(), platform::ErrNotRegular()) || is(text.error(), platform::ErrTooLarge()))
      return Error::Wrap(state::ErrStateUnreadable().text() + " : identité " + path + " illisible : " +
                             text.error().text(),
                         state::ErrStateUnreadable());
    return text.error();
  }
  Identity id;
  if (Error e = decodeIdentity(*text, id)) return wrapf("identité " + path + " illisible : ", e);
  if (!complete(id)) return Error::New("identité " + path + " incomplète");
  return id;
}

Error PrepareIdentityDir(const std::string& identityPath) {
  const std::string dir = platform::dirName(identityPath);
  if (Error e = platform::secureDir(dir)) return e;
  if (Error e = ensureSodium()) return e;
  const std::string probe =
      platform::joinPath({dir, ".identity-check-" + std::to_string(randombytes_random())});
  Result<platform::File> f = platform::File::createNew(probe);
  if (!f) return f.error();
  (void)f->close();  // only the creation had something to prove
  return platform::removeFile(probe);
}

Error SaveIdentityState(const state::StatePtr& store, const Identity& id) {
  // The key of the enrolment now complete goes with the same write; null is
  // what a reader of the section takes for "none".
  const std::string pending(kPendingIdentitySection);
  if (state::raw(store, pending)) store->putRaw(pending, "null");
  return state::PutNow(store, std::string(kIdentitySection), id);
}

}  // namespace korvid::link
