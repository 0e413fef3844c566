/*
 * Returns an error at once, without reading the options.
 */
#include "agent/service_dispatch.h"

namespace korvid::agent {

Error runServiceDispatcher(const options&) {
  return Error::New("not implemented yet: service dispatcher");
}

}  // namespace korvid::agent
