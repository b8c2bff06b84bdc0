#include "shell/window/TickThread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace qbk {
namespace {

// Zero disarms.
void arm(int timer, std::chrono::milliseconds every) {
    itimerspec spec{};
    spec.it_interval.tv_sec = every.count() / 1000;
    spec.it_interval.tv_nsec = std::chrono::nanoseconds(every % std::chrono::seconds(1)).count();
    spec.it_value = spec.it_interval;
    ::timerfd_settime(timer, 0, &spec, nullptr);
}

void drain(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

} // namespace

TickThread::TickThread(std::function<void()> post) : post(std::move(post)) {}

TickThread::~TickThread() {
    stop();
}

void TickThread::start() {
    if (thread.joinable()) return;
    stopTick.store(false);
    timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    kick = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (timer < 0 || kick < 0) {
        if (timer >= 0) ::close(timer);
        if (kick >= 0) ::close(kick);
        timer = kick = -1;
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
    if (timer >= 0) ::close(timer);
    if (kick >= 0) ::close(kick);
    timer = kick = -1;
    std::lock_guard guard(lock);
    stopping = false;
}

void TickThread::wake() {
    if (resting.exchange(false, std::memory_order_acq_rel)) nudge();
}

void TickThread::nudge() {
    if (kick >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(kick, &one, sizeof one);
        return;
    }
    {
        std::lock_guard guard(lock);
        kicked = true;
    }
    wakeUp.notify_all();
}

void TickThread::run() {
    pthread_setname_np(pthread_self(), "qbk-tick");
    // A periodic monotonic timer (the kernel's high-resolution timer behind
    // it) and an event counter for wake-ups, waited on together. Without
    // them, a timed wait does the same.
    bool restingArmed = false;
    if (timer >= 0) arm(timer, period);
    while (!stopTick.load()) {
        if (timer >= 0) {
            pollfd fds[2] = {{timer, POLLIN, 0}, {kick, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[0].revents & POLLIN) drain(timer);
            if (fds[1].revents & POLLIN) drain(kick);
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
            if (timer >= 0) arm(timer, restNow ? std::chrono::milliseconds(0) : period);
            if (restNow) continue;
        }
        if (!tickPending.exchange(true, std::memory_order_acq_rel)) post();
    }
}

} // namespace qbk
