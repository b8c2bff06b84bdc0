#pragma once
// A source of samples that a sound reads while it plays: a file decoded ahead
// by the feeder thread, the stream player's ring, a voice's jitter ring.
// Implementations are fed on their own thread and read on the audio thread.

#include <cstddef>
#include <cstdint>

namespace qbk {

class AudioDataSource {
public:
    virtual ~AudioDataSource() = default;
    // Fixed for the source's life: 1 or 2 channels, frames per second.
    virtual int channels() const = 0;
    virtual unsigned sampleRate() const = 0;
    // Audio thread: copies up to `frames` interleaved frames into `out` and
    // returns how many it copied. Never blocks, allocates, locks or logs;
    // fewer than asked means nothing more is ready now (played as silence).
    virtual std::size_t read(float* out, std::size_t frames) = 0;
    // Any thread: true once no frame will ever come again (end of file).
    virtual bool ended() const { return false; }

    // Window thread. Sources that cannot seek or loop keep these defaults.
    virtual bool seek(std::uint64_t frame) {
        (void)frame;
        return false;
    }
    virtual void setLooping(bool on) { (void)on; }
    // In frames of sampleRate(); 0 when unknown.
    virtual std::uint64_t lengthFrames() const { return 0; }
};

} // namespace qbk
