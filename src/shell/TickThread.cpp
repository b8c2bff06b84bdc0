#include "shell/TickThread.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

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
    stopTick.store(true);
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard guard(lock);
    stopping = false;
}

void TickThread::run() {
    pthread_setname_np(pthread_self(), "qbk-tick");
    // A periodic monotonic timer: one blocking read per period, the kernel's
    // high-resolution timer behind it. Without one, a timed wait does the same.
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer >= 0) {
        itimerspec every{};
        every.it_interval.tv_nsec = std::chrono::nanoseconds(period).count();
        every.it_value = every.it_interval;
        ::timerfd_settime(timer, 0, &every, nullptr);
    }
    while (!stopTick.load()) {
        if (timer >= 0) {
            // Returns at the next expiry, 4 ms at most: the timer never stops,
            // so a stop is seen within one period.
            std::uint64_t expirations = 0;
            [[maybe_unused]] auto n = ::read(timer, &expirations, sizeof expirations);
        } else {
            std::unique_lock guard(lock);
            wake.wait_for(guard, period, [this] { return stopping; });
        }
        if (stopTick.load()) break;
        if (!tickPending.exchange(true, std::memory_order_acq_rel)) post();
    }
    if (timer >= 0) ::close(timer);
}

} // namespace qbk
