// What a tts_speak call costs on top of the processes it has to run: `which`
// and the cancel, waited for, then the start of the speaking process. The
// stand-in for spd-say writes one byte to a FIFO as soon as it speaks, so the
// time to the start of the speaking process can be read off.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "process.hpp"
#include "speech.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path find_on_path(const std::string& name)
{
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return fs::canonical(candidate);
        }
        start = end + 1;
    }
    std::fprintf(stderr, "%s not found\n", name.c_str());
    std::abort();
}

// A search path holding the real `which` and the stand-in, and the FIFO the
// stand-in reports to.
class StandIn {
public:
    StandIn()
    {
        char pattern[] = "/tmp/koriv-bench-speech-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "bin");
        fs::create_symlink(find_on_path("which"), root_ / "bin" / "which");
        fs::create_symlink(find_on_path("true"), root_ / "bin" / "true");
        const fs::path fifo = root_ / "started";
        mkfifo(fifo.c_str(), 0600);
        {
            std::ofstream script(root_ / "bin" / "spd-say");
            script << "#!/bin/sh\n[ \"$1\" = -C ] && exit 0\nprintf x > '" << fifo.string() << "'\n";
        }
        fs::permissions(root_ / "bin" / "spd-say", fs::perms(0755));
        // Held open for reading and writing, so the stand-in's open never waits.
        fifo_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        setenv("PATH", (root_ / "bin").c_str(), 1);
    }
    ~StandIn()
    {
        close(fifo_);
        fs::remove_all(root_);
    }

    void wait_for_speaker() const
    {
        char byte = 0;
        while (read(fifo_, &byte, 1) != 1) {
        }
    }

private:
    fs::path root_;
    int fifo_ = -1;
};

StandIn& stand_in()
{
    static StandIn instance;
    return instance;
}

// Straight posix_spawnp, as a baseline without any helper of ours.
pid_t bare_spawn(std::vector<const char*> argv, bool null_output)
{
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (null_output) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ) !=
        0) {
        std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

void bare_run(std::vector<const char*> argv, bool null_output)
{
    int status = 0;
    waitpid(bare_spawn(std::move(argv), null_output), &status, 0);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// From the call to the moment the speaking process runs.
void BM_SpeakUntilSpeakerRuns(benchmark::State& state)
{
    const StandIn& standin = stand_in();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!std::holds_alternative<std::nullptr_t>(koriv::tts_speak("hello", "en-US", 1.0f))) {
            state.SkipWithError("tts_speak failed");
            break;
        }
        standin.wait_for_speaker();
        state.SetIterationTime(seconds_since(start));
    }
}
BENCHMARK(BM_SpeakUntilSpeakerRuns)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same three processes started straight: which, the cancel, the speaker.
void BM_BareWhichCancelSpeaker(benchmark::State& state)
{
    const StandIn& standin = stand_in();
    for (auto _ : state) {
        const auto start = Clock::now();
        bare_run({"which", "spd-say"}, true);
        bare_run({"spd-say", "-C"}, false);
        const pid_t speaker = bare_spawn({"spd-say", "-r", "0", "-l", "en", "--", "hello"}, true);
        standin.wait_for_speaker();
        state.SetIterationTime(seconds_since(start));
        waitpid(speaker, nullptr, 0);
    }
}
BENCHMARK(BM_BareWhichCancelSpeaker)->UseManualTime()->Unit(benchmark::kMicrosecond);

// How long the call holds up the main thread.
void BM_SpeakCallReturns(benchmark::State& state)
{
    const StandIn& standin = stand_in();
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(koriv::tts_speak("hello", "en-US", 1.0f));
        state.SetIterationTime(seconds_since(start));
        standin.wait_for_speaker();
    }
}
BENCHMARK(BM_SpeakCallReturns)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The two waited-for processes the call must run, started straight.
void BM_BareWhichAndCancel(benchmark::State& state)
{
    stand_in();
    for (auto _ : state) {
        bare_run({"which", "spd-say"}, true);
        bare_run({"spd-say", "-C"}, false);
    }
}
BENCHMARK(BM_BareWhichAndCancel)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The detached start alone against a straight posix_spawnp of the same
// program, with this much memory (MiB) in use: the helper shares our memory
// instead of copying it, so its cost does not grow with the process.
std::vector<char> ballast;

void use_memory(benchmark::State& state)
{
    ballast.assign(static_cast<std::size_t>(state.range(0)) << 20, 1);
}

void BM_StartDetached(benchmark::State& state)
{
    stand_in();
    use_memory(state);
    for (auto _ : state) {
        if (koriv::start_detached({.program = "true", .args = {}})) {
            state.SkipWithError("start_detached failed");
            break;
        }
    }
    ballast.clear();
}
BENCHMARK(BM_StartDetached)->Arg(0)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareSpawnThenReap(benchmark::State& state)
{
    stand_in();
    use_memory(state);
    for (auto _ : state) {
        const pid_t child = bare_spawn({"true"}, true);
        state.PauseTiming();
        waitpid(child, nullptr, 0);
        state.ResumeTiming();
    }
    ballast.clear();
}
BENCHMARK(BM_BareSpawnThenReap)->Arg(0)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
