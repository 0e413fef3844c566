/*
 * Each subcommand's entry point returns an error that names the subcommand, leaving its options
 * unread and the system untouched.
 */
#include "agent/service_commands.h"

namespace korvid::agent {

Error install(const options&) { return Error::New("not implemented yet: install"); }
Error remove(const options&) { return Error::New("not implemented yet: remove"); }
Error update(const options&) { return Error::New("not implemented yet: update"); }
Error resetWithService(const options&) { return Error::New("not implemented yet: reset"); }

}  // namespace korvid::agent
