// The command table: the six native commands that page scripts may call.
#pragma once

#include "host/host.hpp"

namespace koriv {

// Decodes the call's arguments, runs the command and answers the call.
// False for a name that is not in the table.
bool handle_command(host::Invocation& call);

}  // namespace koriv
