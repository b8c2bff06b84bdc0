// The tick thread's waits on Linux: a periodic monotonic timerfd (the
// kernel's high-resolution timer behind it) and an eventfd for wake-ups.
#include "shell/window/TickThread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace qbk {
namespace {

void drain(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

} // namespace

bool TickThread::openWaits() {
    timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    kick = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (timer >= 0 && kick >= 0) return true;
    closeWaits();
    return false;
}

void TickThread::closeWaits() {
    if (timer >= 0) ::close(timer);
    if (kick >= 0) ::close(kick);
}

// Zero disarms.
void TickThread::arm(std::chrono::milliseconds every) {
    itimerspec spec{};
    spec.it_interval.tv_sec = every.count() / 1000;
    spec.it_interval.tv_nsec = std::chrono::nanoseconds(every % std::chrono::seconds(1)).count();
    spec.it_value = spec.it_interval;
    ::timerfd_settime(timer, 0, &spec, nullptr);
}

void TickThread::signalKick() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(kick, &one, sizeof one);
}

void TickThread::waitTimerOrKick(bool) {
    // A disarmed timer never fires: resting waits for the kick alone.
    pollfd fds[2] = {{timer, POLLIN, 0}, {kick, POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[0].revents & POLLIN) drain(timer);
    if (fds[1].revents & POLLIN) drain(kick);
}

void TickThread::nameThread() {
    pthread_setname_np(pthread_self(), "qbk-tick");
}

} // namespace qbk
