#pragma once
// Compressed stream audio in, interleaved 32-bit float samples out. One
// decoder per stream, used by the player's worker thread only.

#include <cstddef>
#include <vector>

namespace qbk {

enum class StreamCodec { Mp3, Aac };

class StreamAudioDecoder {
public:
    virtual ~StreamAudioDecoder() = default;
    // Feeds `size` bytes of the stream (frames may be cut anywhere) and
    // appends what they complete to `samples`; sets `sampleRate` and
    // `channels` whenever it knows them. False: the stream cannot be
    // decoded, and every later call is false too.
    virtual bool decode(const unsigned char* data, std::size_t size, std::vector<float>& samples,
                        int& sampleRate, int& channels) = 0;
};

} // namespace qbk
