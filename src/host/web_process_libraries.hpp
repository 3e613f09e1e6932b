// The libraries that a new web process finds first. On the software path
// each web process links Mesa's software rasteriser and with it LLVM, whose
// own symbols the dynamic loader otherwise looks up through every library of
// the engine before it reaches LLVM itself: some 20 ms of every web process's
// start. Named in LD_PRELOAD for the launch of a web process only, LLVM comes
// first. The network process, which never loads it, starts without.
#pragma once

#include <string>
#include <vector>

namespace koriv::host {

// The libraries that an ELF file names as needed, in their order; none when
// the file cannot be read as a shared object of this machine.
std::vector<std::string> needed_libraries(const std::string& path);

// LLVM as Mesa's software rasteriser links it, beside the engine's own
// library folder; empty when it links none or cannot be found.
std::string rasteriser_compiler_library();

// Keeps a place for LD_PRELOAD in the environment, so that setting it later,
// when the toolkit and the engine have threads of their own, replaces a value
// instead of growing the environment under their readers. Call it while the
// process has one thread. A user's own LD_PRELOAD is left as it is, and then
// nothing is added to it.
void reserve_preload_variable();

// Has web processes started from now on preload the rasteriser's LLVM (the
// software path was chosen).
void preload_rasteriser_compiler_in_web_processes();

// For its lifetime, a process started (the first load starts the web
// process) preloads what was chosen above; afterwards the variable is empty
// again, so that the network process and programs that we start have none.
class WebProcessLaunch {
public:
    WebProcessLaunch();
    ~WebProcessLaunch();
    WebProcessLaunch(const WebProcessLaunch&) = delete;
    WebProcessLaunch& operator=(const WebProcessLaunch&) = delete;

private:
    bool set_ = false;
};

} // namespace koriv::host
