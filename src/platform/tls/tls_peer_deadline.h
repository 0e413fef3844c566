// The end of a certificate read, for both backends' waits: its own limit or
// the run's context, whichever comes first.
#pragma once

#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace korvid::platform {

struct PeerDeadline {
  SteadyTime at;
  Duration limit;
  const ContextPtr& ctx;

  // "what : " and the context's reason, or "what : délai de … dépassé".
  Error expired(const std::string& what) const;
};

}  // namespace korvid::platform
