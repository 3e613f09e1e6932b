// The one way this program starts child processes: directly, with an argument
// array, a bare program name resolved through PATH at each start, never a shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace koriv {

struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    // Standard output and error: shared with ours, or sent to the null device.
    // Standard input, environment and working directory are always inherited.
    bool share_output = false;
    // When set, start_detached starts the file open on this descriptor, not
    // one looked up by `program`, which is then only the child's argv[0]. The
    // child keeps the descriptor: a script's interpreter reads it from there.
    int program_file = -1;
};

// Starts the child in a process group of its own and waits for it, at most
// for `limit`: then the group is killed, the child and whatever it started.
// The wait status (as waitpid gives it), nothing when the limit ended it, or
// the error text when it could not be started.
Result<std::optional<int>> run_and_wait(const ChildCommand& command, std::chrono::milliseconds limit);

// Starts the child and keeps nothing of it; it may outlive us, and it never
// lingers as a zombie. An error text when it could not be started (an argument
// holding a NUL gives "nul byte found in provided data").
std::optional<Error> start_detached(const ChildCommand& command);

} // namespace koriv
