#include "agent/loop.h"

namespace korvid::agent {

Error run(const ContextPtr&, const Logger&, const options&) {
  return Error::New("boucle de l'agent non disponible");
}

bool isStateUnreadable(const Error&) { return false; }

}  // namespace korvid::agent
