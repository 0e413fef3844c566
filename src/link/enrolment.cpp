#include "link/enrolment.h"

#include "link/push.h"

namespace korvid::link {

KeptEnrolment::KeptEnrolment(state::StatePtr store) : store_(std::move(store)) {
  Identity pending;
  if (state::Get(store_, std::string(kPendingIdentitySection), pending) && pending.PrivateKey.size() == 64) {
    key_ = std::move(pending.PrivateKey);
    kept_ = true;
  }
}

Result<Identity> KeptEnrolment::attempt(const ContextPtr& ctx, platform::HttpClient& client,
                                        const std::string& url, const std::string& fleetKey,
                                        const std::string& host) {
  if (key_.empty()) {
    Result<IdentityKey> made = NewIdentityKey();
    if (!made) return made.error();
    key_ = std::move(made->PrivateKey);
  }
  if (!kept_) {
    // A key the control plane has seen but the disk has not would lock the
    // machine out after a crash: better not to send it yet.
    if (Error e = state::PutNow(store_, std::string(kPendingIdentitySection), Identity{"", key_}))
      return wrapf("clé de la machine non conservée, enrôlement différé : ", e);
    kept_ = true;
  }
  return Enroll(ctx, client, url, fleetKey, host, key_);
}

}  // namespace korvid::link
