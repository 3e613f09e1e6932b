// Work that crosses threads: a background thread for commands that wait, and
// the way back to the main thread for what they answer.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace koriv::host {

// Work handed over from any thread, run on the main thread in the order it
// was handed over.
class MainThreadQueue {
public:
    // `main_thread` runs the default main context's loop.
    explicit MainThreadQueue(std::thread::id main_thread) : main_thread_(main_thread) {}

    // On the main thread the work runs at once.
    void post(std::function<void()> work);
    // Nothing handed over is waiting to run.
    bool empty();

private:
    static int on_wake(void* self);
    void run_pending();

    const std::thread::id main_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
    bool wake_planned_ = false;
};

// One thread that runs jobs one after another, in the order they were given.
// It starts with the first job. Lives as long as the process.
class BackgroundLane {
public:
    void post(std::function<void()> job);

    // Takes no more jobs and drops those still waiting.
    void stop();
    // No job is in progress or waiting.
    bool empty();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
    bool stopped_ = false;
    bool busy_ = false;
};

} // namespace koriv::host
