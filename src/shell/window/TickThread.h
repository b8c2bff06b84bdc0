#pragma once
// The heartbeat of the audible side: a thread that wakes every 4 ms and asks
// the window thread for one tick. At most one tick is ever queued: a slow
// window drops ticks instead of piling them up.
//
// While the window says nothing needs time (rest), the thread sleeps until
// something wakes it, and the window times its own slow ticks (one every
// `longestWait`): an idle program then costs next to nothing.
//
// Threads: the tick thread runs the loop and calls `post`; the window thread
// calls everything else.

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
    static constexpr std::chrono::milliseconds longestWait{250};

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
    // No more ticks from the next wake-up on, until wake().
    void rest() { resting.store(true, std::memory_order_release); }
    // Back to a tick every period, the first at once when resting. Cheap when
    // not resting: one atomic exchange.
    void wake();
    bool isResting() const { return resting.load(std::memory_order_acquire); }

    std::atomic<bool> stopTick{false};
    std::atomic<bool> tickPending{false};

private:
    void run();
    void nudge();
    // The platform's waits (TickThreadPosix.cpp, TickThreadWin.cpp): false
    // when there are none, and the loop waits on the condition instead.
    bool openWaits();
    void closeWaits();
    void arm(std::chrono::milliseconds every); // zero disarms
    void signalKick();
    void waitTimerOrKick(bool resting);
    void nameThread();

    std::function<void()> post;
    std::atomic<bool> resting{false};
    // The timer and the wake-up signal: a timerfd and an eventfd, or on Windows
    // a waitable timer's and an event's handles (kernel handles fit an int).
    int timer = -1;
    int kick = -1; // written to by wake() and stop()
    std::mutex lock;
    std::condition_variable wakeUp; // only without the file descriptors
    bool stopping = false;          // guarded by lock
    bool kicked = false;            // guarded by lock
    std::thread thread;
};

} // namespace qbk
