#pragma once
// Opus at 48 kHz mono for voice chat. The only code that sees libopus.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qbk {

// Samples of one coded frame: 10 ms at 48 kHz.
inline constexpr int kVoiceFrameSamples = 480;
// The most one packet can decode to (120 ms).
inline constexpr int kVoiceMaxDecode = 5760;
inline constexpr int kVoiceRate = 48000;

class VoiceEncoder {
public:
    // VOIP, 32 kbit/s, voice signal, DTX on, complexity 8, in-band forward
    // error correction for `lossPercent` expected loss. Null on failure.
    static std::unique_ptr<VoiceEncoder> make(int lossPercent = 10);
    ~VoiceEncoder();
    VoiceEncoder(const VoiceEncoder&) = delete;
    VoiceEncoder& operator=(const VoiceEncoder&) = delete;

    // Codes kVoiceFrameSamples samples into `out`; the packet's length, 0
    // when nothing was coded, or a negative number on failure.
    // Allocation-free.
    //
    // After 300 ms below -50 dBFS (a room's noise, nobody speaking) the
    // encoder rests, when `mayRest`, until a louder frame comes, which is coded at once. By
    // then the encoder has fallen to DTX silence, which is never sent, with a
    // refresh of the noise now and then that the listener's buffer only
    // feeds its decoder: a quiet room sounds the same, and coding it, even at
    // the lowest complexity, was most of what a quiet table cost. Not
    // resting, it codes the quiet room at its lowest complexity.
    int encode(const float* samples, unsigned char* out, int capacity, bool mayRest = true);

    static constexpr int kComplexity = 8;
    static constexpr int kQuietComplexity = 0;
    static constexpr float kQuietLevel = 0.00316f; // -50 dBFS, RMS
    static constexpr int kQuietAfter = 30;         // frames

private:
    VoiceEncoder() = default;
    void* state = nullptr;
    int quietFrames = 0;
    bool quiet = false;
};

class VoiceDecoder {
public:
    static std::unique_ptr<VoiceDecoder> make();
    ~VoiceDecoder();
    VoiceDecoder(const VoiceDecoder&) = delete;
    VoiceDecoder& operator=(const VoiceDecoder&) = delete;

    // Decodes one packet (no forward error correction) into at most
    // `capacity` samples; the sample count, or negative for a bad packet.
    int decode(const unsigned char* packet, std::size_t bytes, float* out, int capacity);
    // Packet-loss concealment: `samples` samples that stand in for a lost packet.
    int conceal(float* out, int samples);
    // The packet before `packet` rebuilt from the copy `packet` carries
    // (concealment when it carries none): `samples` samples.
    int recover(const unsigned char* packet, std::size_t bytes, float* out, int samples);
    // Samples `packet` decodes to, or negative when it is no Opus packet.
    static int samplesIn(const unsigned char* packet, std::size_t bytes);

private:
    VoiceDecoder() = default;
    void* state = nullptr;
};

} // namespace qbk
