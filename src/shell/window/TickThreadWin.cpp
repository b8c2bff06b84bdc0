#include "shell/window/TickThread.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002 // the SDK's value; MinGW lacks it
#endif

namespace qbk {
namespace {

HANDLE toHandle(int value) {
    return LongToHandle(value);
}

int fromHandle(HANDLE handle) {
    return HandleToLong(handle);
}

// A period of zero disarms.
void arm(int timer, std::chrono::milliseconds every) {
    if (every.count() == 0) {
        ::CancelWaitableTimer(toHandle(timer));
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(every).count() / 100;
    ::SetWaitableTimer(toHandle(timer), &due, static_cast<LONG>(every.count()), nullptr, nullptr,
                       FALSE);
}

} // namespace

TickThread::TickThread(std::function<void()> post) : post(std::move(post)) {}

TickThread::~TickThread() {
    stop();
}

void TickThread::start() {
    if (thread.joinable()) return;
    stopTick.store(false);
    // The high-resolution timer keeps 4 ms without raising the whole
    // system's timer rate; a system without it gets the ordinary one.
    HANDLE t = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
    if (!t) t = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    HANDLE k = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!t || !k) {
        if (t) ::CloseHandle(t);
        if (k) ::CloseHandle(k);
        timer = kick = -1;
    } else {
        timer = fromHandle(t);
        kick = fromHandle(k);
    }
    thread = std::thread([this] { run(); });
}

void TickThread::stop() {
    stopTick.store(true);
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    nudge();
    if (thread.joinable()) thread.join();
    if (timer != -1) ::CloseHandle(toHandle(timer));
    if (kick != -1) ::CloseHandle(toHandle(kick));
    timer = kick = -1;
    std::lock_guard guard(lock);
    stopping = false;
}

void TickThread::wake() {
    if (resting.exchange(false, std::memory_order_acq_rel)) nudge();
}

void TickThread::nudge() {
    if (kick != -1) {
        ::SetEvent(toHandle(kick));
        return;
    }
    {
        std::lock_guard guard(lock);
        kicked = true;
    }
    wakeUp.notify_all();
}

void TickThread::run() {
    // The timer every period and the wake-up event, waited on together, the
    // wait never longer than 50 ms while ticking. Without them, a timed wait
    // does the same.
    bool restingArmed = false;
    if (timer != -1) arm(timer, period);
    while (!stopTick.load()) {
        if (timer != -1) {
            const HANDLE both[2] = {toHandle(timer), toHandle(kick)};
            ::WaitForMultipleObjects(2, both, FALSE, restingArmed ? INFINITE : 50);
        } else {
            std::unique_lock guard(lock);
            auto woken = [this] { return stopping || kicked; };
            if (restingArmed)
                wakeUp.wait(guard, woken);
            else
                wakeUp.wait_for(guard, period, woken);
            kicked = false;
        }
        if (stopTick.load()) break;
        const bool restNow = resting.load(std::memory_order_acquire);
        if (restNow != restingArmed) {
            restingArmed = restNow;
            // Re-armed from now: the first tick after a wake-up is this one,
            // the next a full period later.
            if (timer != -1) arm(timer, restNow ? std::chrono::milliseconds(0) : period);
            if (restNow) continue;
        }
        if (!tickPending.exchange(true, std::memory_order_acq_rel)) post();
    }
}

} // namespace qbk
