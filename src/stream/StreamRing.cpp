/*
 * Copies stereo frames from one writer to one reader through a circular buffer. The two counters
 * hold total frames and do not wrap at the capacity, so their difference is the fill level and
 * their remainder by the size is the place in the buffer. Each side stores its own counter with
 * release order after copying and loads the other's with acquire order, so neither touches frames
 * the other is still handling.
 */
#include "stream/StreamRing.h"

#include <algorithm>
#include <cstring>

namespace qbk {

StreamRing::StreamRing(unsigned rate_, std::size_t capacityFrames, std::size_t primeFrames)
    : rate(rate_), size(std::max<std::size_t>(capacityFrames, 1)),
      prime(std::min(primeFrames, size)), data(new float[size * 2]()) {}

std::size_t StreamRing::buffered() const {
    return static_cast<std::size_t>(written.load(std::memory_order_acquire) -
                                    consumed.load(std::memory_order_acquire));
}

std::size_t StreamRing::read(float* out, std::size_t frames) {
    const std::uint64_t end = written.load(std::memory_order_acquire);
    const std::uint64_t start = consumed.load(std::memory_order_relaxed);
    const auto available = static_cast<std::size_t>(end - start);
    if (!primed) {
        if (available == 0 || (available < prime && !finished.load(std::memory_order_acquire)))
            return 0;
        primed = true;
    }
    const std::size_t n = std::min(frames, available);
    // The copy may wrap: with size 10, start 8 and n 5, two frames come from index 8 and three
    // from index 0.
    const std::size_t at = static_cast<std::size_t>(start % size);
    const std::size_t first = std::min(n, size - at);
    std::memcpy(out, data.get() + at * 2, first * 2 * sizeof(float));
    std::memcpy(out + first * 2, data.get(), (n - first) * 2 * sizeof(float));
    consumed.store(start + n, std::memory_order_release);
    if (n < frames) primed = false; // ran dry: wait for a full prime again
    return n;
}

std::size_t StreamRing::write(const float* frames, std::size_t count) {
    const std::uint64_t start = written.load(std::memory_order_relaxed);
    const std::uint64_t done = consumed.load(std::memory_order_acquire);
    // A full ring leaves no room, so nothing is copied and 0 is returned; unread frames are not
    // overwritten.
    const std::size_t room = size - static_cast<std::size_t>(start - done);
    const std::size_t n = std::min(count, room);
    const std::size_t at = static_cast<std::size_t>(start % size);
    const std::size_t first = std::min(n, size - at);
    std::memcpy(data.get() + at * 2, frames, first * 2 * sizeof(float));
    std::memcpy(data.get(), frames + first * 2, (n - first) * 2 * sizeof(float));
    written.store(start + n, std::memory_order_release);
    return n;
}

} // namespace qbk
