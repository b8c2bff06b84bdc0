#pragma once
// StreamAudioDecoder on the MP3 decoder of Windows, through its DirectX
// Media Object interface: Windows offers that decoder as a Media Foundation
// transform too, but Wine only as a media object. The only file that sees
// the decoder. Used by the player's worker thread only; COM is started on
// that thread for the decoder's life.

#include "stream/FrameSplitter.h"
#include "stream/StreamAudioDecoder.h"

#include <vector>

struct IMediaObject;

namespace qbk::win {

class WinMp3Decoder : public StreamAudioDecoder {
public:
    WinMp3Decoder();
    ~WinMp3Decoder() override;
    WinMp3Decoder(const WinMp3Decoder&) = delete;
    WinMp3Decoder& operator=(const WinMp3Decoder&) = delete;

    bool decode(const unsigned char* data, std::size_t size, std::vector<float>& samples,
                int& sampleRate, int& channels) override;

private:
    bool configure(const FrameSplitter::Header& header, std::size_t frameLength);
    bool feed(std::vector<float>& samples);
    bool drain(std::vector<float>& samples);

    IMediaObject* decoder = nullptr;
    bool comStarted = false;
    bool failed = false;
    bool decodedAny = false;
    std::size_t bytesBeforeAudio = 0;
    FrameSplitter frames{StreamCodec::Mp3};
    // Whole frames waiting to go in together (see feed).
    std::vector<unsigned char> batch;
    int batchSamples = 0;
    int sampleRate = 0;
    int channels = 0;
};

} // namespace qbk::win
