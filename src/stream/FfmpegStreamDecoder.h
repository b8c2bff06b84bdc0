#pragma once
// StreamAudioDecoder on FFmpeg's libavcodec: its parser finds the frames
// (MP3 frames, ADTS AAC frames) in bytes cut anywhere, its decoder turns them
// into samples.

#include "stream/StreamAudioDecoder.h"

#include <memory>

namespace qbk {

class FfmpegStreamDecoder : public StreamAudioDecoder {
public:
    // Nothing when libavcodec has no decoder for the codec.
    static std::unique_ptr<FfmpegStreamDecoder> make(StreamCodec codec);
    ~FfmpegStreamDecoder() override;

    bool decode(const unsigned char* data, std::size_t size, std::vector<float>& samples,
                int& sampleRate, int& channels) override;

    // Bytes fed without a single decoded frame before the stream is judged
    // not to be of the codec.
    static constexpr std::size_t kSearchLimit = 65536;

private:
    FfmpegStreamDecoder() = default;
    bool drain(std::vector<float>& samples, int& sampleRate, int& channels);

    struct Handles;
    std::unique_ptr<Handles> h;
    StreamCodec codec = StreamCodec::Mp3;
    std::size_t bytesBeforeAudio = 0;
    bool decodedAny = false;
    bool failed = false;
};

} // namespace qbk
