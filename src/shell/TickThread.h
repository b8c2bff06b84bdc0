#pragma once
// The heartbeat of the audible side: a thread that wakes every 4 ms and asks
// the window thread for one tick. At most one tick is ever queued: a slow
// window drops ticks instead of piling them up.
//
// Threads: the tick thread runs the loop and calls `post`; the window thread
// calls start, stop and ticked.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qbk {

class TickThread {
public:
    static constexpr std::chrono::milliseconds period{4};
    static constexpr std::chrono::milliseconds longestWait{50};

    // `post` runs on the tick thread and must hand a call over to the window
    // thread; that call begins with ticked().
    explicit TickThread(std::function<void()> post);
    ~TickThread();
    TickThread(const TickThread&) = delete;
    TickThread& operator=(const TickThread&) = delete;

    void start();
    // Stops and joins the thread (within one period); a tick already queued
    // may still arrive and must be ignored by its receiver.
    void stop();
    // Window thread: the posted tick is running, the next one may be queued.
    void ticked() { tickPending.store(false, std::memory_order_release); }

    std::atomic<bool> stopTick{false};
    std::atomic<bool> tickPending{false};

private:
    void run();

    std::function<void()> post;
    std::mutex lock;
    std::condition_variable wake; // only without a timer file descriptor
    bool stopping = false;        // guarded by lock
    std::thread thread;
};

} // namespace qbk
