// Enrolment that can be repeated safely: the key pair is kept in the state
// before its public half is sent, so that an answer lost to a crash or a full
// disk is asked for again with the same key, and the control plane gives the
// same machine identifier back instead of refusing the host for ever.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "link/identity.h"
#include "platform/http/http.h"
#include "state/state.h"

namespace korvid::link {

class KeptEnrolment {
 public:
  // Takes over the key that an earlier run kept, if any.
  explicit KeptEnrolment(state::StatePtr store);

  // One enrolment attempt. A key not yet on disk is written first; when that
  // fails nothing is sent. The identity returned is not stored: that is
  // SaveIdentityState's work, which also drops the pending key.
  Result<Identity> attempt(const ContextPtr& ctx, platform::HttpClient& client, const std::string& url,
                           const std::string& fleetKey, const std::string& host);

 private:
  state::StatePtr store_;
  Bytes key_;          // 64 bytes once made or taken over
  bool kept_ = false;  // key_ is in the state file on disk
};

}  // namespace korvid::link
