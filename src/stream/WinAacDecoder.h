#pragma once
// StreamAudioDecoder on the AAC decoder of Media Foundation, for ADTS
// streams. The only file that sees Media Foundation. Used by the player's
// worker thread only; COM is started on that thread for the decoder's life.

#include "stream/FrameSplitter.h"
#include "stream/StreamAudioDecoder.h"

#include <cstdint>
#include <vector>

struct IMFTransform;

namespace qbk::win {

class WinAacDecoder : public StreamAudioDecoder {
public:
    WinAacDecoder();
    ~WinAacDecoder() override;
    WinAacDecoder(const WinAacDecoder&) = delete;
    WinAacDecoder& operator=(const WinAacDecoder&) = delete;

    bool decode(const unsigned char* data, std::size_t size, std::vector<float>& samples,
                int& sampleRate, int& channels) override;

    // The two bytes of the AudioSpecificConfig that an ADTS header describes.
    static void audioSpecificConfig(const unsigned char* adtsHeader, unsigned char out[2]);

private:
    bool configure(const unsigned char* adtsHeader);
    bool selectOutputType();
    bool feed(const unsigned char* frame, std::size_t size, std::vector<float>& samples);
    bool drain(std::vector<float>& samples);

    IMFTransform* transform = nullptr;
    bool comStarted = false;
    bool mediaFoundationStarted = false;
    bool failed = false;
    bool decodedAny = false;
    std::size_t bytesBeforeAudio = 0;
    FrameSplitter frames{StreamCodec::Aac};
    std::int64_t framesIn = 0; // samples per channel handed in, for the time stamps
    int inputRate = 0;
    int sampleRate = 0;
    int channels = 0;
};

} // namespace qbk::win
