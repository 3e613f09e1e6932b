#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "file_descriptor.hpp"
#include "os_error.hpp"

extern char** environ;

namespace koriv {
namespace {

bool holds_nul(const ChildCommand& command)
{
    if (command.program.find('\0') != std::string::npos) {
        return true;
    }
    for (const std::string& arg : command.args) {
        if (arg.find('\0') != std::string::npos) {
            return true;
        }
    }
    return false;
}

Error nul_byte_error()
{
    return Error{"nul byte found in provided data"};
}

// Everything posix_spawnp needs, prepared before any process exists: a child
// that shares our memory must not allocate.
class SpawnRequest {
public:
    explicit SpawnRequest(const ChildCommand& command)
    {
        argv_.reserve(command.args.size() + 2);
        argv_.push_back(const_cast<char*>(command.program.c_str()));
        for (const std::string& arg : command.args) {
            argv_.push_back(const_cast<char*>(arg.c_str()));
        }
        argv_.push_back(nullptr);
        if (command.program_file >= 0) {
            // The kernel follows this link to the open file itself, not to a name.
            file_path_ = path_of_open_file(command.program_file);
        }

        error_ = posix_spawn_file_actions_init(&actions_);
        if (error_ != 0) {
            return;
        }
        actions_ready_ = true;
        if (!command.share_output) {
            error_ = posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            if (error_ == 0) {
                error_ = posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
            }
        }
        if (error_ == 0 && command.program_file >= 0) {
            // Kept open in the child: the same number clears close-on-exec.
            error_ = posix_spawn_file_actions_adddup2(&actions_, command.program_file, command.program_file);
        }
        if (error_ == 0) {
            error_ = posix_spawnattr_init(&attributes_);
            attributes_ready_ = error_ == 0;
        }
    }

    SpawnRequest(const SpawnRequest&) = delete;
    SpawnRequest& operator=(const SpawnRequest&) = delete;

    ~SpawnRequest()
    {
        if (attributes_ready_) {
            posix_spawnattr_destroy(&attributes_);
        }
        if (actions_ready_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }

    // The child starts with this signal mask instead of the calling thread's.
    void set_signal_mask(const sigset_t& mask)
    {
        if (error_ == 0) {
            error_ = posix_spawnattr_setsigmask(&attributes_, &mask);
        }
        add_flag(POSIX_SPAWN_SETSIGMASK);
    }

    // The child leads a new process group, whose id is its own.
    void set_own_process_group()
    {
        if (error_ == 0) {
            error_ = posix_spawnattr_setpgroup(&attributes_, 0);
        }
        add_flag(POSIX_SPAWN_SETPGROUP);
    }

    // An errno value, 0 when the child runs the program. posix_spawnp reads
    // PATH now, so a bare name is looked up again at every start.
    int spawn(pid_t& child) const
    {
        if (error_ != 0) {
            return error_;
        }
        if (!file_path_.empty()) {
            return posix_spawn(&child, file_path_.c_str(), &actions_, &attributes_, argv_.data(), environ);
        }
        return posix_spawnp(&child, argv_[0], &actions_, &attributes_, argv_.data(), environ);
    }

private:
    void add_flag(short flag)
    {
        flags_ = static_cast<short>(flags_ | flag);
        if (error_ == 0) {
            error_ = posix_spawnattr_setflags(&attributes_, flags_);
        }
    }

    std::vector<char*> argv_;
    std::string file_path_; // of a program given by descriptor
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool actions_ready_ = false;
    bool attributes_ready_ = false;
    short flags_ = 0;
    int error_ = 0;
};

// Waits for one child of ours by its id, so waits elsewhere in the process
// (the toolkit's own children among them) are left alone.
Result<int> wait_for(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return Error{os_error_text(errno)};
        }
    }
    return status;
}

// Whether the child ended within the limit; it is not reaped yet, either way.
Result<bool> ended_within(pid_t child, std::chrono::milliseconds limit)
{
    // Debian 12's C library declares pidfd_open without C linkage for C++.
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (handle < 0) {
        return Error{os_error_text(errno)};
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ended{.fd = handle, .events = POLLIN, .revents = 0};
        const int ready = poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) {
            const int error = errno;
            close(handle);
            if (ready < 0) {
                return Error{os_error_text(error)};
            }
            return ready > 0;
        }
    }
}

// Runs in a vfork child, which shares our memory and runs on this thread's
// stack while the thread is suspended: it starts the program and ends at once,
// so the program is handed to the system's reaper and never becomes our zombie.
[[noreturn]] void start_and_leave(const SpawnRequest& request, volatile int& spawn_error)
{
    pid_t program = 0;
    spawn_error = request.spawn(program);
    _exit(0);
}

} // namespace

Result<std::optional<int>> run_and_wait(const ChildCommand& command, std::chrono::milliseconds limit)
{
    if (holds_nul(command)) {
        return nul_byte_error();
    }
    SpawnRequest request(command);
    request.set_own_process_group();
    pid_t child = 0;
    if (const int error = request.spawn(child); error != 0) {
        return Error{os_error_text(error)};
    }
    const Result<bool> ended = ended_within(child, limit);
    const bool* in_time = std::get_if<bool>(&ended);
    if (in_time == nullptr || !*in_time) {
        // Unreaped, the child keeps its id, so the group cannot be someone else's.
        kill(-child, SIGKILL);
    }
    const Result<int> status = wait_for(child);
    if (const Error* failure = std::get_if<Error>(&ended)) {
        return *failure;
    }
    if (!*in_time) {
        return std::nullopt;
    }
    if (const Error* failure = std::get_if<Error>(&status)) {
        return *failure;
    }
    return std::get<int>(status);
}

std::optional<Error> start_detached(const ChildCommand& command)
{
    if (holds_nul(command)) {
        return nul_byte_error();
    }

    SpawnRequest request(command);
    // No signal handler may run in the helper, which shares our memory; the
    // program itself starts with the mask this thread had.
    sigset_t all_signals;
    sigset_t caller_mask;
    sigfillset(&all_signals);
    pthread_sigmask(SIG_SETMASK, &all_signals, &caller_mask);
    request.set_signal_mask(caller_mask);
    volatile int spawn_error = 0;
    const pid_t helper = vfork();
    if (helper == 0) {
        start_and_leave(request, spawn_error);
    }
    const int vfork_error = errno;
    if (helper > 0) {
        // The helper has ended by the time vfork returns here; this only reaps
        // it. Had someone else reaped it, the program would still have started.
        (void)wait_for(helper);
    }
    pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);

    if (helper < 0) {
        return Error{os_error_text(vfork_error)};
    }
    if (spawn_error != 0) {
        return Error{os_error_text(spawn_error)};
    }
    return std::nullopt;
}

} // namespace koriv
