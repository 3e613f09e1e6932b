#include "host/threads.hpp"

#include <glib.h>

namespace koriv::host {

void MainThreadQueue::post(std::function<void()> work)
{
    if (std::this_thread::get_id() == main_thread_) {
        work();
        return;
    }
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
    // One wake-up runs everything queued by then: a flood of answers costs
    // one pass of the loop, not one each.
    if (!wake_planned_) {
        wake_planned_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, on_wake, this, nullptr);
    }
}

bool MainThreadQueue::empty()
{
    std::lock_guard lock(mutex_);
    return pending_.empty();
}

int MainThreadQueue::on_wake(void* self)
{
    static_cast<MainThreadQueue*>(self)->run_pending();
    return G_SOURCE_REMOVE;
}

void MainThreadQueue::run_pending()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(pending_);
        wake_planned_ = false;
    }
    for (auto& work : batch)
        work();
}

void BackgroundLane::post(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    if (stopped_)
        return;
    jobs_.push_back(std::move(job));
    if (!started_) {
        started_ = true;
        // The lane lives as long as the process; the thread never ends.
        std::thread([this] { run(); }).detach();
    }
    changed_.notify_all();
}

void BackgroundLane::stop()
{
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(jobs_);
    // The jobs go with `dropped`, once the lock is let go of: a job that is
    // dropped answers its call.
}

bool BackgroundLane::empty()
{
    std::lock_guard lock(mutex_);
    return !busy_ && jobs_.empty();
}

void BackgroundLane::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !jobs_.empty(); });
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        busy_ = false;
    }
}

} // namespace koriv::host
