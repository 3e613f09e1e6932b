// Starting the received installer: recording stand-ins for an AppImage and
// for xdg-open, found through a PATH of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "file_descriptor.hpp"
#include "process.hpp"
#include "update_fixture.hpp"

namespace koriv {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A script that records its arguments and where its output goes, after `delay`.
std::string recording_script(const std::string& record, const std::string& delay = "0")
{
    // The links are read through /proc/$$, the script's own process, because inside $(...)
    // descriptor 1 is the pipe of the substitution. The record is written under another name and
    // then renamed, so whoever waits for it never reads half of it. It holds the number of
    // arguments, the arguments, and the targets of both outputs.
    return "#!/bin/sh\nsleep " + delay +
           "\noutput=$(readlink /proc/$$/fd/1 /proc/$$/fd/2)\nprintf '%s\\n%s\\n' \"$#:$*\" " +
           "\"$output\" > '" + record + ".part'\nmv '" + record + ".part' '" + record + "'\n";
}

// Started as an installer (an ELF file, as a real AppImage is), this test
// program notes which file runs and with what arguments, and ends at once.
constexpr const char* installer_record = "KORIV_TEST_INSTALLER_RECORD";
// Set up before main(), so a copy started as an installer never gets as far as running tests.
// Without the variable it does nothing and the tests run as usual.
const bool started_as_installer = [] {
    const char* record = std::getenv(installer_record);
    if (record == nullptr) {
        return false;
    }
    const std::string part = std::string(record) + ".part";
    write_file(part, std::filesystem::read_symlink("/proc/self/exe").string() + "\n" +
                         read_file("/proc/self/cmdline"));
    std::filesystem::rename(part, record);
    // Ends without destructors or exit handlers.
    std::_Exit(0);
}();

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The file is looked for before the clock, so one that is already there is found whatever the
    // limit.
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class Install : public UpdateTest {
protected:
    // Members are initialised in the order of their declaration, so bin_ has to stay ahead of
    // path_env_, which uses it. The system directories remain in PATH because the scripts need
    // sleep, readlink and mv.
    Install() : bin_(tmp_ + "/bin"), path_env_("PATH", bin_ + ":/usr/bin:/bin")
    {
        std::filesystem::create_directory(bin_);
    }

    // Begins a download of `name` and sends `content` in one chunk.
    std::string download(const std::string& name, const std::string& content, std::uint64_t total = 0)
    {
        const std::string path = value_of(koriv_update_begin(slot_, name, total));
        value_of(koriv_update_chunk(slot_, base64(content), host_));
        return path;
    }

    void install_xdg_open_stand_in()
    {
        write_file(bin_ + "/xdg-open", recording_script(record_));
        std::filesystem::permissions(bin_ + "/xdg-open", std::filesystem::perms(0755));
    }

    // The successful tests wait for the delayed exit: it calls into this fixture.
    void expect_exit_requested_after(std::chrono::steady_clock::time_point start)
    {
        const auto deadline = start + 5s;
        while (exit_requests_ == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        // Without a request there is no time to measure, so the checks stop here.
        ASSERT_EQ(exit_requests_, 1);
        EXPECT_EQ(exit_status_, 0);
        // The fixture keeps the moment as a bare tick count of the steady clock; it is turned back
        // into a time point to compare with the start.
        const auto delay =
            std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(exit_requested_at_)) -
            start;
        // The lower bound shows that the exit is put off and does not come along with the answer;
        // the upper one leaves room for a busy machine.
        EXPECT_GE(delay, 900ms);
        EXPECT_LT(delay, 2500ms);
    }

    std::string bin_;
    ScopedEnv path_env_;
    std::string record_ = tmp_ + "/record";
};

TEST_F(Install, ChecksTheDownloadFirst)
{
    EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "no download in progress");

    const std::string path = value_of(koriv_update_begin(slot_, "tool.deb", 0));
    EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "incomplete download"); // empty

    value_of(koriv_update_chunk(slot_, base64("abc"), host_));
    // Four bytes on disk against three received.
    write_file(path, "abcd");
    EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "incomplete download"); // another size
    std::filesystem::remove(path);
    EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "incomplete download"); // deleted

    // File and count agree at 999 here, and only the announced total differs, which has its own
    // message.
    download("tool.deb", std::string(999, 'x'), 1000);
    EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "size mismatch");
    EXPECT_EQ(slot_.received, 999u);
    EXPECT_EQ(slot_.total, 1000u);
}

TEST_F(Install, FailedStartsAnswerTheSystemErrorAndArrangeNoExit)
{
    // Written without execute permission, as every installer is.
    download("SETUP.EXE", "MZ not really a program");
    EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "Permission denied (os error 13)");

    // No xdg-open in the test's PATH.
    ScopedEnv path_env("PATH", bin_);
    // PATH now holds nothing but the empty bin_, so an xdg-open of the machine itself cannot be
    // found and started.
    download("tool_2.0_amd64.deb", "!<arch>\n");
    EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "No such file or directory (os error 2)");

    // Longer than the 900 ms that a successful start waits at least, to give an exit arranged by
    // mistake time to arrive.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(exit_requests_, 0);
}

TEST_F(Install, AppImageIsMadeRunnableAndStartedWithoutArguments)
{
    const std::string path = download("Tool-2.0-x86_64.AppImage", recording_script(record_));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(value_of(koriv_update_install(slot_, host_)), path);
    EXPECT_EQ(mode_of(path), 0755u);
    ASSERT_TRUE(wait_for_file(record_, 5s));
    // No arguments, and neither output is connected to ours.
    EXPECT_EQ(read_file(record_), "0:\n/dev/null\n/dev/null\n");
    expect_exit_requested_after(start);
    EXPECT_EQ(slot_.path, path); // the slot still describes the download
    EXPECT_TRUE(std::filesystem::exists(path));
}

// The system refuses to start a program file that is open for writing, as
// the download's own file is between chunks.
TEST_F(Install, AnAppImageProgramRunsFromTheFileThatWasWritten)
{
    const std::string program = read_file("/proc/self/exe");
    const std::string path = value_of(koriv_update_begin(slot_, "Tool-2.0-x86_64.AppImage", program.size()));
    // 3 MiB is a multiple of three, so each full piece becomes exactly 4 MiB of base64 without
    // padding, well under the limit for a chunk.
    constexpr std::size_t piece = 3 << 20;
    for (std::size_t at = 0; at < program.size(); at += piece) {
        value_of(koriv_update_chunk(slot_, base64(program.substr(at, piece)), host_));
    }
    // Set only now, long after this process checked the variable at its own start; the installer
    // inherits it.
    ScopedEnv record(installer_record, record_);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(value_of(koriv_update_install(slot_, host_)), path);
    ASSERT_TRUE(wait_for_file(record_, 5s));
    // First the file that runs, then its command line, where each argument ends in a zero byte:
    // one argument, the program's own name.
    EXPECT_EQ(read_file(record_), path + "\n" + path + '\0') << "its own file, no arguments";
    expect_exit_requested_after(start);
}

// Started by its descriptor: whatever is put in its place meanwhile stays put.
TEST_F(Install, TheStartedFileIsTheOneOfTheDescriptor)
{
    const std::string path = tmp_ + "/tool";
    const std::string planted_record = tmp_ + "/planted-ran";
    write_file(path, recording_script(record_));
    write_file(tmp_ + "/planted", recording_script(planted_record));
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    std::filesystem::permissions(tmp_ + "/planted", std::filesystem::perms(0755));
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    // The name now leads to the planted script, while the open descriptor still refers to the
    // first one.
    std::filesystem::rename(tmp_ + "/planted", path);

    EXPECT_EQ(start_detached({.program = path, .args = {"a b"}, .program_file = file.get()}), std::nullopt);
    ASSERT_TRUE(wait_for_file(record_, 5s));
    // "a b" arrives as one argument, not split at the space.
    EXPECT_EQ(read_file(record_), "1:a b\n/dev/null\n/dev/null\n");
    EXPECT_FALSE(std::filesystem::exists(planted_record));
    // If the start cleared the flag on our descriptor, every program started later would inherit
    // it.
    EXPECT_EQ(::fcntl(file.get(), F_GETFD), FD_CLOEXEC) << "ours stays close-on-exec";
}

TEST_F(Install, APlantedFileOfTheSameSizeInASwappedDirectoryIsNeverStarted)
{
    const std::string ours = recording_script(record_);
    const std::string path = download("Tool.AppImage", ours);
    std::string planted = recording_script(tmp_ + "/p");
    // The record's path occurs three times in the script and is five characters shorter here, so
    // 15 bytes are missing: 14 "#" and a line end, which the shell reads as a comment. The planted
    // script must be the shorter one, or the unsigned subtraction would wrap around.
    planted += std::string(ours.size() - planted.size() - 1, '#') + "\n";
    ASSERT_EQ(planted.size(), ours.size());
    std::filesystem::rename(update_dir(), tmp_ + "/moved");
    ASSERT_EQ(::mkdir(update_dir().c_str(), 0700), 0);
    write_file(path, planted);
    // Made executable, so that a missing permission cannot be what keeps it from running.
    std::filesystem::permissions(path, std::filesystem::perms(0755));

    EXPECT_EQ(error_of(koriv_update_install(slot_, host_)), "incomplete download");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(tmp_ + "/p"));
    EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(Install, OtherKindsGoThroughXdgOpenWithTheFullPath)
{
    install_xdg_open_stand_in();
    const std::string path = download("tool_2.0_amd64.deb", "!<arch>\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(value_of(koriv_update_install(slot_, host_)), path);
    ASSERT_TRUE(wait_for_file(record_, 5s));
    // One argument, the full path, and the installer itself gets no execute permission, as it is
    // only handed over to be opened.
    EXPECT_EQ(read_file(record_), "1:" + path + "\n/dev/null\n/dev/null\n");
    EXPECT_EQ(mode_of(path) & 0111, 0u);
    expect_exit_requested_after(start);
}

// When the host can no longer take the exit request, the delayed exit cleans
// up and ends the process itself; the installer outlives it.
TEST_F(Install, WithoutTheHostTheProcessExitsWithZeroAfterCleanUp)
{
    const std::string marker = tmp_ + "/cleaned-up";
    const auto start = std::chrono::steady_clock::now();
    // The exit ends the whole process, so it has to happen in a child. The child shares no memory
    // with the test, which is why the results come back as files and an exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UpdateSlot slot;
        const UpdateHost host{
            [](const nlohmann::ordered_json&) {},
            [](int) { return false; },
            [&] { write_file(marker, "done"); },
        };
        // The child reports through its status instead of assertions: 2 when a step fails, 3 when
        // the exit never comes, 0 only through the delayed exit.
        if (!std::holds_alternative<std::string>(koriv_update_begin(slot, "Tool.AppImage", 0)) ||
            !std::holds_alternative<std::uint64_t>(
                koriv_update_chunk(slot, base64(recording_script(record_, "1.5")), host)) ||
            !std::holds_alternative<std::string>(koriv_update_install(slot, host))) {
            ::_exit(2);
        }
        std::this_thread::sleep_for(10s);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto ended = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(ended, 900ms);
    EXPECT_LT(ended, 2500ms);
    EXPECT_EQ(read_file(marker), "done");
    EXPECT_FALSE(std::filesystem::exists(record_));
    EXPECT_TRUE(wait_for_file(record_, 5s));
}

} // namespace
} // namespace koriv
