#pragma once
// The stream player's ring of decoded audio: 32-bit float stereo at the
// engine rate. One producer (the player's worker) and one consumer (the audio
// thread of the card that mixes the stream bus), lock-free: the producer
// publishes `written` after storing frames, the consumer `consumed` after
// copying them.
//
// The consumer waits until `primeFrames` are buffered before it delivers,
// and again each time it runs dry, so a network stall is heard as a pause
// rather than as crackle. It never ends: the sound plays until it is stopped.

#include "audio/AudioDataSource.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qbk {

class StreamRing : public AudioDataSource {
public:
    StreamRing(unsigned rate, std::size_t capacityFrames, std::size_t primeFrames);

    int channels() const override { return 2; }
    unsigned sampleRate() const override { return rate; }
    // Audio thread.
    std::size_t read(float* out, std::size_t frames) override;

    // Producer: copies up to `frames` stereo frames; returns how many fitted.
    std::size_t write(const float* frames, std::size_t count);
    // Producer: nothing more will come, so what is buffered plays even when
    // it is shorter than the prime.
    void finish() { finished.store(true, std::memory_order_release); }
    // Any thread.
    std::size_t buffered() const;
    std::size_t capacity() const { return size; }
    // Frames written so far (producer's count).
    std::uint64_t writtenFrames() const { return written.load(std::memory_order_acquire); }
    // Frames handed to the mix so far.
    std::uint64_t delivered() const { return consumed.load(std::memory_order_acquire); }

private:
    const unsigned rate;
    const std::size_t size;
    const std::size_t prime;
    std::unique_ptr<float[]> data;
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> consumed{0};
    std::atomic<bool> finished{false};
    bool primed = false; // consumer only
};

} // namespace qbk
