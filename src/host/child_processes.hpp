// The processes this one has started that /proc still shows: the engine's
// web and network processes among them.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace koriv::host {

struct ChildProcess {
    pid_t pid;
    std::string name; // the kernel's command name, at most 15 bytes
    bool ended;       // a zombie, not reaped yet
};

std::vector<ChildProcess> child_processes();

} // namespace koriv::host
