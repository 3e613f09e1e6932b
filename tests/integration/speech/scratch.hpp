// Real files and programs for the speech and process tests: a scratch folder,
// stand-in scripts, and a search path that the test controls.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace koriv::testing_support {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/koriv-speech-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content, fs::perms perms = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    fs::permissions(path, perms);
}

inline void write_script(const fs::path& path, const std::string& body)
{
    write_file(path, "#!/bin/sh\n" + body, fs::perms(0755));
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The first executable of this name on the search path the test started with.
inline fs::path find_program(const std::string& name)
{
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return fs::canonical(candidate);
        }
    }
    throw std::runtime_error(name + " not found on PATH");
}

// Sets PATH for the life of the object.
class SearchPath {
public:
    SearchPath()
    {
        if (const char* path = std::getenv("PATH")) {
            saved_ = path;
        }
    }
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;
    ~SearchPath()
    {
        if (saved_) {
            setenv("PATH", saved_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

    void set(const std::vector<fs::path>& dirs)
    {
        std::string joined;
        // Appended in place: GCC 12 warns falsely (-Wrestrict) about
        // "…" + std::string at -O3.
        for (const fs::path& dir : dirs) {
            if (!joined.empty())
                joined += ':';
            joined += dir.string();
        }
        setenv("PATH", joined.c_str(), 1);
    }

private:
    std::optional<std::string> saved_;
};

// Polls until `done` holds; false after the timeout.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Processes whose parent is this one: their states ('Z' for a zombie).
inline std::vector<char> child_states()
{
    std::vector<char> states;
    const std::string self = std::to_string(getpid());
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = read_file(entry.path() / "stat");
        // "pid (comm) state ppid ...", where comm may hold spaces and parentheses.
        const std::size_t after_comm = stat.rfind(')');
        if (after_comm == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(after_comm + 1));
        char state = 0;
        std::string ppid;
        fields >> state >> ppid;
        if (ppid == self) {
            states.push_back(state);
        }
    }
    return states;
}

} // namespace koriv::testing_support
