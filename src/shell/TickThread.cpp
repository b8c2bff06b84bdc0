#include "shell/TickThread.h"

#include <algorithm>

namespace qbk {

TickThread::TickThread(std::function<void()> post) : post(std::move(post)) {}

TickThread::~TickThread() {
    stop();
}

void TickThread::start() {
    if (thread.joinable()) return;
    stopTick.store(false);
    thread = std::thread([this] { run(); });
}

void TickThread::stop() {
    {
        std::lock_guard guard(lock);
        stopTick.store(true);
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

void TickThread::run() {
    std::unique_lock guard(lock);
    while (!stopTick.load()) {
        // A relative 4 ms wait on the steady clock; stop() cuts it short.
        wake.wait_for(guard, std::min(period, longestWait), [this] { return stopTick.load(); });
        if (stopTick.load()) break;
        if (!tickPending.exchange(true, std::memory_order_acq_rel)) {
            guard.unlock();
            post();
            guard.lock();
        }
    }
}

} // namespace qbk
