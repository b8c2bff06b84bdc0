#pragma once
// Cuts a stream of MP3 or ADTS AAC bytes, arriving in pieces of any size, into
// whole codec frames, for decoders that take only whole frames (the Windows
// ones: Wine's AAC decoder drops a cut frame). Bytes that are not frames are
// skipped: a frame is believed only when the next one starts where its header
// says it ends, and then each following frame until one does not fit.

#include "stream/StreamAudioDecoder.h"

#include <cstddef>
#include <vector>

namespace qbk {

class FrameSplitter {
public:
    // What a frame header says.
    struct Header {
        std::size_t length = 0; // the whole frame, header included, in bytes
        int sampleRate = 0;
        int channels = 0;
        int samplesPerFrame = 0;
        // The fields that stay the same from frame to frame of one stream.
        unsigned key = 0;
    };
    // A header at `data` (at least kHeaderBytes bytes), or none.
    static bool parse(StreamCodec codec, const unsigned char* data, Header& header);
    static constexpr std::size_t kHeaderBytes = 7;
    // Bytes a decoder takes without a single frame before it judges the
    // stream not to be of its codec (the same on every platform).
    static constexpr std::size_t kSearchLimit = 65536;

    explicit FrameSplitter(StreamCodec codec) : codec(codec) {}

    void push(const unsigned char* data, std::size_t size);
    // The next whole frame, valid until the next call of push or next; false
    // when the bytes pushed so far complete none.
    bool next(const unsigned char*& frame, std::size_t& size, Header& header);

    // Bytes dropped while looking for frames, in all.
    std::size_t skipped() const { return skippedBytes; }

private:
    StreamCodec codec;
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
    bool locked = false;
    unsigned lockedKey = 0;
    std::size_t skippedBytes = 0;
};

} // namespace qbk
