#include "shell/window/TickThread.h"

namespace qbk {

TickThread::TickThread(std::function<void()> post) : post(std::move(post)) {}

TickThread::~TickThread() {
    stop();
}

void TickThread::start() {
    if (thread.joinable()) return;
    stopTick.store(false);
    if (!openWaits()) timer = kick = -1;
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
    closeWaits();
    timer = kick = -1;
    std::lock_guard guard(lock);
    stopping = false;
}

void TickThread::wake() {
    if (resting.exchange(false, std::memory_order_acq_rel)) nudge();
}

void TickThread::nudge() {
    if (kick != -1) {
        signalKick();
        return;
    }
    {
        std::lock_guard guard(lock);
        kicked = true;
    }
    wakeUp.notify_all();
}

void TickThread::run() {
    nameThread();
    // The system's periodic timer and the wake-up signal, waited on together.
    // Without them, a timed wait does the same.
    bool restingArmed = false;
    if (timer != -1) arm(period);
    while (!stopTick.load()) {
        if (timer != -1) {
            waitTimerOrKick(restingArmed);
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
            if (timer != -1) arm(restNow ? std::chrono::milliseconds(0) : period);
            if (restNow) continue;
        }
        if (!tickPending.exchange(true, std::memory_order_acq_rel)) post();
    }
}

} // namespace qbk
