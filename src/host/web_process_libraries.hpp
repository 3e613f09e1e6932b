// The libraries that a new web process finds first. The dynamic loader looks
// up a library's references to its own symbols through every library before
// it in the engine's list; two libraries bind tens of thousands of their own
// symbols that way: a voice of the speech synthesiser that Debian 12's engine
// links, and, on the software path, LLVM, which Mesa's software rasteriser
// links. Named in LD_PRELOAD for the launch of a web process only, they come
// first, and a web process starts some 25 ms sooner. The network process,
// which never loads LLVM, starts without.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace koriv::host {

// The libraries that an ELF file names as needed, in their order; none when
// the file cannot be read as a shared object of this machine.
std::vector<std::string> needed_libraries(const std::string& path);

// The path of a library loaded into this process, by the start of its file
// name; empty when none is.
std::string loaded_library(std::string_view file_name_start);

// LLVM as Mesa's software rasteriser links it, beside the engine's own
// library folder; empty when it links none or cannot be found.
std::string rasteriser_compiler_library();

// Keeps a place for LD_PRELOAD in the environment, so that setting it later,
// when the toolkit and the engine have threads of their own, replaces a value
// instead of growing the environment under their readers. Call it while the
// process has one thread. A user's own LD_PRELOAD is left as it is, and then
// nothing is added to it.
void reserve_preload_variable();

// The engine draws on Mesa's software rasteriser: web processes started from
// now on preload its LLVM too.
void web_processes_use_software_rasteriser();

// For its lifetime, a process started (the first load starts the web
// process) preloads those of the two libraries that this system's engine
// uses; afterwards the variable is empty again, so that the network process
// and programs that we start have none.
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
