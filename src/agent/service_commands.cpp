/*
 * Selects the command by exact name and hands back its error unchanged; an unknown name gives an
 * error that lists the accepted ones.
 */
#include "agent/service_commands.h"

namespace korvid::agent {

Error handleService(const std::string& name, const options& o) {
  if (name == "install") {
    if (o.key.empty()) return Error::New("missing fleet key (-key KST-…)");
    return install(o);
  }
  if (name == "remove") return remove(o);
  if (name == "update") return update(o);
  if (name == "reset") return resetWithService(o);
  return Error::New("unknown subcommand: " + name + " (install|remove|update|reset)");
}

}  // namespace korvid::agent
