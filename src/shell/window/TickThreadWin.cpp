// The tick thread's waits on Windows: a high-resolution waitable timer and
// an auto-reset event for wake-ups.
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

} // namespace

bool TickThread::openWaits() {
    // The high-resolution timer keeps 4 ms without raising the whole
    // system's timer rate; a system without it gets the ordinary one.
    HANDLE t = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
    if (!t) t = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    HANDLE k = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    timer = t ? fromHandle(t) : -1;
    kick = k ? fromHandle(k) : -1;
    if (t && k) return true;
    closeWaits();
    return false;
}

void TickThread::closeWaits() {
    if (timer != -1) ::CloseHandle(toHandle(timer));
    if (kick != -1) ::CloseHandle(toHandle(kick));
}

// Zero disarms.
void TickThread::arm(std::chrono::milliseconds every) {
    if (every.count() == 0) {
        ::CancelWaitableTimer(toHandle(timer));
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(every).count() / 100;
    ::SetWaitableTimer(toHandle(timer), &due, static_cast<LONG>(every.count()), nullptr, nullptr,
                       FALSE);
}

void TickThread::signalKick() {
    ::SetEvent(toHandle(kick));
}

void TickThread::waitTimerOrKick(bool resting) {
    // Never longer than 50 ms while ticking, whatever the timer does.
    const HANDLE both[2] = {toHandle(timer), toHandle(kick)};
    ::WaitForMultipleObjects(2, both, FALSE, resting ? INFINITE : 50);
}

void TickThread::nameThread() {}

} // namespace qbk
