/*
 * Finds the children by reading, for each thread of this process, the kernel's list of the
 * children belonging to it, then each child's stat file.
 */
#include "host/child_processes.hpp"

#include <filesystem>
#include <fstream>

namespace koriv::host {

std::vector<ChildProcess> child_processes()
{
    std::vector<ChildProcess> found;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives no rounds instead of an
    // exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid = 0; children >> pid;) {
            // A child that has gone by now leaves the line empty, and the check for parentheses
            // skips it.
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // "pid (name) state …": the name may hold spaces and parentheses.
            const auto name_start = line.find('(');
            const auto name_end = line.rfind(')');
            if (name_start == std::string::npos || name_end == std::string::npos ||
                name_end + 2 >= line.size())
                continue;
            found.push_back(
                {pid, line.substr(name_start + 1, name_end - name_start - 1), line[name_end + 2] == 'Z'});
        }
    }
    return found;
}

} // namespace koriv::host
