// Bytes from the network cut into codec frames: whatever arrives, in cuts of
// any size, every frame handed out lies inside what was pushed, has the
// length its own header gives, and nothing is handed out twice.

#include "stream/FrameSplitter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the codec and the size of the cuts.
    const qbk::StreamCodec codec = data[0] & 1 ? qbk::StreamCodec::Aac : qbk::StreamCodec::Mp3;
    const std::size_t cut = 1 + (data[0] >> 1) * 37;
    qbk::FrameSplitter frames(codec);
    std::size_t pushed = 0;
    std::size_t out = 0;
    for (std::size_t at = 1; at < size; at += cut) {
        const std::size_t n = at + cut <= size ? cut : size - at;
        frames.push(data + at, n);
        pushed += n;
        const unsigned char* frame = nullptr;
        std::size_t length = 0;
        qbk::FrameSplitter::Header header;
        while (frames.next(frame, length, header)) {
            qbk::FrameSplitter::Header again;
            if (length < qbk::FrameSplitter::kHeaderBytes || length != header.length ||
                !qbk::FrameSplitter::parse(codec, frame, again) || again.length != length ||
                header.sampleRate <= 0 || header.channels <= 0)
                __builtin_trap();
            volatile unsigned char last = frame[length - 1]; // ASan sees a frame past the bytes
            (void)last;
            out += length;
        }
        if (out + frames.skipped() > pushed) __builtin_trap();
    }
    return 0;
}
