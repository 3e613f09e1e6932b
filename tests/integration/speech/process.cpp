// The one helper that starts child processes, against real programs.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "os_error.hpp"
#include "process.hpp"
#include "scratch.hpp"

namespace koriv {
namespace {

using namespace testing_support;

// A wait that none of these tests should reach.
constexpr std::chrono::seconds generous{30};

// The wait status, or the error text.
Result<int> waited(const ChildCommand& command)
{
    // Three outcomes come back: an error, an empty optional for a wait that hit its limit, or the
    // wait status. The last two steps fold the empty one into an Error, so a test that asks for
    // the int fails with "(timed out)" instead of reading a missing status.
    const Result<std::optional<int>> result = run_and_wait(command, generous);
    if (const Error* failure = std::get_if<Error>(&result)) {
        return *failure;
    }
    const std::optional<int>& status = std::get<std::optional<int>>(result);
    if (!status) {
        return Error{"(timed out)"};
    }
    return *status;
}

// Has not ended: a zombie that nobody has reaped yet counts as ended.
bool runs(pid_t pid)
{
    // The state letter stands two places after the last ')', as the name in parentheses may hold a
    // ')' itself. In "42 (sh) S 1" the last ')' is at 6 and 'S' at 8. A process that is gone has
    // no stat file; read_file then gives an empty string, no ')' is found, and the answer is
    // false.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

class Process : public ::testing::Test {
protected:
    fs::path dir() const { return scratch_.path(); }
    fs::path out() const { return scratch_.path() / "out"; }

    // The file a detached child writes, once it is complete.
    std::string detached_output(const std::string& complete_marker = "end\n") const
    {
        // The result of the poll is dropped on purpose of the return below: after a timeout the
        // caller gets whatever was written so far, and its comparison prints that. The size test
        // must come first, since the subtraction would wrap around for a text shorter than the
        // marker.
        eventually([&] {
            const std::string text = read_file(out());
            return text.size() >= complete_marker.size() &&
                   text.compare(text.size() - complete_marker.size(), complete_marker.size(),
                                complete_marker) == 0;
        });
        return read_file(out());
    }

    // Success becomes a text too, so one comparison with the expected message covers both outcomes
    // and a command that started by mistake shows up as "(started)".
    std::string error_of(const Result<int>& result) const
    {
        const Error* failure = std::get_if<Error>(&result);
        return failure ? failure->text : "(started)";
    }

    // For start_detached, where an empty optional means that the start worked.
    std::string error_of(const std::optional<Error>& result) const
    {
        return result ? result->text : "(started)";
    }

    // Members are destroyed in reverse order: PATH is put back first, then the folder it may point
    // into is removed.
    ScratchDir scratch_;
    SearchPath path_;
};

TEST_F(Process, WaitGivesTheWaitStatus)
{
    // The value is the raw wait status, not the exit code, so it has to be taken apart with the W*
    // macros.
    const Result<int> exited = waited({.program = "sh", .args = {"-c", "exit 3"}});
    ASSERT_TRUE(std::holds_alternative<int>(exited)) << error_of(exited);
    EXPECT_TRUE(WIFEXITED(std::get<int>(exited)));
    EXPECT_EQ(WEXITSTATUS(std::get<int>(exited)), 3);

    // The shell signals itself, which gives a status that holds a signal and no exit code.
    const Result<int> killed = waited({.program = "sh", .args = {"-c", "kill -TERM $$"}});
    ASSERT_TRUE(std::holds_alternative<int>(killed));
    EXPECT_TRUE(WIFSIGNALED(std::get<int>(killed)));
    EXPECT_EQ(WTERMSIG(std::get<int>(killed)), SIGTERM);
}

// A child that does not end in time is killed with everything it started,
// also what outlives it; the wait then ends, with nothing.
TEST_F(Process, TheLimitEndsTheChildAndItsGroup)
{
    const std::string pids = (dir() / "pids").string();
    // The first script execs, so the pid it wrote is that of the sleep itself. The second adds a
    // grandchild and waits for it. In the third the shell exits at once and leaves a background
    // subshell that ignores TERM and HUP.
    const std::vector<std::string> scripts = {
        "echo $$ > '" + pids + "'; exec sleep 60",
        "sleep 60 & echo $$ $! > '" + pids + "'; wait",
        "(trap '' TERM HUP; sleep 60) & echo $$ $! > '" + pids + "'; exit 0",
    };
    // Just the first two scripts outlast the 300 ms limit; the third ends in time and is run on
    // its own below.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const Result<std::optional<int>> result =
            run_and_wait({.program = "sh", .args = {"-c", scripts[i]}}, std::chrono::milliseconds(300));
        ASSERT_TRUE(std::holds_alternative<std::optional<int>>(result)) << scripts[i];
        EXPECT_EQ(std::get<std::optional<int>>(result), std::nullopt) << scripts[i];
        // The bound of 30 s is half of the sleep, so a call that sat out the child's 60 s would
        // fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, generous);
        std::istringstream ids(read_file(pids));
        // A killed grandchild ends a moment after the signal.
        for (pid_t pid = 0; ids >> pid;) {
            EXPECT_TRUE(eventually([&] { return !runs(pid); })) << scripts[i] << ": " << pid;
        }
    }
    // A child that ends in time leaves its group alone: nothing is killed
    // once the wait has its answer.
    const Result<int> status = waited({.program = "sh", .args = {"-c", scripts[2]}});
    ASSERT_TRUE(std::holds_alternative<int>(status));
    EXPECT_EQ(WEXITSTATUS(std::get<int>(status)), 0);
    std::istringstream ids(read_file(pids));
    pid_t shell = 0, left = 0;
    ids >> shell >> left;
    // This has to be asked before the kill below, which ends the process that the test left
    // behind. SIGKILL is used there because the script ignores TERM.
    EXPECT_TRUE(runs(left));
    kill(left, SIGKILL);
}

TEST_F(Process, FailedStartsGiveTheSystemText)
{
    // Mode 0644 lacks the execute bit, and the search path holds this folder alone. A lookup
    // therefore finds the name but may not run it, which is EACCES and not ENOENT.
    write_file(dir() / "bin" / "not-executable", "#!/bin/sh\n", fs::perms(0644));
    path_.set({dir() / "bin"});
    // The strings with a NUL are built with an explicit length, as a plain literal would end at
    // the NUL. "sh" is not on this search path either, so the expected text also shows that the
    // NUL is refused before a failed lookup is reported.
    const std::vector<std::pair<ChildCommand, std::string>> cases = {
        {{.program = "koriv-no-such-program", .args = {}}, os_error_text(ENOENT)},
        {{.program = (dir() / "missing").string(), .args = {}}, os_error_text(ENOENT)},
        {{.program = "not-executable", .args = {}}, os_error_text(EACCES)},
        {{.program = "sh", .args = {"-c", std::string("true\0", 5)}}, "nul byte found in provided data"},
        {{.program = std::string("s\0h", 3), .args = {}}, "nul byte found in provided data"},
    };
    for (const auto& [command, text] : cases) {
        EXPECT_EQ(error_of(waited(command)), text) << command.program;
        EXPECT_EQ(error_of(start_detached(command)), text) << command.program;
    }
    // The table takes its expected texts from os_error_text itself, so this literal is what pins
    // their wording.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST_F(Process, BareNamesAreLookedUpAtEachStart)
{
    // Both scripts share a name and append the folder they came from, so the output file tells
    // which one ran.
    for (const std::string which : {"first", "second"}) {
        write_script(dir() / which / "koriv-probe", "echo " + which + " >> '" + out().string() + "'\n");
    }
    const ChildCommand probe{.program = "koriv-probe", .args = {}};
    // The same command object is started under both orders. A lookup remembered from the first
    // start would write "first" twice.
    path_.set({dir() / "first", dir() / "second"});
    ASSERT_TRUE(std::holds_alternative<int>(waited(probe)));
    path_.set({dir() / "second", dir() / "first"});
    ASSERT_TRUE(std::holds_alternative<int>(waited(probe)));
    EXPECT_EQ(read_file(out()), "first\nsecond\n");

    // PATH still has "second" in front. The scripts write no "end" line, so their own output
    // serves as the marker.
    fs::remove(out());
    ASSERT_EQ(start_detached(probe), std::nullopt);
    EXPECT_EQ(detached_output("second\n"), "second\n");
}

// Output goes to the null device unless shared; the environment, the working
// directory and the signal mask are those of the caller.
TEST_F(Process, ChildrenGetOurEnvironmentAndTheirOutputStreams)
{
    // What the shell itself was given, before any redirection of its own.
    const std::string report = "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); "
                               "printf '%s\\n' \"$o\" \"$e\" \"$KORIV_PROBE\" \"$(pwd)\" "
                               "\"$(grep SigBlk /proc/$$/status)\" end > '" +
                               out().string() + "'";
    setenv("KORIV_PROBE", "inherited", 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Where our own streams point; a child that shares its output must report the same two
    // targets.
    const std::string our_output = fs::read_symlink("/proc/self/fd/1").string();
    const std::string our_errors = fs::read_symlink("/proc/self/fd/2").string();
    const std::string no_signals_blocked = "SigBlk:\t0000000000000000\n";
    // One line for each argument of the printf in the script, in the same order, with "end" last
    // so that detached_output can tell when the file is complete.
    const std::string from_null =
        "/dev/null\n/dev/null\ninherited\n" + std::string(cwd) + "\n" + no_signals_blocked + "end\n";

    ASSERT_TRUE(std::holds_alternative<int>(waited({.program = "sh", .args = {"-c", report}})));
    EXPECT_EQ(read_file(out()), from_null);

    // The file of the previous run also ends in "end", so without this the wait would be over at
    // once with old content.
    fs::remove(out());
    ASSERT_EQ(start_detached({.program = "sh", .args = {"-c", report}}), std::nullopt);
    EXPECT_EQ(detached_output(), from_null);

    fs::remove(out());
    ASSERT_TRUE(
        std::holds_alternative<int>(waited({.program = "sh", .args = {"-c", report}, .share_output = true})));
    EXPECT_EQ(read_file(out()), our_output + "\n" + our_errors + "\ninherited\n" + std::string(cwd) + "\n" +
                                    no_signals_blocked + "end\n");
    unsetenv("KORIV_PROBE");
}

TEST_F(Process, DetachedChildIsNotOursAndOurMaskIsRestored)
{
    // The number is written under another name and then moved, so once the file exists it is
    // complete. Otherwise std::stoi could meet an empty file and throw.
    ASSERT_EQ(start_detached({.program = "sh",
                              .args = {"-c", "echo $PPID > '" + out().string() + "'.tmp; mv '" +
                                                 out().string() + ".tmp' '" + out().string() + "'"}}),
              std::nullopt);
    ASSERT_TRUE(eventually([&] { return fs::exists(out()); }));
    EXPECT_NE(std::stoi(read_file(out())), getpid());
    // An empty list means that no child of this process is left, neither running nor as a zombie.
    EXPECT_EQ(child_states(), std::vector<char>{});

    sigset_t mask;
    // With a null new set the call changes nothing and just reads the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 0);
    EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

} // namespace
} // namespace koriv
